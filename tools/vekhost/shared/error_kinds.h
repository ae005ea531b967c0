// The kinds of the errors the runner and the capture tools make themselves.
#pragma once

#include <cstdint>

namespace vek::vekhost {

// Kind of the errors the runner makes itself (options, files, checks); the module's and the host's
// errors keep their own kinds. The runner's kinds stay clear of both (the host's 1 to 6, the
// module's 8 and 12), so that an error says whose it is.
inline constexpr std::uint8_t kRunnerErrorKind = 240;
// Kind of the runner's error for a capture too big for the memory it may have.
inline constexpr std::uint8_t kOutOfMemoryErrorKind = 241;

}  // namespace vek::vekhost
