/*
 * Collects per-frame measurements into columns and reduces them to one set of headline numbers and
 * a text table. FrameSeries::Add narrows each sample to floats, with NaN for a missing value, and
 * keeps running sums of the unrounded times; Restrict cuts the columns to a time range and Frame
 * reads one row back. SummarizeFrames makes the passes that need capture order over the columns,
 * then hands a scratch copy to Order, which shuffles it to pick out quantiles and the slowest
 * frames. FormatFrameSummary lays the result out in fixed-width cells, with rows for optional data
 * where the summary holds it.
 */
#include "tools/vekhost/stats/frame_stats.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>

#include "host/format.h"
#include "tools/vekhost/shared/text.h"
#include "tools/vekhost/stats/frame_noise.h"

namespace vek::vekhost {
namespace {

// The largest rate a summary holds (report/summary_doc.h's bound on its numbers): a mean frame
// time under 1e-12 ms gives none, as one of 0 does.
constexpr double kLargestFps = 1e15;

std::optional<double> Fps(double ms) {
  // Both tests are negated so that a NaN also ends as no rate. The second one catches a tiny
  // positive time whose rate would pass the bound or overflow to infinity.
  if (!(ms > 0.0) || !(1000.0 / ms <= kLargestFps)) {
    return std::nullopt;
  }
  return 1000.0 / ms;
}

std::string FpsCell(const std::optional<double>& fps) {
  return fps ? Format("{:9.2f}", *fps) : Format("{:>9}", "n/a");
}

std::string ShareCell(const std::optional<double>& share) {
  // Eight characters and the percent sign make the same nine-wide cell as "n/a", so the column
  // stays aligned.
  return share ? Format("{:8.2f}%", *share * 100.0) : Format("{:>9}", "n/a");
}

std::string QuantileCells(const Quantiles& q, bool with_p95) {
  if (q.count == 0) {
    return Format("{:>9}", "n/a");
  }
  if (with_p95) {
    return Format("{:9.3f} {:9.3f} {:9.3f} {:9.3f}", q.p50, q.p95, q.p99, q.max);
  }
  // The blank nine-wide cell holds the p95 place, so p99 and max still stand under their headings.
  return Format("{:9.3f} {:>9} {:9.3f} {:9.3f}", q.p50, "", q.p99, q.max);
}

// How many of `count` frames the slowest `fraction` is: rounded down, at least one.
std::size_t SlowestCount(std::size_t count, double fraction) {
  // 250 frames at 0.01 give 2.5, so 2; 50 frames give 0.5, which rounds to 0 and is raised to 1.
  // Callers divide by this count, so it must not be 0.
  return std::max<std::size_t>(
      1, static_cast<std::size_t>(std::floor(static_cast<double>(count) * fraction)));
}

// The nearest rank of `percent`, as an index into the sorted sample of `count` values.
std::size_t RankIndex(std::size_t count, double percent) {
  // 10 values at 95 percent give ceil(9.5) = rank 10, index 9; 4 values at 50 percent give rank 2,
  // index 1, the lower middle. `count` must be at least 1, as the clamp needs an upper bound no
  // lower than its lower one.
  const auto rank =
      static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(count)));
  return std::clamp<std::size_t>(rank, 1, count) - 1;
}

// The overloads let Order serve both sample types: a double passes unchanged, a float goes through
// its shortest decimal text.
double Wide(double value) { return value; }
double Wide(float value) { return WidenFloat(value); }

// What a sample's order gives: the quantiles and the sums of its slowest 1% and 0.1%.
struct OrderNumbers {
  Quantiles quantiles;
  // Sums, with the number of values in each below, so that the caller divides for the mean and
  // turns that mean into a rate.
  double slowest_1pct_sum = 0.0, slowest_0_1pct_sum = 0.0;
  std::size_t slowest_1pct = 0, slowest_0_1pct = 0;
};

