// Level 3: seeded random sequences of the calls a host may make, on hosts of random make-up,
// checked step by step against hostsim's model of the lifecycle.
#include <random>
#include <string>
#include <vector>

#include "host/format.h"
#include "hostsim/lifecycle_model.h"
#include "tools/vekcheck/lifecycle_harness.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {
namespace {

using hostsim::ModelDriver;
using hostsim::ModelHost;

constexpr int kSequences = 200;
constexpr int kStepsPerSequence = 60;
constexpr std::size_t kHosts = 3;

// Names a host may answer, with what each selects there when it does.
const struct {
  const char* name;
  ModelDriver driver;
} kDriverNames[] = {
    {"null", ModelDriver::kXenos},         {"vulkan", ModelDriver::kXenos},
    {"d3d12", ModelDriver::kXenos},        {"plain", ModelDriver::kPlain},
    {"broken", ModelDriver::kSelectError}, {"stuck", ModelDriver::kStartError},
};

ModelHost RandomHost(std::mt19937_64& random) {
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  ModelHost host;
  constexpr std::uint8_t families[] = {0, 1, 1, 1, 2, 7};
  host.graphics_family = families[random() % std::size(families)];
  host.offers_driver_context = chance(95);
  host.offers_app_info = chance(95);
  host.gives_app_description = chance(95);
  host.offers_settings_registry = chance(95);
  host.offers_logger = chance(95);
  host.offers_ui_system = chance(90);
  host.offers_driver_registry = chance(95);
  host.surface_error = chance(15);
  for (const auto& d : kDriverNames) {
    if (chance(70)) host.drivers.emplace(d.name, d.driver);
  }
  return host;
}

LifecycleStep RandomStep(std::mt19937_64& random, const hostsim::LifecycleModel& model) {
  LifecycleStep step;
  step.host = random() % kHosts;
  const unsigned roll = random() % 100;
  if (roll < 15) {
    step.op = LifecycleOp::kAttach;
  } else if (roll < 25) {
    step.op = LifecycleOp::kDetach;
  } else if (roll < 45) {
    step.op = LifecycleOp::kStart;
  } else if (roll < 57) {
    step.op = LifecycleOp::kStop;
  } else if (roll < 72) {
    step.op = LifecycleOp::kQuery;
    constexpr const char* names[] = {"", "", "control", "vek::gpu::IGraphicsSystem",
                                     "vek::IModule"};
    step.text = names[random() % std::size(names)];
  } else if (roll < 97) {
    step.op = LifecycleOp::kSetDriver;
    // Mostly through the registry of the host the module is attached to.
    if (model.state().attached_host && random() % 4 != 0) step.host = *model.state().attached_host;
    constexpr const char* texts[] = {"null",  "vulkan", "d3d12", "plain", "broken",
                                     "stuck", "any",    "none",  ""};
    step.text = texts[random() % std::size(texts)];
  } else {
    // A host that unloads the module detaches it first.
    step.op = model.state().attached_host ? LifecycleOp::kDetach : LifecycleOp::kReload;
  }
  return step;
}

void RandomSequences(CheckContext& ctx) {
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    // Each sequence has a seed of its own, from the run's, so that one can be repeated alone.
    const std::uint64_t seed = ctx.seed() * 1000003 + static_cast<std::uint64_t>(sequence);
    std::mt19937_64 random(seed);
    std::vector<ModelHost> hosts;
    for (std::size_t i = 0; i < kHosts; ++i) hosts.push_back(RandomHost(random));
    LifecycleHarness harness(ctx, hosts);
    for (int i = 0; i < kStepsPerSequence; ++i) {
      if (!harness.Run(RandomStep(random, harness.model()))) {
        ctx.Note(Format("sequence {} of seed {} (its own seed {}), step {}", sequence, ctx.seed(),
                        seed, i + 1));
        return;
      }
    }
  }
  ctx.Note(Format("{} sequences of {} steps on {} random hosts, seed {}", kSequences,
                  kStepsPerSequence, kHosts, ctx.seed()));
}

}  // namespace

void AddRandomChecks(std::vector<Check>& checks) {
  checks.push_back(Check{.name = "lifecycle.random-sequences",
                         .level = 3,
                         .what = "seeded random call sequences against the lifecycle model",
                         .run = &RandomSequences});
}

}  // namespace vek::vekcheck
