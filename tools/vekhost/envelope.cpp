/*
 * Reduces long series of values to what a chart can draw. MakeEnvelope walks a time-ordered series
 * once and sums up each time column's values when the walk leaves that column. MakeDistribution
 * picks a limited set of ranks from the values regardless of time, with DistributionRanks choosing
 * the ranks and SelectRanks placing their values without a full sort. Both leave NaN values out of
 * their order statistics.
 */
#include "tools/vekhost/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/vekhost/frame_stats.h"

namespace vek::vekhost {

// The 1-based rank of a percentile, kept within 1 to n: p 50 of 5 values gives ceil(2.5), rank 3.
// For n 0 it still returns 1, so callers must not index an empty list with it.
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
  // Written as a negation so that a NaN bound is refused too.
  if (columns == 0 || !(t1_s >= t0_s) || !std::isfinite(t0_s) || !std::isfinite(t1_s)) {
    return envelope;
  }
  const double width = (t1_s - t0_s) / static_cast<double>(columns);
  envelope.bucket_s = width;
  envelope.columns.resize(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    EnvelopeColumn& column = envelope.columns[c];
    column.t_begin_s = t0_s + width * static_cast<double>(c);
    // The last column ends at t1_s itself, not at a sum that rounding may have moved off it.
    column.t_end_s = c + 1 == columns ? t1_s : t0_s + width * static_cast<double>(c + 1);
  }

  // Times are ascending, so each column's values are one run of the input: the run's usable
  // values are gathered in `run` and its column finished when the run ends.
  std::vector<float> run;
  // No column yet; finish_run does nothing for this value.
  std::size_t run_column = std::numeric_limits<std::size_t>::max();
  const auto finish_run = [&] {
    if (run_column >= columns || run.empty()) {
      run.clear();
      return;
    }
    EnvelopeColumn& column = envelope.columns[run_column];
    const auto [low, high] = std::minmax_element(run.begin(), run.end());
    const double min = WidenFloat(*low), max = WidenFloat(*high);
    // A NaN minimum marks a column no run has filled yet; otherwise the extremes are merged with
    // those already there.
    const bool first = std::isnan(column.min);
    column.min = first ? min : std::min(column.min, min);
    column.max = first ? max : std::max(column.max, max);
    const auto at_rank = [&](std::size_t rank) {
      const auto it = run.begin() + static_cast<std::ptrdiff_t>(rank - 1);
      std::nth_element(run.begin(), it, run.end());
      return WidenFloat(*it);
    };
    // Of 4 values this takes rank 2, the lower middle. at_rank reorders the run, which is harmless
    // as each call selects afresh.
    column.median = at_rank((run.size() + 1) / 2);
    // The band leaves out the column's fastest and slowest frame (ranks 1 and k): a lone spike
    // among a few frames stays a spike above the band.
    const std::size_t k = run.size();
    // The rank is found among the k - 2 inner values and shifted by one past the fastest: with 3
    // values both edges are the middle one, with 10 they lie in ranks 2 to 9.
    column.low = k < 3 ? min : at_rank(NearestRank(kBandLow, k - 2) + 1);
    column.high = k < 3 ? max : at_rank(NearestRank(kBandHigh, k - 2) + 1);
    run.clear();
  };
  const std::size_t n = std::min(times_s.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double t = times_s[i];
    if (!(t >= t0_s && t <= t1_s)) {
      continue;
    }
    std::size_t c = width > 0.0 ? static_cast<std::size_t>((t - t0_s) / width) : 0;
    // A time equal to t1_s divides to one past the end: over 0 to 10 s in 5 columns, 10 gives 5
    // and is put in column 4.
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
  // No change of column follows the last run, so it is finished here.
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
  // base is the index of first in the whole list. Ranks must ascend without repeats, or the
  // subtraction would wrap in the right-hand call.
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
  // Evenly spaced ranks, rounded up: 10 values at 4 points would give 3, 5, 8 and 10.
  for (std::size_t j = 1; j <= m; ++j) {
    ranks.push_back((j * n + m - 1) / m);
  }
  for (std::size_t k = 0; k <= m; ++k) {
    // Ranks that crowd toward the slow end, by powers of n: 10000 values at 4 points would give 1,
    // 9001, 9901, 9991 and 10000. The 1e-9 keeps a power that lands just above a whole number from
    // being rounded up to the next.
    const double slower = std::ceil(
        std::pow(static_cast<double>(n), 1.0 - static_cast<double>(k) / static_cast<double>(m)) -
        1e-9);
    const double r = static_cast<double>(n) + 1.0 - std::clamp(slower, 1.0, static_cast<double>(n));
    ranks.push_back(static_cast<std::size_t>(r));
  }
  // The two sets overlap, at rank n for one, and SelectRanks needs ascending ranks without
  // repeats.
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  return ranks;
}

Distribution MakeDistribution(std::span<const float> values) {
  std::vector<float> usable;
  usable.reserve(values.size());
  for (const float v : values) {
    // A NaN has no place in the order nth_element relies on.
    if (!std::isnan(v)) {
      usable.push_back(v);
    }
  }
  Distribution d;
  d.count = usable.size();
  d.ranks = DistributionRanks(d.count);
  std::vector<std::size_t> indexes(d.ranks.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    indexes[i] = d.ranks[i] - 1;
  }
  // Afterwards only the chosen indexes are sure to hold their sorted value, so only those are
  // read.
  SelectRanks(usable.begin(), usable.end(), indexes, 0);
  d.values.reserve(indexes.size());
  for (const std::size_t i : indexes) {
    d.values.push_back(WidenFloat(usable[i]));
  }
  return d;
}

}  // namespace vek::vekhost
