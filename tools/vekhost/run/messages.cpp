/*
 * Puts errors, module interfaces and settings into words for the console. Errors go to the
 * standard error stream, while the listings go through the Console they are given. The settings
 * functions work on the records the registry lists: one looks up a single key to check its range,
 * the other prints the gpu settings as aligned columns.
 */
#include "tools/vekhost/run/messages.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "host/format.h"
#include "host/settings.h"
#include "hostsim/host_errors.h"
#include "interfaces/module.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {
namespace {

// What an error kind means, where the module's or the host's headers say, or the runner's own.
std::string_view KindName(std::uint8_t kind) {
  switch (kind) {
    case kRunnerErrorKind:
    case kOutOfMemoryErrorKind:
      return "vekhost";
    case kErrorKindUnsupportedFamily:
      return "unsupported graphics family";
    case kErrorKindMissingService:
      return "missing service";
    case hostsim::kErrorKindAlreadyRegistered:
      return "already registered";
    case hostsim::kErrorKindNotFound:
      return "not found";
    case hostsim::kErrorKindInvalidValue:
      return "invalid value";
    case hostsim::kErrorKindInvalidArgument:
      return "invalid argument";
    case hostsim::kErrorKindOutOfRange:
      return "out of range";
    case hostsim::kErrorKindUnavailable:
      return "unavailable";
    default:
      // An empty name makes ErrorText print the number alone.
      return {};
  }
}

// More interfaces than any module offers: a count above this is not listed.
constexpr std::uint32_t kMostInterfacesListed = 256;

}  // namespace

std::string ErrorText(const Error& error) {
  const std::string_view name = KindName(error.kind);
  // A named kind reads "(kind N, name): message", an unnamed one "(kind N): message"; an empty
  // message is replaced so that the line never ends at the colon.
  return Format("(kind {}{}{}): {}", error.kind, name.empty() ? "" : ", ", name,
                error.message.empty() ? std::string("the error has no message") : error.message);
}

// The runner's own errors read as its other messages do, "error: the message".
void PrintError(const Error& error) {
  if (error.kind == kRunnerErrorKind || error.kind == kOutOfMemoryErrorKind) {
    std::cerr << Format("error: {}\n", error.message);
  } else {
    // No colon after "error" here, because ErrorText opens with the parenthesis and brings its
    // own.
    std::cerr << Format("error {}\n", ErrorText(error));
  }
}

void PrintError(std::string_view message) { std::cerr << Format("error: {}\n", message); }

void PrintInterfaces(const hostsim::LoadedModule& module, Console& out) {
  // The first call passes no buffer and only asks for the count; the second fills a list of that
  // size.
  const std::uint32_t count = module.EnumerateInterfaces(nullptr, 0);
  // Checked before the list is allocated, so that an absurd count from a module does not decide
  // how much memory is taken.
  if (count > kMostInterfacesListed) {
    out.Line(Format("interfaces offered: {}, more than any module offers ({} at most): none listed",
                    count, kMostInterfacesListed));
    return;
  }
  std::vector<InterfaceDescriptor> list(count);
  const std::uint32_t again = module.EnumerateInterfaces(list.data(), count);
  // The two calls may disagree. A smaller second count drops the entries that were not filled, and
  // a larger one is held to the size of the buffer.
  list.resize(std::min(count, again));
  out.Line(Format("interfaces offered: {}", count));
  for (const InterfaceDescriptor& d : list) {
    out.Line(Format("  {:<28} version {}  flags 0x{:X}",
                    d.name != nullptr ? d.name : "(a descriptor without a name)", d.version,
                    d.flags));
  }
}

std::optional<std::string> RangeWarning(hostsim::SettingsRegistry& registry,
                                        std::string_view full_key) {
  for (const hostsim::SettingRecord& s : registry.List()) {
    // A setting without either bound has nothing to check, so it ends in no warning, just as an
    // unknown key does.
    if (s.full_key != full_key || (!s.min && !s.max)) {
      continue;
    }
    double value = 0.0;
    // Text that does not parse as a number cannot be compared with the bounds, so it gives no
    // warning either.
    if (!vek::detail::ParseSetting(s.current_text, value)) {
      return std::nullopt;
    }
    // Each bound is tested only if present, and both are inclusive: with a range of 0 to 10, the
    // value 10 passes and 10.5 warns.
    if ((s.min && value < *s.min) || (s.max && value > *s.max)) {
      return Format("{} is outside the setting's range {}; the module receives it as it is",
                    s.current_text, s.range_text);
    }
  }
  return std::nullopt;
}

void PrintSettings(hostsim::SettingsRegistry& registry, Console& out) {
  std::vector<hostsim::SettingRecord> settings;
  for (hostsim::SettingRecord& s : registry.List()) {
    if (s.full_key.starts_with("gpu.")) {
      // The word is added before the widths are measured, so the column allows for it; a setting
      // without a range keeps an empty cell, padded like the others.
      if (!s.range_text.empty()) {
        s.range_text = "range " + s.range_text;
      }
      settings.push_back(std::move(s));
    }
  }
  // Columns as wide as their widest cell; the help text last, as long as it is.
  std::size_t key = 0, type = 0, def = 0, current = 0, range = 0;
  for (const hostsim::SettingRecord& s : settings) {
    key = std::max(key, s.full_key.size());
    type = std::max(type, s.type_name.size());
    def = std::max(def, s.default_text.size());
    current = std::max(current, s.current_text.size());
    range = std::max(range, s.range_text.size());
  }
  out.Line(
      Format("{} gpu settings: key, type, default, current value, range, help", settings.size()));
  for (const hostsim::SettingRecord& s : settings) {
    // Each nested {} takes its width from the argument right after the cell's text, so text and
    // width must stay in pairs; the help has no width.
    out.Line(Format("  {:<{}} {:<{}} default {:<{}} current {:<{}} {:<{}} {}", s.full_key, key,
                    s.type_name, type, s.default_text, def, s.current_text, current, s.range_text,
                    range, s.help));
  }
}

}  // namespace vek::vekhost
