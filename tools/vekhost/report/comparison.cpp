#include "tools/vekhost/report/comparison.h"

#include "host/format.h"

namespace vek::vekhost::report {

// The colours of the page's style (page.cpp) for r0 to r9.
constexpr std::size_t kColours = 10;

std::string RunLetter(std::size_t k) {
  return k < 26 ? std::string(1, static_cast<char>('A' + k)) : Format("{}", k + 1);
}

std::string RunId(std::size_t k) {
  return k < 26 ? std::string(1, static_cast<char>('a' + k)) : Format("{}", k + 1);
}

std::string RunClass(std::size_t k) { return Format("r{}", k % kColours); }

}  // namespace vek::vekhost::report
