#include "tools/vekhost/stats/envelope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#include "tools/vekhost/stats/frame_stats.h"

namespace vek::vekhost {

std::size_t NearestRank(double p, std::size_t n) {
  const double rank = std::ceil(p / 100.0 * static_cast<double>(n));
  return rank < 1 ? 1 : rank >= static_cast<double>(n) ? n : static_cast<std::size_t>(rank);
}

Envelope MakeEnvelope(std::span<const double> times_s, std::span<const float> values,
                      std::span<const std::uint8_t> marks, double t0_s, double t1_s,
                      std::size_t columns) {
  Envelope envelope;
  envelope.t0_s = t0_s;
  envelope.t1_s = t1_s;
  if (columns == 0 || !(t1_s >= t0_s) || !std::isfinite(t0_s) || !std::isfinite(t1_s)) {
    return envelope;
  }
  const double width = (t1_s - t0_s) / static_cast<double>(columns);
  envelope.bucket_s = width;
  envelope.columns.resize(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    EnvelopeColumn& column = envelope.columns[c];
    column.t_begin_s = t0_s + width * static_cast<double>(c);
    column.t_end_s = c + 1 == columns ? t1_s : t0_s + width * static_cast<double>(c + 1);
  }

  // Times are ascending, so each column's values are one run of the input: the run's usable
  // values are gathered in `run` and its column finished when the run ends.
  std::vector<float> run;
  std::size_t run_column = std::numeric_limits<std::size_t>::max();
  const auto finish_run = [&] {
    if (run_column >= columns || run.empty()) {
      run.clear();
      return;
    }
    EnvelopeColumn& column = envelope.columns[run_column];
    const auto [low, high] = std::minmax_element(run.begin(), run.end());
    const double min = WidenFloat(*low), max = WidenFloat(*high);
    const bool first = std::isnan(column.min);
    column.min = first ? min : std::min(column.min, min);
    column.max = first ? max : std::max(column.max, max);
    // The median first, then each band percentile on its side of it: every value before the
    // median's place is at most it, every value after at least.
    const std::size_t k = run.size(), middle = (k + 1) / 2 - 1;
    const auto at = [&](std::size_t index) {
      return run.begin() + static_cast<std::ptrdiff_t>(index);
    };
    std::nth_element(run.begin(), at(middle), run.end());
    column.median = WidenFloat(*at(middle));
    // The band leaves out the column's fastest and slowest frame (ranks 1 and k): a lone spike
    // among a few frames stays a spike above the band.
    if (k < 3) {
      column.low = min;
      column.high = max;
    } else {
      // Rank r of the values but the extremes is rank r + 1 of all: index r.
      const std::size_t lo = NearestRank(kBandLow, k - 2), hi = NearestRank(kBandHigh, k - 2);
      if (lo < middle) {
        std::nth_element(run.begin(), at(lo), at(middle));
      }
      if (hi > middle) {
        std::nth_element(at(middle + 1), at(hi), run.end());
      }
      column.low = WidenFloat(*at(std::min(lo, middle)));
      column.high = WidenFloat(*at(std::max(hi, middle)));
    }
    run.clear();
  };
  const std::size_t n = std::min(times_s.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double t = times_s[i];
    if (!(t >= t0_s && t <= t1_s)) {
      continue;
    }
    std::size_t c = width > 0.0 ? static_cast<std::size_t>((t - t0_s) / width) : 0;
    c = std::min(c, columns - 1);
    if (c != run_column) {
      finish_run();
      run_column = c;
    }
    EnvelopeColumn& column = envelope.columns[c];
    ++column.frames;
    if (i < marks.size() && marks[i] != 0) {
      ++column.marks;
    }
    if (!std::isnan(values[i])) {
      run.push_back(values[i]);
    }
  }
  finish_run();
  return envelope;
}

namespace {

// Puts the values at each of `ranks` (0-based indexes into [first, last), ascending) where a full
// sort would: selects the middle one, then each side's ranks on its side.
void SelectRanks(std::vector<float>::iterator first, std::vector<float>::iterator last,
                 std::span<const std::size_t> ranks, std::size_t base) {
  if (ranks.empty() || last - first < 2) {
    return;
  }
  const std::size_t middle = ranks.size() / 2;
  const auto at = first + static_cast<std::ptrdiff_t>(ranks[middle] - base);
  std::nth_element(first, at, last);
  SelectRanks(first, at, ranks.first(middle), base);
  SelectRanks(at + 1, last, ranks.subspan(middle + 1), ranks[middle] + 1);
}

}  // namespace

std::vector<std::size_t> DistributionRanks(std::size_t n) {
  std::vector<std::size_t> ranks;
  if (n <= kDistributionPoints) {
    for (std::size_t r = 1; r <= n; ++r) {
      ranks.push_back(r);
    }
    return ranks;
  }
  const std::size_t m = kDistributionPoints;
  for (std::size_t j = 1; j <= m; ++j) {
    ranks.push_back((j * n + m - 1) / m);
  }
  for (std::size_t k = 0; k <= m; ++k) {
    const double slower = std::ceil(
        std::pow(static_cast<double>(n), 1.0 - static_cast<double>(k) / static_cast<double>(m)) -
        1e-9);
    const double r = static_cast<double>(n) + 1.0 - std::clamp(slower, 1.0, static_cast<double>(n));
    ranks.push_back(static_cast<std::size_t>(r));
  }
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  return ranks;
}

namespace {

// Up to this many values, a distribution selects in a copy of them all.
constexpr std::size_t kSmallDistribution = 1 << 16;

// A float's bits as an unsigned key of the same order (negative values flipped below the
// positive ones).
std::uint32_t OrderKey(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

}  // namespace

Distribution MakeDistribution(std::span<const float> values) {
  Distribution d;
  d.count = static_cast<std::size_t>(
      std::count_if(values.begin(), values.end(), [](float v) { return !std::isnan(v); }));
  d.ranks = DistributionRanks(d.count);
  if (d.count <= kSmallDistribution) {
    std::vector<float> usable;
    usable.reserve(d.count);
    std::copy_if(values.begin(), values.end(), std::back_inserter(usable),
                 [](float v) { return !std::isnan(v); });
    std::vector<std::size_t> indexes;
    for (const std::size_t rank : d.ranks) {
      indexes.push_back(rank - 1);
    }
    SelectRanks(usable.begin(), usable.end(), indexes, 0);
    for (const std::size_t i : indexes) {
      d.values.push_back(WidenFloat(usable[i]));
    }
    return d;
  }
  // A radix select: the values counted by their key's top 20 bits, then only the buckets that
  // hold a wanted rank gathered and selected in (a full sort of ten million frame times takes
  // most of a second, this a fifth of that).
  constexpr int kShift = 12;
  std::vector<std::size_t> start((std::size_t{1} << (32 - kShift)) + 1, 0);
  for (const float v : values) {
    if (!std::isnan(v)) {
      ++start[(OrderKey(v) >> kShift) + 1];
    }
  }
  for (std::size_t b = 1; b < start.size(); ++b) {
    start[b] += start[b - 1];  // start[b]: the values in buckets before b
  }
  // The buckets wanted, in order, each with where its values go in `gathered`.
  std::vector<std::uint32_t> wanted;
  for (const std::size_t rank : d.ranks) {
    const auto bucket = static_cast<std::uint32_t>(
        std::upper_bound(start.begin(), start.end(), rank - 1) - start.begin() - 1);
    if (wanted.empty() || wanted.back() != bucket) {
      wanted.push_back(bucket);
    }
  }
  std::vector<std::size_t> at(start.size() - 1, std::numeric_limits<std::size_t>::max());
  std::vector<std::size_t> base(wanted.size() + 1, 0);
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    at[wanted[w]] = base[w];
    base[w + 1] = base[w] + (start[wanted[w] + 1] - start[wanted[w]]);
  }
  std::vector<float> gathered(base.back());
  for (const float v : values) {
    if (!std::isnan(v)) {
      std::size_t& to = at[OrderKey(v) >> kShift];
      if (to != std::numeric_limits<std::size_t>::max()) {
        gathered[to++] = v;
      }
    }
  }
  // Within each wanted bucket, its ranks as indexes into the bucket.
  d.values.reserve(d.ranks.size());
  std::size_t r = 0;
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    const std::size_t first = start[wanted[w]];
    std::vector<std::size_t> indexes;
    for (; r < d.ranks.size() && d.ranks[r] - 1 < start[wanted[w] + 1]; ++r) {
      indexes.push_back(d.ranks[r] - 1 - first);
    }
    const auto begin = gathered.begin() + static_cast<std::ptrdiff_t>(base[w]);
    const auto end = gathered.begin() + static_cast<std::ptrdiff_t>(base[w + 1]);
    SelectRanks(begin, end, indexes, 0);
    for (const std::size_t i : indexes) {
      d.values.push_back(WidenFloat(*(begin + static_cast<std::ptrdiff_t>(i))));
    }
  }
  return d;
}

}  // namespace vek::vekhost
