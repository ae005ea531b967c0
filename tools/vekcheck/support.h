// What the checks share: loading the module under test, a host with simulated drivers under every
// driver name, waiting on a condition, and texts for results.
//
// Threads: everything here is used by the thread that runs a check.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "host/error.h"
#include "hostsim/host.h"
#include "hostsim/module_loader.h"
#include "hostsim/simulated_driver.h"
#include "interfaces/graphics_control.h"
#include "interfaces/graphics_system.h"
#include "interfaces/module.h"
#include "tools/vekcheck/check.h"

namespace vek::vekcheck {

// Driver names a host of the checks answers: three simulated Xenos drivers, one simulated driver
// without a Xenos interface. "none" selects nothing, "any" the platform's default (one of the
// three).
inline constexpr std::string_view kXenosDriverNames[] = {"d3d12", "vulkan", "null"};
inline constexpr std::string_view kPlainDriverName = "plain";

// The module file, loaded through hostsim's loader; the check ends when it does not load.
hostsim::LoadedModule LoadModule(CheckContext& ctx);

// Runs `call` (a call into the module) inside a Step named `what`, and gives what it returns.
template <class Call>
decltype(auto) Calling(CheckContext& ctx, std::string what, Call&& call) {
  const Step step(ctx, std::move(what));
  return std::forward<Call>(call)();
}

// The interface T of the module, from VekCreateInterface; the check ends when it is null.
template <class T>
T* RequireInterface(CheckContext& ctx, const hostsim::LoadedModule& module) {
  T* const found = Calling(ctx,
                           "VekCreateInterface(\"" + std::string(T::kInterfaceName) + "\", " +
                               std::to_string(T::kInterfaceVersion) + ")",
                           [&] { return module.CreateInterfaceAs<T>(); });
  if (found == nullptr) {
    ctx.Fail(std::string("VekCreateInterface(\"") + std::string(T::kInterfaceName) + "\", " +
             std::to_string(T::kInterfaceVersion) + ") gave null");
  }
  return found;
}

class CheckHost;

// Attaches `graphics` to `host`, sets gpu.driver=`driver` and starts; the check ends at a refusal.
void AttachAndStart(CheckContext& ctx, IModule& graphics, CheckHost& host, std::string_view driver);

// hostsim's host with a simulated driver factory under every name of kXenosDriverNames and
// kPlainDriverName, whose records stay readable after the module destroyed the drivers.
class CheckHost {
 public:
  explicit CheckHost(hostsim::HostOptions options = {},
                     hostsim::SimulatedDriverConfig config = DefaultDriverConfig());
  CheckHost(const CheckHost&) = delete;
  CheckHost& operator=(const CheckHost&) = delete;

  // Quick self-timed frames at 60 Hz; nothing traced.
  static hostsim::SimulatedDriverConfig DefaultDriverConfig();

  hostsim::Host& host() { return host_; }
  hostsim::InterfaceFactory& factory() { return host_.factory(); }
  hostsim::SettingsRegistry& settings() { return host_.settings(); }
  hostsim::UISystem& ui() { return host_.ui(); }

  // The factory under `name` (one of the names above); null for any other.
  hostsim::SimulatedDriverFactory* Drivers(std::string_view name) const;
  // Every simulated driver made for this host so far, of every name.
  std::size_t DriversMade() const;
  // Of those, the ones whose object the module has not destroyed yet.
  std::size_t DriversAlive() const;
  // The last driver made, of any name, or null.
  std::shared_ptr<hostsim::SimulatedGpu> Latest() const;
  // Sets every factory's configuration.
  void SetDriverConfig(const hostsim::SimulatedDriverConfig& config);

  // "gpu.<key>=<value>" through the registry; the check ends when it is refused.
  void Set(CheckContext& ctx, std::string_view key, std::string_view value);

 private:
  hostsim::Host host_;
  std::map<std::string, std::shared_ptr<hostsim::SimulatedDriverFactory>, std::less<>> factories_;
};

// Polls `condition` every millisecond until it holds or `timeout` has passed.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// "success" or "error kind 12 'text' subcode 0".
std::string ResultText(const Result<>& result);
// Expects `result` to be exactly that error; `what` names the call.
bool ExpectError(CheckContext& ctx, const Result<>& result, std::uint8_t kind,
                 std::string_view message, std::string_view what);
// Expects success; `what` names the call.
bool ExpectSuccess(CheckContext& ctx, const Result<>& result, std::string_view what);

// What is wrong when a UI system saw `seen` pre-presents for the drivers' `made` presents:
// "two driver presents for each UI pre-present (8 driver presents, 4 UI pre-presents)", "3 UI
// pre-presents with no driver present after them (...)".
std::string PresentMismatch(std::uint64_t seen, std::uint64_t made);

// "1 block", "2 blocks".
std::string Counted(std::uint64_t count, std::string_view one, std::string_view many);

// "0x0000200E".
std::string Hex(std::uint32_t value);

}  // namespace vek::vekcheck
