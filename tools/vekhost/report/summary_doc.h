// Reading a summary document (summary_json.h has its shape) without trusting it: a member that is
// missing or of another kind reads as absent, never as an exception.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vek::vekhost::report {

using nlohmann::json;

// The largest magnitude of a number in a summary that `compare` accepts (no frame count, time or
// rate comes near it). A report of a summary that was not checked (a run's, analyze's) draws a
// larger value at this bound: the tick, bin and pixel arithmetic then stays within what a double
// and an index can hold.
inline constexpr double kLargestNumber = 1e15;

// `v` within [-kLargestNumber, kLargestNumber].
inline double ClampToLargest(double v) {
  return v > kLargestNumber ? kLargestNumber : v < -kLargestNumber ? -kLargestNumber : v;
}

// `object[key]`, or null when `object` is not an object or has no such key.
const json* Member(const json& object, std::string_view key);

// `object[key]` when it is a number.
std::optional<double> NumberAt(const json& object, std::string_view key);

// `object[key]` as text: a string as it is, another value as its JSON, `fallback` when missing or
// null.
std::string TextAt(const json& object, std::string_view key, std::string_view fallback = "");

// The summary's "groups", or an empty list.
const json& GroupsOf(const json& summary);

// Group `i` of `groups`, or an empty object past their end.
const json& GroupAt(const json& groups, std::size_t i);

// "dwm.exe, process 1268, swap chain 0x1C0": raw text, escaped where it is written.
std::string GroupName(const json& group);

}  // namespace vek::vekhost::report
