// The min/max envelope of a series: which column each value falls in, what a column says of its
// values, and what is left out.
#include "tools/vekhost/envelope.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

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

}  // namespace
}  // namespace vek::vekhost