// Reorders `values` (not empty): each order statistic is selected in turn, then the slowest 1% is
// sorted and summed from the slowest down, as a full sort would sum it.
template <class T>
OrderNumbers Order(std::vector<T>& values) {
  OrderNumbers out;
  const std::size_t n = values.size();
  out.slowest_1pct = SlowestCount(n, 0.01);
  out.slowest_0_1pct = SlowestCount(n, 0.001);
  const std::size_t p50 = RankIndex(n, 50.0), p95 = RankIndex(n, 95.0), p99 = RankIndex(n, 99.0);
  // With 200 values the indices are 99, 189, 197, 198, 199 and 199. Including the starts of the
  // slowest 1% and 0.1% puts exactly the slowest values behind them, without a sort of the whole
  // sample.
  std::size_t at[] = {p50, p95, p99, n - out.slowest_1pct, n - out.slowest_0_1pct, n - 1};
  std::sort(std::begin(at), std::end(at));
  std::size_t done = 0;  // values before it are in place
  for (const std::size_t i : at) {
    // Selecting index i leaves nothing larger before it and nothing smaller after it, so the next
    // selection can start at i + 1. This holds only with the indices ascending; a repeated index
    // lies before `done` and is skipped. A NaN in the sample would break the ordering, so callers
    // pass none.
    if (i >= done) {
      std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(done),
                       values.begin() + static_cast<std::ptrdiff_t>(i), values.end());
      done = i + 1;
    }
  }
  out.quantiles.count = n;
  out.quantiles.p50 = Wide(values[p50]);
  out.quantiles.p95 = Wide(values[p95]);
  out.quantiles.p99 = Wide(values[p99]);
  out.quantiles.max = Wide(values[n - 1]);
  const auto slowest = values.begin() + static_cast<std::ptrdiff_t>(n - out.slowest_1pct);
  std::sort(slowest, values.end());
  for (std::size_t k = 1; k <= out.slowest_1pct; ++k) {
    out.slowest_1pct_sum += Wide(values[n - k]);
    // The slowest 0.1% is a prefix of the slowest 1% when summed from the top: of 3000 values the
    // 1% sum runs over 30 and is copied at the third. The 0.1% count never exceeds the 1% count,
    // so this point is always reached.
    if (k == out.slowest_0_1pct) {
      out.slowest_0_1pct_sum = out.slowest_1pct_sum;
    }
  }
  return out;
}

// The usable (not NaN) values of a column.
std::vector<float> Usable(std::span<const float> column) {
  // Order of capture is kept, which CountStutters relies on when it takes neighbours from the
  // result.
  std::vector<float> out;
  out.reserve(column.size());
  for (const float v : column) {
    if (!std::isnan(v)) {
      out.push_back(v);
    }
  }
  return out;
}

Quantiles QuantilesOf(std::span<const float> column) {
  std::vector<float> values = Usable(column);
  return values.empty() ? Quantiles{} : Order(values).quantiles;
}

float Narrow(const std::optional<double>& value) {
  // NaN is the columns' mark for "no value", so an absent measurement and a non-finite one are
  // stored alike. Widened turns the mark back into an empty optional.
  return value && std::isfinite(*value) ? static_cast<float>(*value) : NAN;
}

std::optional<double> Widened(float value) {
  return std::isnan(value) ? std::nullopt : std::optional<double>(WidenFloat(value));
}

// |each frame time - the previous one's|, over the frames with a frame time in capture order, of
// the float measures as kept, narrowed to a float again.
std::vector<float> FrameToFrameSteps(std::span<const float> column) {
  std::vector<float> steps;
  steps.reserve(column.size());
  double previous = NAN;
  for (const float v : column) {
    if (std::isnan(v)) {
      // `previous` is left alone here, so a step reaches across the gap: 16, NaN, 20 gives the
      // single step 4.
      continue;
    }
    const double now = v;
    if (!std::isnan(previous)) {
      steps.push_back(static_cast<float>(std::fabs(now - previous)));
    }
    previous = now;
  }
  return steps;
}

struct Stutters {
  std::uint64_t count = 0;
  // Summed in widened form, to be set against the series' frame time sum as a share of time.
  double frame_time_ms = 0.0;  // theirs, summed
};

