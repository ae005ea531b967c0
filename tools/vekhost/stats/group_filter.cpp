/*
 * Decides whether a capture's group passes a process and swap chain filter by comparing normalised
 * spellings instead of raw text. Accepts puts the group's address and the filter's own through
 * SwapChainKey, so prefix, zero padding and letter case cannot make equal addresses differ.
 */
#include "tools/vekhost/stats/group_filter.h"

#include <charconv>

#include "host/format.h"

namespace vek::vekhost {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

}  // namespace

bool SameApplication(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string SwapChainKey(std::string_view address) {
  std::string_view digits = address;
  // A bare "0x" keeps its x, fails the digit check below and comes back unchanged.
  if (digits.size() > 2 && digits[0] == '0' && Lower(digits[1]) == 'x') {
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits.size() > 64) {
    return std::string(address);
  }
  for (const char c : digits) {
    if (!IsHexDigit(c)) {
      return std::string(address);
    }
  }
  // Stops at one digit, so an address of all zeros still has a digit to print.
  while (digits.size() > 1 && digits.front() == '0') {
    digits.remove_prefix(1);
  }
  std::string key = "0x";
  for (const char c : digits) {
    key += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return key;
}

bool GroupFilter::Accepts(std::string_view application, std::int64_t process_id,
                          std::string_view address) const {
  // The name is tried first, so an all-digit name can match too. Otherwise the whole text must
  // parse as the ID: "12ab" stops early and an overflowing number sets an error, and both reject
  // the group.
  if (!process.empty() && !SameApplication(application, process)) {
    std::int64_t id = 0;
    const auto [end, failed] = std::from_chars(process.data(), process.data() + process.size(), id);
    if (failed != std::errc() || end != process.data() + process.size() || id != process_id) {
      return false;
    }
  }
  return swap_chain.empty() || SwapChainKey(address) == SwapChainKey(swap_chain);
}

std::string GroupFilter::Describe() const {
  if (swap_chain.empty()) {
    return Format("process {}", process);
  }
  if (process.empty()) {
    return Format("swap chain {}", swap_chain);
  }
  return Format("process {} and swap chain {}", process, swap_chain);
}

}  // namespace vek::vekhost
