// The runner's side of a real host driver (vulkan.h, d3d12.h): registered under its
// names when the run opens a window and this build has the driver; what it ran on for the start
// line; how presenting goes, for the watch loop to stop on; and its records, merged into the run's
// presents once the module has stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/host_present.h"
#include "hostsim/simulated_driver.h"
#include "tools/vekhost/run/records.h"
#include "vekbase/driver_registry.h"

namespace vek::vekhost {

// [control thread] for every call
class RunHostDriver {
 public:
  virtual ~RunHostDriver() = default;

  // The guest side's configuration of drivers made from now on (the pacing offset, known once the
  // settings are applied).
  virtual void SetGuestConfig(const hostsim::SimulatedDriverConfig& guest) = 0;
  // The guest side of the driver the module took, or null when it took none of these.
  virtual std::shared_ptr<hostsim::SimulatedGpu> Gpu() const = 0;
  // "vulkan: <device>, present mode mailbox, 5 images", once the driver has started.
  virtual std::string StartLine() const = 0;
  // Why presenting ended ("the window's surface was lost ..."), once it has.
  virtual std::optional<std::string> Ended() const = 0;
  // Waits up to `bound` for presenting to end (the window is gone and the next present will
  // find so).
  void AwaitEnd(std::chrono::milliseconds bound) const;
  // Adds the host side of each present to `run.presents` (one entry per Present, in order) and
  // the driver's own account to `run.host_driver`.
  virtual void Fill(RunRecord& run) const = 0;

  // What each present's image showed (--vk-read-back): its rows of the CSV.
  struct ReadBack {
    std::uint64_t present = 0, frame = 0;
    std::int64_t shown = -1;  // -1: no frame code readable
  };
  virtual std::vector<ReadBack> ReadBacks() const = 0;
  // Once the module has stopped: a call of the driver still waits on the window system (a
  // stalled display), left to end on its own with the driver's objects.
  virtual bool WindowSystemLeft() const { return false; }
};

// [control thread] for every call. What the runner's side of each real driver does alike over
// the driver's factory (`Factory::Register`, `SetConfig`, `Latest`, whose `records` tell how
// presenting goes): the guest side as the runner's title needs it (the frames it submits, a Xenos
// interface), the driver the module took, and why its presenting ended.
template <class Factory, class Config>
class FactoryRun : public RunHostDriver {
 public:
  void SetGuestConfig(const hostsim::SimulatedDriverConfig& guest) override {
    config_.guest = GuestSide(guest);
    factory_->SetConfig(config_);
  }

  std::shared_ptr<hostsim::SimulatedGpu> Gpu() const override {
    const auto made = factory_->Latest();
    return made ? made->gpu : nullptr;
  }

  std::optional<std::string> Ended() const override {
    const auto made = factory_->Latest();
    if (!made) return std::nullopt;
    auto state = made->records->Presenting();
    if (state.end == decltype(state.end)::kNone) return std::nullopt;
    return std::move(state.end_message);
  }

 protected:
  // `config` with its guest side still to be set from `guest`.
  FactoryRun(Config config, const hostsim::SimulatedDriverConfig& guest)
      : config_(std::move(config)) {
    config_.guest = GuestSide(guest);
  }

  // Registers the driver as `name` and, where it is the host's default driver, as "any".
  void Register(DriverRegistry& drivers, const char* name, bool as_any) {
    factory_ = Factory::Register(drivers, name, config_);
    if (as_any) {
      drivers.Add(DriverType::kGraphics, "any",
                  [factory = factory_](IDriverContext&) { return factory->Make(); });
    }
  }

  Config config_;
  std::shared_ptr<Factory> factory_;

 private:
  static hostsim::SimulatedDriverConfig GuestSide(hostsim::SimulatedDriverConfig guest) {
    guest.frames = hostsim::FrameSource::kSubmitted;
    guest.xenos = true;
    return guest;
  }
};

// [control thread] Merges a real driver's host side into `run.presents` (one entry per Present,
// in order): each present's calls, its GPU copy, and the device's display time where it gives one
// in place of the present call's return. Returns the presents the driver dropped, by reason, as
// the summary names them.
std::vector<std::pair<std::string, std::uint64_t>> MergeHostPresents(
    const std::vector<hostsim::HostPresentRecord>& presents,
    const std::vector<hostsim::GpuCopyRecord>& gpu_copies,
    const std::vector<hostsim::DisplayTime>& displays, RunRecord& run);

}  // namespace vek::vekhost