// Over the frame times that exist, in capture order. The median of a frame's neighbours is at
// least their smallest, so a frame within `factor` times that is no stutter, without working the
// median out.
Stutters CountStutters(std::span<const float> times, double factor) {
  constexpr std::size_t kSide = kStutterNeighbours;
  Stutters out;
  const std::size_t n = times.size();
  float neighbours[2 * kSide];
  for (std::size_t k = 0; k < n; ++k) {
    // The window is cut short at both ends of the capture rather than padded, so the first frame
    // is judged by those after it and the last by those before it.
    const std::size_t first = k >= kSide ? k - kSide : 0;
    const std::size_t end = std::min(n, k + kSide + 1);
    float smallest = INFINITY;
    for (std::size_t j = first; j < k; ++j) {
      smallest = times[j] < smallest ? times[j] : smallest;
    }
    for (std::size_t j = k + 1; j < end; ++j) {
      smallest = times[j] < smallest ? times[j] : smallest;
    }
    const double x = times[k];
    // With factor 2 and neighbours 10, 30 and 30, a frame of 25 passes this test (25 > 20) but is
    // no stutter, as the median is 30 and 25 is not above 60. The shortcut holds for a factor that
    // is not negative. With no neighbours `smallest` is still infinite and the comparison fails,
    // so the median below has at least one value.
    if (!(x > factor * smallest)) {
      continue;  // and so when there are no neighbours
    }
    std::size_t m = 0;
    for (std::size_t j = first; j < end; ++j) {
      if (j != k) {
        neighbours[m++] = times[j];
      }
    }
    const std::size_t mid = RankIndex(m, 50.0);
    // Works on the small copy, since reordering `times` itself would spoil the windows of later
    // frames.
    std::nth_element(neighbours, neighbours + mid, neighbours + m);
    if (x > factor * neighbours[mid]) {
      ++out.count;
      out.frame_time_ms += WidenFloat(times[k]);
    }
  }
  return out;
}

}  // namespace

std::string_view FrameTimeKindName(FrameTimeKind kind) {
  return kind == FrameTimeKind::kBetweenCpuStarts ? "between_cpu_starts" : "between_presents";
}

// Goes through the shortest decimal text that reads back as the same float, then parses that as a
// double. A float of 16.7 becomes 16.7, where a plain conversion gives 16.700000762939453, so
// stored measures come back as the short decimals they were. NaN and infinity are returned before
// the text step.
double WidenFloat(float value) {
  if (!std::isfinite(value)) {
    return value;
  }
  char text[32];
  const auto written = std::to_chars(std::begin(text), std::end(text), value);
  double wide = value;
  std::from_chars(std::begin(text), written.ptr, wide);
  return wide;
}

// Appends one row. `run`, `frame_type` and `present_modes` decide which optional columns are
// filled, so they need their values before the first call and must not change between calls, or
// the columns lose their row alignment.
void FrameSeries::Add(const FrameSample& f) {
  frames.time_s.push_back(f.time_s);
  frames.frame_time_ms.push_back(Narrow(f.frame_time_ms));
  // A dropped frame was not shown, so its interval is discarded even if the sample has one, which
  // keeps it out of the displayed rates.
  frames.display_interval_ms.push_back(f.dropped ? NAN : Narrow(f.display_interval_ms));
  frames.dropped.push_back(f.dropped ? 1 : 0);
  if (run) {
    frames.lateness_ms.push_back(Narrow(f.lateness_ms));
    // Saturates at the largest 32-bit count instead of wrapping to a small one.
    frames.vblanks_without_frame.push_back(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(f.vblanks_without_frame, UINT32_MAX)));
  }
  // Both columns stay empty while every frame is 0 (the application's, the first present mode),
  // as most captures' are.
  const std::size_t before = frames.dropped.size() - 1;
  // If frame 5 is the first generated one, the resize fills rows 0 to 4 with zeros and the push
  // adds row 5. From then on the column is not empty, so each later frame is pushed and the resize
  // changes nothing.
  if (frame_type && (f.generated || !frames.generated.empty())) {
    frames.generated.resize(before, 0);
    frames.generated.push_back(f.generated ? 1 : 0);
  }
  if (!present_modes.empty() && (f.present_mode != 0 || !frames.present_mode.empty())) {
    frames.present_mode.resize(before, 0);
    frames.present_mode.push_back(f.present_mode);
  }
  if (!std::isnan(frames.frame_time_ms.back())) {
    // Adds the sample's own double, not the narrowed float, so rounding does not build up in the
    // averages. A stored value that is not NaN implies that the optional is set.
    frame_time_sum_ms += *f.frame_time_ms;
  }
  if (!std::isnan(frames.display_interval_ms.back())) {
    display_interval_sum_ms += *f.display_interval_ms;
  }
}

