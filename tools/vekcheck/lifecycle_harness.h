// Drives the module under test and hostsim's lifecycle model with the same calls, and compares
// after each call what the two say: the call's result (kind and exact text), which host has the
// settings group and the log category registered, how many drivers the module holds and whether it
// started them, the graphics system a query gives and its answers, and which UI system sees the
// presents.
//
// The presents: while the module holds a driver of the host it is attached to, every present of
// that driver must reach that host's UI system first, and no UI system of another host may see
// one. The harness counts a host's PrePresent calls from before the Start that took the first
// driver to the call that let the last one go, and compares them with the presents that every
// driver of that host recorded over the same span (a Start while started may take the next driver
// from any of the host's factories).
//
// Threads: the control thread of a check makes every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/lifecycle_model.h"
#include "tools/vekcheck/support.h"

namespace vek::vekcheck {

enum class LifecycleOp : std::uint8_t {
  kAttach,  // to `host`
  kDetach,
  kStart,
  kStop,
  kQuery,      // VekCreateInterface: "" IGraphicsSystem 1, "control" IGraphicsControl 1, else
               // `text` at a version nobody has
  kSetDriver,  // gpu.driver=`text` through the registry of `host`
  kReload,     // unload the module file and load it again (only while not attached)
};

struct LifecycleStep {
  LifecycleOp op = LifecycleOp::kQuery;
  std::size_t host = 0;
  std::string text;
};

// "attach(1)", "set gpu.driver=null on host 0", ...
std::string StepText(const LifecycleStep& step);

class LifecycleHarness {
 public:
  // Loads the module; one hostsim host for each model host.
  LifecycleHarness(CheckContext& ctx, std::vector<hostsim::ModelHost> hosts);
  // Stops and detaches the module, so that the hosts can go.
  ~LifecycleHarness();
  LifecycleHarness(const LifecycleHarness&) = delete;
  LifecycleHarness& operator=(const LifecycleHarness&) = delete;

  // Runs one step on both sides and compares; false (with the failures noted) on a difference.
  bool Run(const LifecycleStep& step);
  // Runs the steps in order until one differs; the failure names the steps that led there.
  bool RunAll(const std::vector<LifecycleStep>& steps);

  const hostsim::LifecycleModel& model() const { return model_; }

 private:
  struct RealHost;

  bool Compare(const LifecycleStep& step, const Result<>& real, const Result<>& modelled);
  bool CheckObservations(const std::string& where);
  bool CheckPresents(const std::string& where);
  // The presents every driver made for host `host` so far has recorded.
  std::uint64_t PresentsOf(std::size_t host) const;
  void Unload();

  CheckContext& ctx_;
  hostsim::LifecycleModel model_;
  std::vector<std::unique_ptr<RealHost>> hosts_;
  hostsim::LoadedModule module_;
  IModule* graphics_ = nullptr;
  std::vector<std::string> history_;

  // The graphics system the last query gave, and the model's count of systems then.
  gpu::IGraphicsSystem* last_system_ = nullptr;
  std::uint64_t last_generation_ = 0;

  // A run of held drivers on one host, from the Start that took the first.
  struct Session {
    std::size_t host = 0;
    std::uint64_t pre_presents_before = 0;  // the host's UI system's count before the run
    std::uint64_t presents_before = 0;      // PresentsOf(host) before the run
    std::shared_ptr<hostsim::SimulatedGpu> waited_on;  // the last driver seen presenting
  };
  std::unique_ptr<Session> session_;
  std::vector<std::uint64_t> pre_presents_seen_;  // per host, after the last step
};

}  // namespace vek::vekcheck
