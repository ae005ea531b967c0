/*
 * Reduces a time series to a fixed number of equal time columns, each with its value range,
 * median, frame count and mark count. One pass gathers the values of the current column and folds
 * them in when the column changes, so times must be ascending.
 */
#include "tools/vekhost/envelope.h"

#include <algorithm>
#include <limits>

#include "tools/vekhost/frame_stats.h"

namespace vek::vekhost {

Envelope MakeEnvelope(std::span<const double> times_s, std::span<const float> values,
                      std::span<const std::uint8_t> marks, double t0_s, double t1_s,
                      std::size_t columns) {
  Envelope envelope;
  envelope.t0_s = t0_s;
  envelope.t1_s = t1_s;
  // The negated comparison also rejects NaN bounds. The envelope then returns with no columns.
  if (columns == 0 || !(t1_s >= t0_s) || !std::isfinite(t0_s) || !std::isfinite(t1_s)) {
    return envelope;
  }
  const double width = (t1_s - t0_s) / static_cast<double>(columns);
  envelope.bucket_s = width;
  envelope.columns.resize(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    EnvelopeColumn& column = envelope.columns[c];
    column.t_begin_s = t0_s + width * static_cast<double>(c);
    // The last column ends at exactly t1_s, free of rounding in the multiplication.
    column.t_end_s = c + 1 == columns ? t1_s : t0_s + width * static_cast<double>(c + 1);
  }

  // Times are ascending, so each column's values are one run of the input: the run's usable
  // values are gathered in `run` and its column finished when the run ends.
  std::vector<float> run;
  // No real column has this index, so the first finish_run call has nothing to store.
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
    // The lower middle for an even count: four values give index 1, five give index 2. nth_element
    // reorders run, so min and max are copied out beforehand.
    const auto middle = run.begin() + static_cast<std::ptrdiff_t>((run.size() - 1) / 2);
    std::nth_element(run.begin(), middle, run.end());
    column.median = WidenFloat(*middle);
    run.clear();
  };
  const std::size_t n = std::min(times_s.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double t = times_s[i];
    if (!(t >= t0_s && t <= t1_s)) {
      continue;
    }
    // With t0_s 0, t1_s 10 and 5 columns, width is 2 and a time of 10 gives index 5, which the
    // clamp brings back to 4. Equal bounds make width 0, and every frame in range goes to column
    // 0.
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
    // A frame with a NaN value still counts in frames and marks, but is kept out of run, where it
    // would break the ordering that the minimum and median rely on.
    if (!std::isnan(values[i])) {
      run.push_back(values[i]);
    }
  }
  // The last run has no following column change to finish it.
  finish_run();
  return envelope;
}

}  // namespace vek::vekhost
