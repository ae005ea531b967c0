#include "tools/vekhost/stats/frame_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace vek::vekhost {
namespace {

// A small fast generator of its own (splitmix64), the same on every standard library.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) {  // uniform enough for n far below 2^32
    return static_cast<std::size_t>(((Next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }
};

// One block of consecutive frames: every frame time's count and sum, and its frame times from the
// whole group's p95 up, slowest first, with their running sums.
struct Block {
  double count = 0, sum = 0;
  std::vector<float> tail;
  std::vector<double> tail_sums;  // tail_sums[i]: the sum of tail[0 .. i]
};

struct Headlines {
  double average_fps = NAN, low_1pct_fps = NAN, p99_ms = NAN;
};

class Resampled {
 public:
  Resampled(const std::vector<Block>& blocks, std::vector<float> tail_values)
      : blocks_(blocks), slowest_first_(std::move(tail_values)) {
    std::sort(slowest_first_.begin(), slowest_first_.end(), std::greater<>());
  }

  // The numbers of the frames of `times[b]` copies of each block b.
  Headlines Read(const std::vector<std::uint32_t>& times) const {
    Headlines h;
    double count = 0, sum = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      count += times[b] * blocks_[b].count;
      sum += times[b] * blocks_[b].sum;
    }
    if (!(count > 0) || !(sum > 0) || slowest_first_.empty()) {
      return h;
    }
    h.average_fps = 1000.0 * count / sum;
    // p99 by nearest rank: the k-th slowest frame time; the 1% low: the slowest m, at least one.
    const double k = count - std::max(std::ceil(0.99 * count), 1.0) + 1;
    const double m = std::max(1.0, std::floor(count * 0.01));
    h.p99_ms = Slowest(times, k, nullptr);
    double slowest_sum = 0;
    Slowest(times, m, &slowest_sum);
    h.low_1pct_fps = slowest_sum > 0 ? 1000.0 * m / slowest_sum : NAN;
    return h;
  }

 private:
  // The frame times at least `v` in the resample: how many and (with `sum`) their sum.
  double AtLeast(const std::vector<std::uint32_t>& times, float v, double* sum) const {
    double n = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      if (times[b] == 0) {
        continue;
      }
      const Block& block = blocks_[b];
      const auto end = std::upper_bound(block.tail.begin(), block.tail.end(), v, std::greater<>());
      const auto taken = static_cast<std::size_t>(end - block.tail.begin());
      n += static_cast<double>(times[b]) * static_cast<double>(taken);
      if (sum != nullptr && taken > 0) {
        *sum += static_cast<double>(times[b]) * block.tail_sums[taken - 1];
      }
    }
    return n;
  }

  // The r-th slowest frame time of the resample, and with `sum` the sum of the r slowest; the
  // tail's fastest value where the resample has fewer than r in the tail.
  double Slowest(const std::vector<std::uint32_t>& times, double r, double* sum) const {
    // The first index whose value has at least r frame times at or above it.
    std::size_t lo = 0, hi = slowest_first_.size() - 1;
    if (AtLeast(times, slowest_first_[hi], nullptr) < r) {
      lo = hi;
    } else {
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (AtLeast(times, slowest_first_[mid], nullptr) >= r) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
    }
    const float v = slowest_first_[lo];
    if (sum != nullptr) {
      // Those above v, and as many of v as make r.
      double above_sum = 0;
      const float next_up = std::nextafter(v, INFINITY);
      const double above = AtLeast(times, next_up, &above_sum);
      *sum = above_sum + std::max(0.0, r - above) * static_cast<double>(v);
    }
    return v;
  }

  const std::vector<Block>& blocks_;
  std::vector<float> slowest_first_;  // every block's tail values
};

// The 2.5th and 97.5th percentiles of `values` (nearest rank), moved by `shift`.
Interval Percentiles(std::vector<double>& values, double shift) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) {
    return Interval{NAN, NAN};
  }
  std::sort(values.begin(), values.end());
  const auto at = [&](double p) {
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
  };
  return Interval{at(0.025) + shift, at(0.975) + shift};
}

}  // namespace

std::optional<HeadlineNoise> BootstrapHeadlines(std::span<const float> frame_times_ms,
                                                const FrameSummary& summary) {
  const std::size_t n = summary.frame_time_ms.count;
  const std::size_t count = std::min(kNoiseBlocks, n / kNoiseBlockFrames);
  if (count < kNoiseMinBlocks || !summary.average_fps || !summary.low_1pct_fps) {
    return std::nullopt;
  }
  const auto threshold = static_cast<float>(summary.frame_time_ms.p95);
  std::vector<Block> blocks(count);
  std::vector<float> tail_values;
  std::size_t k = 0;  // frame times so far
  for (const float v : frame_times_ms) {
    if (std::isnan(v)) {
      continue;
    }
    Block& b = blocks[k * count / n];
    ++k;
    b.count += 1;
    b.sum += v;
    if (v >= threshold) {
      b.tail.push_back(v);
      tail_values.push_back(v);
    }
  }
  for (Block& b : blocks) {
    std::sort(b.tail.begin(), b.tail.end(), std::greater<>());
    double running = 0;
    for (const float v : b.tail) {
      running += v;
      b.tail_sums.push_back(running);
    }
  }
  const Resampled resampled(blocks, std::move(tail_values));
  const Headlines whole = resampled.Read(std::vector<std::uint32_t>(count, 1));
  std::vector<double> average, low, p99;
  SplitMix random{0x76656B6770750001ull};
  std::vector<std::uint32_t> times(count);
  for (std::size_t r = 0; r < kNoiseResamples; ++r) {
    std::fill(times.begin(), times.end(), 0);
    for (std::size_t b = 0; b < count; ++b) {
      ++times[random.Below(count)];
    }
    const Headlines h = resampled.Read(times);
    average.push_back(h.average_fps);
    low.push_back(h.low_1pct_fps);
    p99.push_back(h.p99_ms);
  }
  HeadlineNoise noise;
  noise.blocks = count;
  noise.resamples = kNoiseResamples;
  noise.average_fps = Percentiles(average, *summary.average_fps - whole.average_fps);
  noise.low_1pct_fps = Percentiles(low, *summary.low_1pct_fps - whole.low_1pct_fps);
  noise.frame_time_p99_ms = Percentiles(p99, summary.frame_time_ms.p99 - whole.p99_ms);
  return noise;
}

}  // namespace vek::vekhost