// Rebuilds a sample from its row; `i` must be below the number of frames. Measures come back at
// float precision, and a column that was never filled reads as its default: no lateness, zero
// vblanks, not generated, first present mode.
FrameSample FrameSeries::Frame(std::size_t i) const {
  FrameSample f;
  f.time_s = frames.time_s[i];
  f.frame_time_ms = Widened(frames.frame_time_ms[i]);
  f.dropped = frames.dropped[i] != 0;
  f.display_interval_ms = Widened(frames.display_interval_ms[i]);
  if (i < frames.lateness_ms.size()) {
    f.lateness_ms = Widened(frames.lateness_ms[i]);
  }
  if (i < frames.vblanks_without_frame.size()) {
    f.vblanks_without_frame = frames.vblanks_without_frame[i];
  }
  f.generated = i < frames.generated.size() && frames.generated[i] != 0;
  f.present_mode = i < frames.present_mode.size() ? frames.present_mode[i] : 0;
  return f;
}

// Compacts the columns in place, keeping frames whose time lies in the range, both ends included.
// A kept frame retains its whole frame time, even where that began before `from_s`.
void FrameSeries::Restrict(double from_s, double to_s) {
  FrameColumns& c = frames;
  std::size_t kept = 0;
  // The sums are rebuilt from the widened floats, because the original doubles are not stored;
  // they can differ slightly from the sums Add built.
  frame_time_sum_ms = 0.0;
  display_interval_sum_ms = 0.0;
  for (std::size_t i = 0; i < c.time_s.size(); ++i) {
    // Written as a negated range test so that a NaN time is left out too.
    if (!(c.time_s[i] >= from_s && c.time_s[i] <= to_s)) {
      continue;
    }
    // `kept` never runs ahead of `i`, so a write cannot overwrite a row still to be read. Every
    // filled column must move together, since a row is tied together by its index alone.
    c.time_s[kept] = c.time_s[i];
    c.frame_time_ms[kept] = c.frame_time_ms[i];
    c.display_interval_ms[kept] = c.display_interval_ms[i];
    c.dropped[kept] = c.dropped[i];
    if (!c.lateness_ms.empty()) {
      c.lateness_ms[kept] = c.lateness_ms[i];
    }
    if (!c.vblanks_without_frame.empty()) {
      c.vblanks_without_frame[kept] = c.vblanks_without_frame[i];
    }
    if (!c.generated.empty()) {
      c.generated[kept] = c.generated[i];
    }
    if (!c.present_mode.empty()) {
      c.present_mode[kept] = c.present_mode[i];
    }
    if (!std::isnan(c.frame_time_ms[kept])) {
      frame_time_sum_ms += WidenFloat(c.frame_time_ms[kept]);
    }
    if (!std::isnan(c.display_interval_ms[kept])) {
      display_interval_sum_ms += WidenFloat(c.display_interval_ms[kept]);
    }
    ++kept;
  }
  c.time_s.resize(kept);
  c.frame_time_ms.resize(kept);
  c.display_interval_ms.resize(kept);
  c.dropped.resize(kept);
  // An empty optional column must stay empty: resizing it would invent rows of zeros, which for
  // lateness would read as real measurements.
  if (!c.lateness_ms.empty()) {
    c.lateness_ms.resize(kept);
  }
  if (!c.vblanks_without_frame.empty()) {
    c.vblanks_without_frame.resize(kept);
  }
  if (!c.generated.empty()) {
    c.generated.resize(kept);
  }
  if (!c.present_mode.empty()) {
    c.present_mode.resize(kept);
  }
}

Quantiles ComputeQuantiles(std::span<const double> values) {
  if (values.empty()) {
    return Quantiles{};
  }
  // Order rearranges its input, so it gets a copy. Nothing filters NaN here; the caller must pass
  // values without any.
  std::vector<double> copy(values.begin(), values.end());
  return Order(copy).quantiles;
}

// The rate of the mean of the slowest frame times, not a mean of rates: times of 50 and 30 ms
// average 40 ms, so 25 FPS. `fraction` must be at most 1, or the count would pass the end of the
// sample.
std::optional<double> LowFps(std::span<const double> frame_times_ms, double fraction) {
  if (frame_times_ms.empty()) {
    return std::nullopt;
  }
  std::vector<double> slowest(frame_times_ms.begin(), frame_times_ms.end());
  const std::size_t count = SlowestCount(slowest.size(), fraction);
  // Sorted slowest first, so the sum adds in the same order as Order does.
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(count),
                    slowest.end(), std::greater<>());
  const double sum =
      std::accumulate(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(count), 0.0);
  return Fps(sum / static_cast<double>(count));
}

