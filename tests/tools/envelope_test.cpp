// The min/max envelope of a series: which column each value falls in, what a column says of its
// values, and what is left out.
#include "tools/vekhost/stats/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "tools/vekhost/stats/frame_stats.h"

namespace vek::vekhost {
namespace {

TEST(EnvelopeTest, ColumnsHoldMinMaxMedianFramesAndMarks) {
  // Ten values over [0, 1] s in four columns of 0.25 s; 1.0 belongs to the last column, 1.5 and
  // -0.1 are outside and left out.
  const std::vector<double> times = {-0.1, 0.0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.74, 1.0, 1.5};
  const std::vector<float> values = {99, 4, 1, 7, 2, NAN, 9, 3, 5, 8, 99};
  const std::vector<std::uint8_t> marks = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1};
  const Envelope e = MakeEnvelope(times, values, marks, 0.0, 1.0, 4);
  EXPECT_DOUBLE_EQ(e.bucket_s, 0.25);
  ASSERT_EQ(e.columns.size(), 4u);
  const struct {
    double begin, end, min, max, median;
    std::uint32_t frames, marks;
  } expected[] = {
      {0.0, 0.25, 1, 7, 4, 3, 1},  // 4, 1, 7
      {0.25, 0.5, 2, 2, 2, 1, 0},  // 2
      {0.5, 0.75, 3, 9, 5, 4, 3},  // NaN counts as a frame, not a value; 9, 3, 5
      {0.75, 1.0, 8, 8, 8, 1, 0},  // 1.0 is in the last column
  };
  for (std::size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const EnvelopeColumn& got = e.columns[c];
    EXPECT_DOUBLE_EQ(got.t_begin_s, expected[c].begin);
    EXPECT_DOUBLE_EQ(got.t_end_s, expected[c].end);
    EXPECT_EQ(got.min, expected[c].min);
    EXPECT_EQ(got.max, expected[c].max);
    EXPECT_EQ(got.median, expected[c].median);
    EXPECT_EQ(got.frames, expected[c].frames);
    EXPECT_EQ(got.marks, expected[c].marks);
  }
}

TEST(EnvelopeTest, EmptyColumnsAreNaNAndDegenerateRangesGiveNone) {
  const std::vector<double> times = {0.0, 0.1, 0.9};
  const std::vector<float> values = {16.4754f, 2, 3};
  const Envelope e = MakeEnvelope(times, values, {}, 0.0, 1.0, 5);
  ASSERT_EQ(e.columns.size(), 5u);
  EXPECT_EQ(e.columns[0].median, 2.0);   // the lower middle of an even count
  EXPECT_EQ(e.columns[0].max, 16.4754);  // widened back to the value as read
  EXPECT_TRUE(std::isnan(e.columns[2].min) && std::isnan(e.columns[2].median));
  EXPECT_EQ(e.columns[2].frames, 0u);
  EXPECT_EQ(e.columns[4].max, 3.0);

  EXPECT_TRUE(MakeEnvelope(times, values, {}, 1.0, 0.0, 5).columns.empty());
  EXPECT_TRUE(MakeEnvelope(times, values, {}, 0.0, 1.0, 0).columns.empty());
  const Envelope instant = MakeEnvelope(times, values, {}, 0.1, 0.1, 3);
  ASSERT_EQ(instant.columns.size(), 3u);
  EXPECT_EQ(instant.columns[0].frames, 1u);
  EXPECT_EQ(instant.columns[0].max, 2.0);
}

// The band of each column against a slow reference: sort the column, leave out its fastest and
// slowest frame (with three or more), take the nearest ranks ceil(p / 100 * k) of the rest.
TEST(EnvelopeTest, BandIsTheColumnsPercentilesButItsExtremes) {
  for (const std::size_t k : {1u, 2u, 3u, 7u, 20u, 41u, 1000u}) {
    SCOPED_TRACE(k);
    std::vector<double> times;
    std::vector<float> values;
    for (std::size_t i = 0; i < k; ++i) {
      times.push_back(0.5);
      values.push_back(static_cast<float>(10.0 + static_cast<double>(i * 7919 % 1009) / 100.0));
    }
    const Envelope e = MakeEnvelope(times, values, {}, 0.0, 1.0, 2);
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (k >= 3) {
      sorted = std::vector<float>(sorted.begin() + 1, sorted.end() - 1);
    }
    const auto at = [&](double p) {
      const double rank = std::max(std::ceil(p / 100.0 * static_cast<double>(sorted.size())), 1.0);
      return WidenFloat(sorted[static_cast<std::size_t>(rank) - 1]);
    };
    const EnvelopeColumn& c = e.columns.at(1);
    EXPECT_EQ(c.low, at(kBandLow));
    EXPECT_EQ(c.high, at(kBandHigh));
    EXPECT_LE(c.min, c.low);
    EXPECT_GE(c.max, c.high);
  }
}

// A distribution's values are the sorted values at its ranks, the ranks those of the rule: every
// rank of a short series; of a long one the even ranks and the logarithmic tail to the last.
TEST(EnvelopeTest, DistributionHoldsTheSortedValuesAtItsRanks) {
  for (const std::size_t n : {0u, 1u, 999u, 1000u, 1001u, 123457u}) {  // the last past a copy
    SCOPED_TRACE(n);
    std::vector<float> values;
    for (std::size_t i = 0; i < n; ++i) {
      // Negative values, zero and repeats too: lateness is a measure a distribution may hold.
      values.push_back(static_cast<float>(static_cast<double>((i * 48271) % 100003) - 50000.0) /
                       7.0f);
      if (i % 97 == 5) {
        values.push_back(NAN);  // left out
      }
    }
    const Distribution d = MakeDistribution(values);
    std::vector<float> sorted;
    for (const float v : values) {
      if (!std::isnan(v)) sorted.push_back(v);
    }
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(d.count, sorted.size());
    ASSERT_EQ(d.ranks, DistributionRanks(n));
    ASSERT_EQ(d.values.size(), d.ranks.size());
    for (std::size_t i = 0; i < d.ranks.size(); ++i) {
      ASSERT_EQ(d.values[i], WidenFloat(sorted[d.ranks[i] - 1])) << i;
    }
    if (n <= kDistributionPoints) {
      EXPECT_EQ(d.ranks.size(), n);
      continue;
    }
    EXPECT_EQ(d.ranks.front(), 1u);
    EXPECT_EQ(d.ranks.back(), n);
    EXPECT_LE(d.ranks.size(), 2 * kDistributionPoints + 1);
    // Each even rank and, in the tail, the ranks of 1%, 0.1% and 0.01% at least as slow.
    for (std::size_t j = 1; j <= kDistributionPoints; ++j) {
      EXPECT_TRUE(std::binary_search(d.ranks.begin(), d.ranks.end(),
                                     (j * n + kDistributionPoints - 1) / kDistributionPoints));
    }
    const auto gap_near = [&](double share) {
      const double rank = static_cast<double>(n) * (1 - share);
      const auto it =
          std::lower_bound(d.ranks.begin(), d.ranks.end(), static_cast<std::size_t>(rank));
      return it == d.ranks.end() ? 1e9 : (static_cast<double>(*it) - rank) / (share * n);
    };
    for (const double share : {0.01, 0.001, 1e-4}) {
      EXPECT_LT(gap_near(share), 0.05) << share;  // a point within 5% of the share
    }
  }
}

}  // namespace
}  // namespace vek::vekhost
