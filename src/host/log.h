// Logging: categories, levels and the host's logger.
//
// A module describes its messages with one constant LogCategory and registers it with the host's
// logger at attach. A message is written only after IsEnabled gave true for its level; its text is
// a replacement-field format string ({}, {:.3f}, {:08X}) that the base library formats and hands to
// the logger that registered the category.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/error.h"
#include "host/export.h"
#include "host/format.h"
#include "interfaces/interface.h"

namespace vek {
class ILogger;

namespace log {

enum class Level : std::uint8_t {
  kTrace = 0,
  kDebug = 1,
  kVerbose = 2,
  kInfo = 3,     // the graphics module's 5-second pacing statistics
  kWarning = 4,  // the graphics module's one-time warnings
  kError = 5,
};

// A constant record; its address is its identity.
struct LogCategory {
  const char* name;
  const char* description;
  std::uint32_t level_word;  // the host's word; modules set 0xffff and never read it

  // [any thread, lock-free] True when the logger that registered this category writes messages of
  // `level`; false while no logger has it.
  VEKBASE_API bool IsEnabled(Level level) const;
};

namespace detail {

// [any thread] Formats one message and hands it to the logger that registered `category`.
VEKBASE_API void WriteArgs(const LogCategory& category, Level level, std::string_view format,
                           FormatArgs args);

// [control thread] Called by a host logger as it registers and unregisters categories, so that
// IsEnabled and WriteArgs find it. Binding a category that is bound to another logger rebinds it.
VEKBASE_API void BindCategory(const LogCategory& category, ILogger* logger);
VEKBASE_API void UnbindCategory(const LogCategory& category, const ILogger* logger);

}  // namespace detail

// Writes one message; call only after IsEnabled(level) gave true.
template <class... Args>
void Write(const LogCategory& category, Level level, FormatString<const Args&...> format,
           const Args&... args) {
  detail::WriteArgs(category, level, FormatStringView<const Args&...>(format),
                    MakeFormatArgs(args...));
}

}  // namespace log

class ILogger : public IInterface {
 public:
  static constexpr std::string_view kInterfaceName = "vek::ILogger";
  static constexpr std::uint32_t kInterfaceVersion = 2;

  // [control thread] Takes the categories; a category registered already is refused.
  virtual Result<> RegisterCategories(std::span<const log::LogCategory* const> categories) = 0;
  // [control thread] Lets the categories go; unknown ones are ignored.
  virtual void UnregisterCategories(std::span<const log::LogCategory* const> categories) = 0;
  // [any thread] Whether messages of `level` in `category` are written.
  virtual bool IsEnabled(const log::LogCategory& category, log::Level level) = 0;
  // [any thread] Writes one formatted message.
  virtual void Write(const log::LogCategory& category, log::Level level,
                     std::string_view message) = 0;
};

}  // namespace vek