FrameSummary SummarizeFrames(const FrameSeries& series, const SummaryOptions& options) {
  const FrameColumns& c = series.frames;
  FrameSummary s;
  s.frame_time_kind = series.frame_time_kind;
  s.frames = series.size();
  s.dropped = static_cast<std::uint64_t>(std::count(c.dropped.begin(), c.dropped.end(), 1));
  if (s.frames > 0) {
    s.dropped_share = static_cast<double>(s.dropped) / static_cast<double>(s.frames);
  }
  s.stutter_factor = options.stutter_factor;
  {
    // The order-aware numbers first, each a pass over the column in capture order.
    std::vector<float> steps = FrameToFrameSteps(c.frame_time_ms);
    if (!steps.empty()) {
      s.frame_to_frame_ms = Order(steps).quantiles;
    }
  }
  {
    // The stutter count must come before Order, which destroys the capture order of this copy.
    std::vector<float> frame_times = Usable(c.frame_time_ms);
    const Stutters stutters = CountStutters(frame_times, options.stutter_factor);  // in order
    s.stutters = stutters.count;
    if (!frame_times.empty()) {
      const auto count = static_cast<double>(frame_times.size());
      const OrderNumbers order = Order(frame_times);
      s.frame_time_ms = order.quantiles;
      // Total time over the number of frames with a frame time: 10, 10 and 40 ms give 20 ms, so 50
      // FPS, where averaging the three rates would give 75.
      s.average_fps = Fps(series.frame_time_sum_ms / count);
      s.low_1pct_fps = Fps(order.slowest_1pct_sum / static_cast<double>(order.slowest_1pct));
      s.low_0_1pct_fps = Fps(order.slowest_0_1pct_sum / static_cast<double>(order.slowest_0_1pct));
      // The rate at a single rank, unlike the 1% low, which averages all frames in the slowest 1%.
      // A p99 of 25 ms gives 40 FPS.
      s.p1_fps = Fps(s.frame_time_ms.p99);
      s.stutter_frame_share = static_cast<double>(stutters.count) / count;
      // Frame times that are all 0 would divide by zero, so the share is left unset.
      if (series.frame_time_sum_ms > 0.0) {
        s.stutter_time_share = stutters.frame_time_ms / series.frame_time_sum_ms;
      }
      if (options.noise) {
        frame_times = {};  // the bootstrap reads the column itself
        // Reads the quantiles, average and 1% low already stored in `s`, so it must follow them.
        // With fewer than 400 frame times (8 blocks of 50) it gives no intervals.
        s.noise = BootstrapHeadlines(c.frame_time_ms, s);
      }
    }
  }
  {
    std::vector<float> displays = Usable(c.display_interval_ms);
    if (!displays.empty()) {
      const OrderNumbers order = Order(displays);
      s.display_interval_ms = order.quantiles;
      s.displayed_fps = Fps(series.display_interval_sum_ms / static_cast<double>(displays.size()));
      s.displayed_low_1pct_fps =
          Fps(order.slowest_1pct_sum / static_cast<double>(order.slowest_1pct));
      s.displayed_low_0_1pct_fps =
          Fps(order.slowest_0_1pct_sum / static_cast<double>(order.slowest_0_1pct));
    }
  }
  if (series.frame_type) {
    // Set to 0 first, so that "none were generated" stays distinct from "the capture does not
    // tell", which leaves the optional empty. Add leaves the column empty in the former case and
    // the loop then does nothing.
    s.generated_frames = 0;
    for (std::size_t i = 0; i < c.generated.size(); ++i) {
      if (c.generated[i] != 0) {
        ++*s.generated_frames;
        s.generated_displayed += c.dropped[i] == 0 ? 1 : 0;
      }
    }
  }
  if (!series.present_modes.empty()) {
    std::vector<std::uint64_t> counts(series.present_modes.size());
    for (const std::uint8_t m : c.present_mode) {
      // An index beyond the list of modes is not counted, so the modes' counts can add up to less
      // than the number of frames.
      if (m < counts.size()) {
        ++counts[m];
      }
    }
    // Add stores no column while each frame uses mode 0, so an empty one stands for all frames in
    // the first mode. With no frames the count is 0 and the mode is not listed.
    if (c.present_mode.empty()) {
      counts[0] = series.size();  // every frame in the first mode
    }
    for (std::size_t m = 0; m < counts.size(); ++m) {
      if (counts[m] > 0) {
        s.present_modes.emplace_back(series.present_modes[m], counts[m]);
      }
    }
  }
  // Set for a run even when no frame has a lateness; the table then shows the row with "n/a"
  // instead of omitting it.
  if (series.run) {
    s.lateness_ms = QuantilesOf(c.lateness_ms);
  }
  for (const std::uint32_t v : c.vblanks_without_frame) {
    s.vblanks_without_frame += v;
  }
  return s;
}

