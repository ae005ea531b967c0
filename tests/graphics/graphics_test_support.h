// Shared pieces of the graphics tests: a logger bound to the module's category, a settings
// registry that drives a system's settings as the host does, and how long a test waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/clock.h"
#include "graphics/graphics_system.h"
#include "graphics/log_category.h"
#include "hostsim/logger.h"
#include "hostsim/settings_registry.h"

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace vek::gpu::testing {

inline constexpr std::chrono::milliseconds kLongWait{10'000};  // "never" on a loaded machine

// Binds the module's log category to a hostsim logger that captures every message, as the module
// does at attach; both levels the graphics code writes are on unless a test turns them off.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<hostsim::CapturingSink>()) {
    logger_.AddSink(sink_);
    logger_.SetLevel(kLogCategory.name, log::Level::kInfo);
    const log::LogCategory* const categories[] = {&kLogCategory};
    EXPECT_TRUE(logger_.RegisterCategories(categories).has_value());
  }
  ~LogCapture() {
    const log::LogCategory* const categories[] = {&kLogCategory};
    logger_.UnregisterCategories(categories);
  }

  // Messages below `minimum` are not written.
  void SetLevel(log::Level minimum) { logger_.SetLevel(kLogCategory.name, minimum); }
  hostsim::CapturingSink& sink() { return *sink_; }
  // The warnings written, in order: a presentation thread also says once, at level 3, what
  // scheduling weight it came to.
  std::vector<hostsim::LogRecord> Warnings() const {
    std::vector<hostsim::LogRecord> warnings;
    for (hostsim::LogRecord& record : sink_->Records()) {
      if (record.level >= log::Level::kWarning) warnings.push_back(std::move(record));
    }
    return warnings;
  }
  hostsim::Logger& logger() { return logger_; }

 private:
  std::shared_ptr<hostsim::CapturingSink> sink_;
  hostsim::Logger logger_;
};

// Drives a graphics system's settings through the host's registry, as text.
class SettingsDriver {
 public:
  explicit SettingsDriver(GraphicsSystem& system) : owner_(system.GetSettings()) {
    EXPECT_TRUE(registry_.Register(owner_).has_value());
  }
  ~SettingsDriver() { registry_.Unregister(owner_); }

  void Set(std::string_view key, std::string_view text) {
    const Result<> set = registry_.Set(std::string("gpu.") + std::string(key), text);
    ASSERT_TRUE(set.has_value()) << key << "=" << text << ": " << set.error().message;
  }
  hostsim::SettingsRegistry& registry() { return registry_; }

 private:
  SettingOwner& owner_;
  hostsim::SettingsRegistry registry_;
};

#if defined(__linux__)
// Whether the kernel has the fair scheduler's custom slice (6.12 and later); an older one refuses
// it, and the presentation thread goes on without.
inline bool KernelHasCustomSlices() {
  utsname name{};
  int major = 0, minor = 0;
  return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 12));
}
#endif

#if defined(__linux__)
// For its lifetime, the calling thread (and every thread it starts, such as a presentation thread)
// without CAP_SYS_NICE in its effective set, so that only the process's limits grant scheduling;
// the capability stays permitted and comes back at the end.
class WithoutNiceCapability {
 public:
  WithoutNiceCapability() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), lowered);
    lowered[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    changed_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutNiceCapability() {
    if (changed_) (void)syscall(SYS_capset, &header_, saved_);
  }
  WithoutNiceCapability(const WithoutNiceCapability&) = delete;
  WithoutNiceCapability& operator=(const WithoutNiceCapability&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool changed_ = false;
};
#endif

}  // namespace vek::gpu::testing
