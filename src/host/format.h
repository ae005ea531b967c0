// Replacement-field formatting ({}, {:.3f}, {:08X}) for the whole code base.
//
// Uses the standard library's <format> where it has one and fmt otherwise; nothing else in the
// code base names either library directly.
#pragma once

#include <string>
#include <string_view>
#include <version>

#if defined(__cpp_lib_format) && __cpp_lib_format >= 202110L
#include <format>
#define VEK_FORMAT_NS std
#else
#include <fmt/format.h>
#define VEK_FORMAT_NS fmt
#endif

namespace vek {

using FormatArgs = VEK_FORMAT_NS::format_args;

template <class... Args>
using FormatString = VEK_FORMAT_NS::format_string<Args...>;

template <class... Args>
std::string Format(FormatString<Args...> format, Args&&... args) {
  return VEK_FORMAT_NS::format(format, std::forward<Args>(args)...);
}

inline std::string VFormat(std::string_view format, FormatArgs args) {
  return VEK_FORMAT_NS::vformat(format, args);
}

// The arguments of one message, type-erased for a call into the base library.
template <class... Args>
auto MakeFormatArgs(const Args&... args) {
  return VEK_FORMAT_NS::make_format_args(args...);
}

template <class... Args>
constexpr std::string_view FormatStringView(FormatString<Args...> format) {
#if defined(__cpp_lib_format)
  return format.get();
#else
  const ::fmt::string_view view = format;
  return std::string_view(view.data(), view.size());
#endif
}

}  // namespace vek

#undef VEK_FORMAT_NS
