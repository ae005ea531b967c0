// What the runner prints of the module and its host: errors with their kinds, the interfaces the
// module offers, the gpu settings with their ranges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/error.h"
#include "hostsim/module_loader.h"
#include "hostsim/settings_registry.h"
#include "tools/vekhost/shared/console.h"

namespace vek::vekhost {

// "(kind 8, unsupported graphics family): the message"; an error without a message says so.
std::string ErrorText(const Error& error);

// [control thread] To stderr: the runner's own errors as "error: the message", the module's and
// the host's as "error (kind K, name): the message".
void PrintError(const Error& error);
void PrintError(std::string_view message);

// [control thread] The interfaces the module offers, a line each.
void PrintInterfaces(const hostsim::LoadedModule& module, Console& out);

// [control thread] A warning when the live value of `full_key` lies outside the range the setting
// records.
std::optional<std::string> RangeWarning(hostsim::SettingsRegistry& registry,
                                        std::string_view full_key);

// [control thread] The gpu settings: key, type, default, current value, range and help.
void PrintSettings(hostsim::SettingsRegistry& registry, Console& out);

}  // namespace vek::vekhost
