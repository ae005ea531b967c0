// Errors and results shared by the host, its base library and its modules.
//
// Expected failures travel as values: `Result<T>` holds either a T or a `vek::Error`. A broken
// invariant is a bug, not an error value. The module makes its own errors with kind 8 (the
// configured driver cannot serve the title's graphics family) and kind 12 (a service the module
// needs is missing); errors of the host, of driver selection and of drivers pass through unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace vek {

struct Error {
  std::uint8_t kind = 0;
  std::string message;
  std::int32_t subcode = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

// Error kinds the graphics module makes itself.
inline constexpr std::uint8_t kErrorKindUnsupportedFamily = 8;
inline constexpr std::uint8_t kErrorKindMissingService = 12;

// The success-or-error form: `Result<>` for operations that give nothing on success.
template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> MakeError(std::uint8_t kind, std::string message,
                                        std::int32_t subcode = 0) {
  return std::unexpected<Error>(Error{kind, std::move(message), subcode});
}

}  // namespace vek
