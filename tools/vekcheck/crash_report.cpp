#include "tools/vekcheck/crash_report.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vek::vekcheck::detail {
namespace {

constexpr int kMaxRanges = 64;
CodeRange g_ranges[kMaxRanges];     // written by the check thread before g_range_count counts it
std::atomic<int> g_range_count{0};  // released by the check thread, acquired by the report

}  // namespace

void KeepCodeRange(std::uintptr_t begin, std::uintptr_t end, std::string_view path) {
  const int count = g_range_count.load(std::memory_order_relaxed);
  if (count > 0 && g_ranges[count - 1].begin == begin && g_ranges[count - 1].end == end) return;
  if (count >= kMaxRanges) return;
  CodeRange& range = g_ranges[count];
  range.begin = begin;
  range.end = end;
  // The file's own name is enough to tell which.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t n = std::min(name.size(), range.name.size() - 1);
  std::memcpy(range.name.data(), name.data(), n);
  range.name[n] = '\0';
  g_range_count.store(count + 1, std::memory_order_release);
}

const CodeRange* FindCodeRange(std::uintptr_t address) {
  for (int i = g_range_count.load(std::memory_order_acquire) - 1; i >= 0; --i) {
    if (address >= g_ranges[i].begin && address < g_ranges[i].end) return &g_ranges[i];
  }
  return nullptr;
}

}  // namespace vek::vekcheck::detail