std::string FormatFrameSummary(const FrameSummary& s) {
  std::string out;
  out += Format("  {:<36} {:>9}\n", "frames", s.frames);
  out += Format("  {:<36} {:>9}\n", "dropped", s.dropped);
  out += Format("  {:<36} {}\n", "average FPS", FpsCell(s.average_fps));
  out += Format("  {:<36} {}\n", "1% low FPS", FpsCell(s.low_1pct_fps));
  out += Format("  {:<36} {}\n", "0.1% low FPS", FpsCell(s.low_0_1pct_fps));
  out += Format("  {:<36} {}\n", "P1 FPS (1000 / p99 frame time)", FpsCell(s.p1_fps));
  // Headings for the quantile rows below; QuantileCells uses the same nine-wide cells separated by
  // one space.
  out += Format("  {:<36} {:>9} {:>9} {:>9} {:>9}\n", "", "p50", "p95", "p99", "max");
  out += Format("  {:<36} {}\n",
                s.frame_time_kind == FrameTimeKind::kBetweenCpuStarts
                    ? "frame time, ms between CPU starts"
                    : "frame time, ms between presents",
                QuantileCells(s.frame_time_ms, true));
  out += Format("  {:<36} {}\n", "frame-to-frame variation, ms",
                QuantileCells(s.frame_to_frame_ms, true));
  out +=
      Format("  {:<36} {}\n", "display interval, ms", QuantileCells(s.display_interval_ms, false));
  out += Format("  {:<36} {}\n", "displayed FPS", FpsCell(s.displayed_fps));
  out += Format("  {:<36} {}\n", "displayed 1% low FPS", FpsCell(s.displayed_low_1pct_fps));
  out += Format("  {:<36} {}\n", "displayed 0.1% low FPS", FpsCell(s.displayed_low_0_1pct_fps));
  out += Format("  {:<36} {}\n", "dropped, share of frames", ShareCell(s.dropped_share));
  out += Format("  {:<36} {:>9}\n", Format("stutters (> {:g}x moving median)", s.stutter_factor),
                s.stutters);
  out += Format("  {:<36} {}\n", "stutters, share of frames", ShareCell(s.stutter_frame_share));
  out += Format("  {:<36} {}\n", "stutters, share of time", ShareCell(s.stutter_time_share));
  if (s.generated_frames) {
    out += Format("  {:<36} {:>9}\n", "generated frames (not in frame time)", *s.generated_frames);
    out += Format("  {:<36} {:>9}\n", "generated frames displayed", s.generated_displayed);
  }
  if (s.noise) {
    // The digits are passed as a nested width argument, so rates print with 2 decimals and the p99
    // in milliseconds with 3.
    const auto interval = [](const Interval& i, int digits) {
      return Format("{:.{}f} to {:.{}f}", i.low, digits, i.high, digits);
    };
    out += Format("  {:<36} {}; 1% low {}; p99 {} ms\n", "noise (95%, block bootstrap)",
                  Format("average {}", interval(s.noise->average_fps, 2)),
                  interval(s.noise->low_1pct_fps, 2), interval(s.noise->frame_time_p99_ms, 3));
  }
  if (!s.present_modes.empty()) {
    std::string modes;
    for (const auto& [mode, frames] : s.present_modes) {
      // A capture's text: shown so that it cannot drive the terminal.
      modes += Format("{}{} ({} frames)", modes.empty() ? "" : ", ", Printable(mode), frames);
    }
    out += Format("  {:<36} {}\n", "present modes", modes);
  }
  if (s.lateness_ms) {
    out += Format("  {:<36} {}\n", "lateness vs pacing target, ms",
                  QuantileCells(*s.lateness_ms, false));
    out += Format("  {:<36} {:>9}\n", "vblanks without a new frame", s.vblanks_without_frame);
  }
  return out;
}

}  // namespace vek::vekhost
