/*
 * Turns frame summaries held as JSON into an HTML report of one run, or into a comparison of two
 * as HTML or terminal text. Small lookup helpers turn absent members into empty values, so the
 * tables show n/a and the charts leave gaps instead of failing. One table of metrics drives the
 * rows of the three outputs, while each group's series is unpacked into parallel lists, from which
 * the charts are drawn as inline SVG. Files from disk are parsed and then checked for shape before
 * a caller gets them, and the first mismatch becomes the error text.
 */
#include "tools/vekhost/report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "host/format.h"
#include "tools/vekhost/records.h"

namespace vek::vekhost {
namespace {

using nlohmann::json;

// ---- Text ---------------------------------------------------------------------------------------

// For element text and attribute values alike.
std::string EscapeHtml(std::string_view text) {
  // Both kinds of quote are replaced because the result also goes inside quoted attributes. The
  // input is read once, so the ampersand of an entity just written is not escaped again; text that
  // is escaped twice would show its entities on the page.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// For the terminal: control characters as \xNN.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte above 0x7F is negative and would pass for a control
    // character without this cast. An escape byte comes out as the four characters \x1b instead of
    // starting a terminal sequence.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += Format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without type checks. A key that holds JSON null still gives a pointer, to a null value.
// The pointer leads into `object` and lasts only as long as that document is alive and unchanged.
const json* Member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

// A missing key, a null and a value of another type all come back as nullopt, which the tables
// print as n/a.
std::optional<double> NumberAt(const json& object, std::string_view key) {
  const json* v = Member(object, key);
  if (v == nullptr || !v->is_number()) {
    return std::nullopt;
  }
  return v->get<double>();
}

// The fallback stands in for a missing or null member, but an empty string is returned as it is.
// Other types are written as JSON, so a process_id of 1268 becomes the text 1268.
std::string TextAt(const json& object, std::string_view key, std::string_view fallback = "") {
  const json* v = Member(object, key);
  if (v == nullptr || v->is_null()) {
    return std::string(fallback);
  }
  if (v->is_string()) {
    return v->get<std::string>();
  }
  return v->dump();
}

// Returns a reference, so the empty list for a summary without groups has to be static to outlive
// the call. Callers can take its size and loop over it without checking first.
const json& GroupsOf(const json& summary) {
  static const json kNone = json::array();
  const json* groups = Member(summary, "groups");
  return groups != nullptr && groups->is_array() ? *groups : kNone;
}

// "dwm.exe, process 1268, swap chain 0x1C0": raw text, escaped where it is written.
std::string GroupName(const json& group) {
  std::string name = TextAt(group, "application", "(no application)");
  if (const json* pid = Member(group, "process_id"); pid != nullptr && !pid->is_null()) {
    name += ", process " + TextAt(group, "process_id");
  }
  // An empty swap chain is left out just like a missing one; the process id is left out only when
  // missing or null.
  if (const std::string chain = TextAt(group, "swap_chain"); !chain.empty()) {
    name += ", swap chain " + chain;
  }
  return name;
}

// ---- The numbers --------------------------------------------------------------------------------

enum class Unit { kCount, kFps, kMs };

// One row of the tables: its label, where the summary keeps the number and how that number is
// printed.
struct Metric {
  const char* label;
  const char* object;  // the member holding `key`, or null for the group itself
  const char* key;
  Unit unit;
};

// The order here is the order of the rows in the report and in both comparisons. A key that the
// summary lacks shows as n/a rather than as an error, so a misspelt one is easy to overlook. The
// type of each member read here is checked in SummaryShapeError, which needs a matching entry when
// a row is added.
constexpr Metric kMetrics[] = {
    {"frames (every present)", nullptr, "frames", Unit::kCount},
    {"dropped frames", nullptr, "dropped", Unit::kCount},
    {"average FPS", nullptr, "average_fps", Unit::kFps},
    {"frame time p50, ms", "frame_time_ms", "p50", Unit::kMs},
    {"frame time p95, ms", "frame_time_ms", "p95", Unit::kMs},
    {"frame time p99, ms", "frame_time_ms", "p99", Unit::kMs},
    {"frame time max, ms", "frame_time_ms", "max", Unit::kMs},
    {"1% low, FPS", nullptr, "low_1pct_fps", Unit::kFps},
    {"0.1% low, FPS", nullptr, "low_0_1pct_fps", Unit::kFps},
    {"P1 FPS (at frame time p99)", nullptr, "p1_fps", Unit::kFps},
    {"display interval p50, ms", "display_interval_ms", "p50", Unit::kMs},
    {"display interval p99, ms", "display_interval_ms", "p99", Unit::kMs},
    {"display interval max, ms", "display_interval_ms", "max", Unit::kMs},
    {"lateness vs pacing target p50, ms", "lateness_ms", "p50", Unit::kMs},
    {"lateness vs pacing target p99, ms", "lateness_ms", "p99", Unit::kMs},
    {"lateness vs pacing target max, ms", "lateness_ms", "max", Unit::kMs},
};

// Gives the dotted path of the number, such as frame_time_ms.p50, or the bare key, such as frames.
// It becomes the data-key of the table cells.
std::string MetricKey(const Metric& m) {
  return m.object != nullptr ? Format("{}.{}", m.object, m.key) : std::string(m.key);
}

// A nested number takes two lookups, and failing at either gives nullopt.
std::optional<double> MetricValue(const json& group, const Metric& m) {
  if (m.object == nullptr) {
    return NumberAt(group, m.key);
  }
  const json* object = Member(group, m.object);
  return object != nullptr ? NumberAt(*object, m.key) : std::nullopt;
}

// Lateness exists only for a run's own group: other groups show no such rows.
bool HasMetric(const json& group, const Metric& m) {
  return m.object == nullptr || std::string_view(m.object) != "lateness_ms" ||
         Member(group, m.object) != nullptr;
}

// Turns a value into cell text: FPS with one decimal, milliseconds with three, and n/a for no
// value.
std::string FormatValue(std::optional<double> v, Unit unit) {
  if (!v) {
    return "n/a";
  }
  switch (unit) {
    case Unit::kCount:
      // JSON numbers arrive here as double, so a whole count such as 1200.0 is turned back into an
      // integer and printed as 1200, while 2.5 prints as 2.500. The limit keeps the cast within
      // the range of int64; infinity and NaN fail the test and take the line below.
      if (*v == std::floor(*v) && std::fabs(*v) < 1e15) {
        return Format("{}", static_cast<std::int64_t>(*v));
      }
      return Format("{:.3f}", *v);
    case Unit::kFps:
      return Format("{:.1f}", *v);
    case Unit::kMs:
      return Format("{:.3f}", *v);
  }
  return "n/a";
}

// Gives B minus A in the metric's own unit: 16.667 ms against 17.000 ms is +0.333. One missing
// side is enough for n/a.
std::string FormatDifference(std::optional<double> a, std::optional<double> b, Unit unit) {
  if (!a || !b) {
    return "n/a";
  }
  const double d = *b - *a;
  std::string text = FormatValue(d, unit);
  // FormatValue writes a minus sign by itself but no plus. The look at the first character covers
  // negative zero, which passes d >= 0 and may already print with a minus.
  if (d >= 0 && text.front() != '-') {
    text.insert(text.begin(), '+');
  }
  return text;
}

// The change is relative to A, so a zero A has no percentage. Dividing by the absolute value keeps
// the sign in step with the direction when A is negative: from -2 to -1 is +50.0%, a rise.
std::string FormatChange(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *a == 0.0) {
    return "n/a";
  }
  return Format("{:+.1f}%", (*b - *a) / std::fabs(*a) * 100.0);
}

// ---- The series ---------------------------------------------------------------------------------

struct Series {
  // The lists run in parallel: entry i of each belongs to the same frame. A list that the summary
  // lacks stays empty, so code that combines two of them must check the index against both sizes.
  std::vector<std::optional<double>> time_s;
  std::vector<std::optional<double>> frame_time_ms;
  std::vector<std::optional<double>> display_interval_ms;
  std::vector<std::optional<double>> lateness_ms;
  std::vector<bool> dropped;
  std::vector<std::int64_t> vblanks_without_frame;
  bool has_lateness = false;  // the series holds lateness at all
};

// An entry that is not a number keeps its place as nullopt. Dropping it would shift the later
// entries against the other lists of the series.
std::vector<std::optional<double>> Numbers(const json* array) {
  std::vector<std::optional<double>> out;
  if (array == nullptr || !array->is_array()) {
    return out;
  }
  out.reserve(array->size());
  for (const json& v : *array) {
    out.push_back(v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt);
  }
  return out;
}

// Unpacks a group's series once, so the charts need not search the JSON again. A group without a
// series gives empty lists, which the callers take as nothing to draw.
Series SeriesOf(const json& group) {
  Series s;
  const json* series = Member(group, "series");
  if (series == nullptr || !series->is_object()) {
    return s;
  }
  s.time_s = Numbers(Member(*series, "time_s"));
  s.frame_time_ms = Numbers(Member(*series, "frame_time_ms"));
  s.display_interval_ms = Numbers(Member(*series, "display_interval_ms"));
  s.lateness_ms = Numbers(Member(*series, "lateness_ms"));
  s.has_lateness = Member(*series, "lateness_ms") != nullptr;
  if (const json* d = Member(*series, "dropped"); d != nullptr && d->is_array()) {
    for (const json& v : *d) {
      // Anything but a true counts as not dropped, and still takes up its place in the list.
      s.dropped.push_back(v.is_boolean() && v.get<bool>());
    }
  }
  if (const json* m = Member(*series, "vblanks_without_frame"); m != nullptr && m->is_array()) {
    for (const json& v : *m) {
      s.vblanks_without_frame.push_back(v.is_number() ? v.get<std::int64_t>() : 0);
    }
  }
  return s;
}

// Leaves out the missing values, after which an index no longer tells the frame. That suits the
// percentile and histogram charts, which need the values but not their times.
std::vector<double> Present(const std::vector<std::optional<double>>& values) {
  std::vector<double> out;
  for (const auto& v : values) {
    if (v) {
      out.push_back(*v);
    }
  }
  return out;
}

// ---- Plots --------------------------------------------------------------------------------------

constexpr double kWidth = 960;
// These are units of the SVG viewBox, not pixels, since the style sheet stretches the drawing to
// the page. The margins hold the tick labels and axis titles and leave 960 - 64 - 16 = 880 by 300
// - 12 - 44 = 244 for the plot itself.
constexpr double kHeight = 300;
constexpr double kLeft = 64;
constexpr double kRight = 16;
constexpr double kTop = 12;
constexpr double kBottom = 44;
constexpr std::size_t kMaxTicks = 12;

// Rounds a step up to 1, 2, 5 or 10 times a power of ten: 3.2 becomes 5, and 0.03 becomes 0.05.
// Zero, a negative number, NaN and infinity give 1, because callers divide by the result. The test
// is written as a negation so that it catches NaN too.
double NiceStep(double raw) {
  if (!(raw > 0) || !std::isfinite(raw)) {
    return 1.0;
  }
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / magnitude;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * magnitude;
}

// An axis that starts and ends on a tick.
struct Axis {
  // `hi` must be above `lo` and `step` above 0, since Plot divides by the span and by the step.
  double lo = 0;
  double hi = 1;
  double step = 0.2;
};

// Widens a range to whole steps, aiming at about five. With from_zero, values from 3 to 17 give
// the range 0 to 17, a raw step of 3.4 rounded to 5, and an axis from 0 to 20.
Axis MakeAxis(double lo, double hi, bool from_zero) {
  if (from_zero) {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
  }
  // A single value has no span, so room is made around it: a tenth of the value, but at least 0.5.
  // For 60 the range becomes 54 to 66. An axis that starts at zero keeps its zero and grows only
  // upwards.
  if (!(hi > lo)) {
    const double pad = std::max(std::fabs(hi) * 0.1, 0.5);
    lo -= from_zero && lo == 0.0 ? 0.0 : pad;
    hi += pad;
  }
  Axis a;
  a.step = NiceStep((hi - lo) / 5.0);
  a.lo = std::floor(lo / a.step) * a.step;
  a.hi = std::ceil(hi / a.step) * a.step;
  // If rounding puts both ends on the same tick, one step is added to give Px and Py a span to
  // divide by.
  if (!(a.hi > a.lo)) {
    a.hi = a.lo + a.step;
  }
  return a;
}

// Decimals needed to tell neighbouring ticks apart: 0 for a step of 5, 1 for 0.2 and 2 for 0.05.
// The small addend stops a power of ten whose logarithm falls a hair short, such as 0.001, from
// gaining a digit.
int TickDecimals(double step) {
  return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

// A point in the units of the data; Plot converts it to drawing units when it writes it.
struct Point {
  double x;
  double y;
};

struct LegendEntry {
  std::string css_class;  // the swatch's
  std::string text;       // raw
};

// One chart: a frame of axes and the curves, bars and marks drawn into it.
class Plot {
 public:
  // The axes are fixed for the life of the plot because the drawing calls convert to drawing units
  // at once. The full range must therefore be known before the first curve or bar.
  Plot(Axis x, Axis y) : x_(x), y_(y) {}

  // On an axis from 0 to 20, x = 5 lands at 64 + 0.25 * 880 = 284.
  double Px(double x) const { return kLeft + (x - x_.lo) / (x_.hi - x_.lo) * InnerWidth(); }
  // SVG counts y downwards, so the distance is taken from the top of the axis: on 0 to 20, y = 5
  // lands at 12 + 0.75 * 244 = 195.
  double Py(double y) const { return kTop + (y_.hi - y) / (y_.hi - y_.lo) * InnerHeight(); }

  // A curve through `points` in order, broken where a point is missing. `series` and `run` name
  // it for whoever reads the page.
  void Curve(std::string_view css_class, std::string_view series, std::string_view run,
             const std::vector<std::optional<Point>>& points) {
    // A missing point lifts the pen, and the next one starts with a move (M) instead of a line
    // (L): two points, a gap and a point give M, L, M. This keeps a gap from being bridged by a
    // line that no frame supports. The class and both names are written unescaped, so they must be
    // plain words.
    std::string d;
    bool pen_down = false;
    for (const auto& p : points) {
      if (!p) {
        pen_down = false;
        continue;
      }
      d += Format("{}{}{:.2f},{:.2f}", d.empty() ? "" : " ", pen_down ? 'L' : 'M', Px(p->x),
                  Py(p->y));
      pen_down = true;
    }
    curves_ += Format(R"(<path class="curve {}" data-series="{}" data-run="{}" d="{}"/>)",
                      css_class, series, run, d);
    curves_ += '\n';
  }

  // Writes no group at all for an empty list, so a chart without dropped frames has no empty
  // element.
  void Dots(std::string_view css_class, const std::vector<Point>& points) {
    if (points.empty()) {
      return;
    }
    dots_ += Format(R"(<g class="{}">)", css_class);
    for (const Point& p : points) {
      dots_ += Format(R"(<circle cx="{:.2f}" cy="{:.2f}" r="3"/>)", Px(p.x), Py(p.y));
    }
    dots_ += "</g>\n";
  }

  // A vertical line across the plot at `x`; `title` (raw) shows on hover.
  void VerticalMark(double x, std::string_view css_class, std::string_view title) {
    marks_ += Format(R"(<line class="{}" x1="{:.2f}" y1="{:.2f}" x2="{:.2f}" y2="{:.2f}">)",
                     css_class, Px(x), kTop, Px(x), kTop + InnerHeight());
    marks_ += Format("<title>{}</title></line>\n", EscapeHtml(title));
  }

  // `y` has to lie within the axis, as nothing is clipped. The lateness chart draws 0, which its
  // axis includes through from_zero.
  void HorizontalLine(double y, std::string_view css_class) {
    marks_ += Format(R"(<line class="{}" x1="{:.2f}" y1="{:.2f}" x2="{:.2f}" y2="{:.2f}"/>)",
                     css_class, kLeft, Py(y), kLeft + InnerWidth(), Py(y));
    marks_ += '\n';
  }

  // Draws a bar from x0 to x1, in data units, standing on the zero of the y axis, which must
  // therefore include 0.
  void Bar(double x0, double x1, double y, std::string_view css_class, std::string_view run,
           std::string_view title) {
    const double top = Py(y);
    // A bar of one frame among thousands still shows.
    const double height = y > 0 ? std::max(Py(0) - top, 1.0) : 0.0;
    // The top edge comes from the adjusted height, not from `top`, so a bar raised to the minimum
    // still stands on the zero line. The width has a minimum as well, for narrow bins shared by
    // several runs.
    marks_ += Format(
        R"(<rect class="bar {}" data-run="{}" x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}">)",
        css_class, run, Px(x0), Py(0) - height, std::max(Px(x1) - Px(x0), 0.5), height);
    marks_ += Format("<title>{}</title></rect>\n", EscapeHtml(title));
  }

  // `name` (an element id and the chart kind), `title` and the axis labels are raw text.
  std::string Render(std::string_view name, std::string_view id, std::string_view title,
                     std::string_view x_label, std::string_view y_label,
                     const std::vector<LegendEntry>& legend) const {
    std::string out =
        Format(R"(<figure class="chart" id="{}" data-chart="{}"><figcaption>{}</figcaption>)",
               EscapeHtml(id), name, EscapeHtml(title));
    out += '\n';
    out += Format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {} {}" role="img" aria-label="{}">)",
        kWidth, kHeight, EscapeHtml(title));
    out += '\n';
    // SVG paints in document order, so the grid has to come first and the dots last to stay
    // visible over the curves.
    out += Grid(x_label, y_label);
    out += marks_;
    out += curves_;
    out += dots_;
    out += "</svg>\n";
    if (!legend.empty()) {
      out += R"(<ul class="legend">)";
      for (const LegendEntry& e : legend) {
        out += Format(R"(<li><span class="swatch {}"></span>{}</li>)", e.css_class,
                      EscapeHtml(e.text));
      }
      out += "</ul>\n";
    }
    out += "</figure>\n";
    return out;
  }

 private:
  static double InnerWidth() { return kWidth - kLeft - kRight; }
  static double InnerHeight() { return kHeight - kTop - kBottom; }

  std::string Grid(std::string_view x_label, std::string_view y_label) const {
    std::string out = R"(<g class="grid">)";
    const auto ticks = [](const Axis& a) {
      // The ends are multiples of the step, but the division may come out just under a whole
      // number, and truncating would lose the last tick. The cap bounds the loops below.
      const auto n = static_cast<std::size_t>(std::llround((a.hi - a.lo) / a.step));
      return std::min(n, kMaxTicks * 10);
    };
    const std::size_t nx = ticks(x_);
    // Skips ticks when there are too many: 11 steps keep every tick, which makes 12 lines, and 12
    // steps keep every second one, which makes 7. There are no more than 12 lines on an axis.
    const std::size_t x_every = nx / kMaxTicks + 1;
    for (std::size_t i = 0; i <= nx; i += x_every) {
      // Computed from the index instead of by repeated addition, so rounding errors do not pile up
      // along the axis.
      const double v = x_.lo + static_cast<double>(i) * x_.step;
      out += Format(R"(<line x1="{0:.2f}" y1="{1:.2f}" x2="{0:.2f}" y2="{2:.2f}"/>)", Px(v), kTop,
                    kTop + InnerHeight());
      out +=
          Format(R"(<text class="tick" x="{:.2f}" y="{:.2f}" text-anchor="middle">{:.{}f}</text>)",
                 Px(v), kTop + InnerHeight() + 16, v, TickDecimals(x_.step * x_every));
    }
    const std::size_t ny = ticks(y_);
    const std::size_t y_every = ny / kMaxTicks + 1;
    for (std::size_t i = 0; i <= ny; i += y_every) {
      const double v = y_.lo + static_cast<double>(i) * y_.step;
      out += Format(R"(<line x1="{:.2f}" y1="{:.2f}" x2="{:.2f}" y2="{:.2f}"/>)", kLeft, Py(v),
                    kLeft + InnerWidth(), Py(v));
      out += Format(R"(<text class="tick" x="{:.2f}" y="{:.2f}" text-anchor="end">{:.{}f}</text>)",
                    kLeft - 6, Py(v) + 4, v, TickDecimals(y_.step * y_every));
    }
    out += Format(R"(<rect class="frame" x="{}" y="{}" width="{}" height="{}"/>)", kLeft, kTop,
                  InnerWidth(), InnerHeight());
    out += Format(R"(<text class="axis" x="{:.2f}" y="{:.2f}" text-anchor="middle">{}</text>)",
                  kLeft + InnerWidth() / 2, kHeight - 6, EscapeHtml(x_label));
    // The label is turned about its own anchor at x = 14, halfway up the plot, so it reads upwards
    // and stays centred on the axis.
    out += Format(
        R"x(<text class="axis" x="14" y="{:.2f}" text-anchor="middle" transform="rotate(-90 14 {:.2f})">{}</text>)x",
        kTop + InnerHeight() / 2, kTop + InnerHeight() / 2, EscapeHtml(y_label));
    out += "</g>\n";
    return out;
  }

  Axis x_;
  Axis y_;
  std::string marks_;   // drawn first: reference lines, marks, bars
  std::string curves_;  // then the curves
  std::string dots_;    // and the dots over them
};

// One run's series in a chart, with the class that colours it.
struct RunView {
  // Borrowed: the Series must outlive the charts drawn from it.
  const Series* series;
  std::string run;        // "a", "b" or "run": the curves' data-run
  std::string css_class;  // their colour
  std::string label;      // raw, for the legend
};

using SeriesMember = std::vector<std::optional<double>> Series::*;

// Collects the smallest and largest value seen. The first value replaces both zeros; otherwise a
// range of 12 to 20 would stretch down to 0. While `any` is false the bounds mean nothing.
struct Extent {
  double lo = 0;
  double hi = 0;
  bool any = false;
  void Add(double v) {
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
};

// Pairs the times with one list of values. The result is as long as that list, with nullopt where
// either half is missing, so that index i still finds the frame's entry in `dropped` and Curve
// breaks at the gap.
std::vector<std::optional<Point>> TimePoints(const Series& s, SeriesMember member) {
  const auto& values = s.*member;
  std::vector<std::optional<Point>> points;
  points.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i < s.time_s.size() && s.time_s[i] && values[i]) {
      points.push_back(Point{*s.time_s[i], *values[i]});
    } else {
      points.push_back(std::nullopt);
    }
  }
  return points;
}

// What sets one chart over time apart from another; `member` picks the list of Series to draw, so
// TimeChart itself serves them all.
struct TimeChartKind {
  std::string_view name;  // the chart kind, also the curves' data-series
  std::string_view title;
  std::string_view y_label;
  std::string_view curve;  // what the curve is, in the legend of a single run
  SeriesMember member;
  bool zero_line = false;  // a line at 0, for lateness ("on target")
  bool marks = false;      // dropped frames and guest vblanks without a new frame
};

// `member` of each run over the run's own time; empty when no run has a point of it.
std::string TimeChart(const TimeChartKind& chart, std::string_view id,
                      const std::vector<RunView>& runs) {
  // A first pass over the runs finds the common ranges, since the axes must be settled before
  // anything is drawn. Runs in one chart then share one scale.
  Extent x, y;
  for (const RunView& r : runs) {
    for (const auto& p : TimePoints(*r.series, chart.member)) {
      if (p) {
        x.Add(p->x);
        y.Add(p->y);
      }
    }
  }
  // An empty string makes the chart vanish from the page. This is how a summary without lateness
  // gets no lateness chart.
  if (!x.any) {
    return "";
  }
  // The time axis fits the data, while the value axis includes 0, so that heights can be compared
  // as proportions.
  Plot plot(MakeAxis(x.lo, x.hi, false), MakeAxis(y.lo, y.hi, true));
  std::vector<LegendEntry> legend;
  if (chart.zero_line) {
    plot.HorizontalLine(0, "reference");
    legend.push_back({"reference", "on target"});
  }
  for (const RunView& r : runs) {
    const Series& s = *r.series;
    const auto points = TimePoints(s, chart.member);
    if (chart.marks) {
      std::int64_t missed = 0;
      // A mark stands at the time of the frame that came after the missed vblanks, so an entry
      // without a time is neither drawn nor counted. Entries 0, 2 and 1 give two marks and a total
      // of 3.
      for (std::size_t i = 0; i < s.vblanks_without_frame.size() && i < s.time_s.size(); ++i) {
        if (s.vblanks_without_frame[i] > 0 && s.time_s[i]) {
          missed += s.vblanks_without_frame[i];
          plot.VerticalMark(*s.time_s[i], "vblank-miss",
                            Format("{} guest vblank(s) without a new frame before the frame at "
                                   "{:.3f} s",
                                   s.vblanks_without_frame[i], *s.time_s[i]));
        }
      }
      std::vector<Point> dropped;
      // The dot sits on the curve, at the dropped frame's own value. A dropped frame without a
      // point gets no dot, and the legend's number counts the dots.
      for (std::size_t i = 0; i < s.dropped.size() && i < points.size(); ++i) {
        if (s.dropped[i] && points[i]) {
          dropped.push_back(*points[i]);
        }
      }
      plot.Dots("dropped", dropped);
      // The entry depends on the list, not on the total: a list of zeros still shows 0 in all,
      // which tells a run without misses from a summary that did not record them.
      if (!s.vblanks_without_frame.empty()) {
        legend.push_back(
            {"vblank-miss", Format("guest vblank without a new frame ({} in all)", missed)});
      }
      if (!s.dropped.empty()) {
        legend.push_back({"dropped", Format("dropped frame ({})", dropped.size())});
      }
    }
    // The path is written even when the run has no points here, but the legend names only runs
    // that have something to see.
    plot.Curve(r.css_class, chart.name, r.run, points);
    if (std::any_of(points.begin(), points.end(), [](const auto& p) { return p.has_value(); })) {
      legend.push_back({r.css_class, r.label.empty() ? std::string(chart.curve) : r.label});
    }
  }
  return plot.Render(chart.name, id, chart.title, "time, s", chart.y_label, legend);
}

// Nearest-rank percentile of each frame time: the i-th smallest of n is at 100 * i / n.
std::string PercentileChart(std::string_view id, const std::vector<RunView>& runs) {
  Extent y;
  std::vector<std::vector<double>> sorted;
  for (const RunView& r : runs) {
    // `sorted` gets an entry for each run, even an empty one, so index k means the same run in
    // both lists.
    sorted.push_back(Present(r.series->frame_time_ms));
    std::sort(sorted.back().begin(), sorted.back().end());
    for (const double v : sorted.back()) {
      y.Add(v);
    }
  }
  if (!y.any) {
    return "";
  }
  // Percentiles span 0 to 100 whatever the data, so this axis is given directly instead of being
  // fitted.
  Plot plot(Axis{0, 100, 10}, MakeAxis(y.lo, y.hi, true));
  for (const double p : {50.0, 95.0, 99.0}) {
    plot.VerticalMark(p, "reference", Format("p{:.0f}", p));
  }
  std::vector<LegendEntry> legend;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::vector<double>& values = sorted[k];
    std::vector<std::optional<Point>> points;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The index counts from 0 and the rank from 1. Four frame times of 8, 9, 10 and 30 ms stand
      // at 25, 50, 75 and 100: the largest is at 100 and nothing stands at 0.
      points.push_back(Point{
          100.0 * static_cast<double>(i + 1) / static_cast<double>(values.size()), values[i]});
    }
    if (values.empty()) {
      continue;
    }
    plot.Curve(runs[k].css_class, "frame_time_percentile", runs[k].run, points);
    legend.push_back({runs[k].css_class, runs[k].label.empty() ? "frame time" : runs[k].label});
  }
  legend.push_back({"reference", "p50, p95, p99"});
  return plot.Render("percentiles", id, "Frame time percentiles (nearest rank)", "percentile",
                     "frame time, ms", legend);
}

// Frame times in bins of a round width, as a share of each run's frames.
std::string HistogramChart(std::string_view id, const std::vector<RunView>& runs) {
  Extent x;
  std::vector<std::vector<double>> values;
  for (const RunView& r : runs) {
    values.push_back(Present(r.series->frame_time_ms));
    for (const double v : values.back()) {
      x.Add(v);
    }
  }
  if (!x.any) {
    return "";
  }
  // The first is the number of bins aimed at, the second the most that are accepted before the
  // width is chosen again.
  constexpr std::size_t kBins = 40;
  constexpr std::size_t kMaxBins = 200;
  // Equal frame times have no span, so a tenth of the value, or at least 0.1, takes its place.
  const double span = x.hi > x.lo ? x.hi - x.lo : std::max(std::fabs(x.hi) * 0.1, 0.1);
  // Times from 8 to 28 ms give 20 / 40 = 0.5 as the width. The start is rounded down to a multiple
  // of the width, here 8, which puts the bin edges on round numbers.
  double width = NiceStep(span / kBins);
  const double start = std::floor(x.lo / width) * width;
  // The extra bin holds the largest value: with a start of 8 and a width of 0.5, 28 has index 40
  // and so needs 41 bins.
  std::size_t bins = static_cast<std::size_t>(std::floor((x.hi - start) / width)) + 1;
  // Bounds the size of the counts and the number of bars. `start` stays as it was, so the lowest
  // value keeps falling in bin 0.
  if (bins > kMaxBins) {
    width = NiceStep((x.hi - start) / kMaxBins);
    bins = static_cast<std::size_t>(std::floor((x.hi - start) / width)) + 1;
  }
  std::vector<std::vector<std::size_t>> counts(runs.size(), std::vector<std::size_t>(bins));
  double top = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (values[k].empty()) {
      continue;
    }
    // `start` is not above the smallest value, so the index is not negative. The min guards the
    // other end, where rounding could push the largest value one bin too far.
    for (const double v : values[k]) {
      const auto bin =
          std::min(static_cast<std::size_t>(std::floor((v - start) / width)), bins - 1);
      ++counts[k][bin];
    }
    for (const std::size_t c : counts[k]) {
      // Shares are taken of the run's own frames, so runs of different length compare fairly: 30
      // of 600 frames and 5 of 100 are both 5%.
      top = std::max(top, 100.0 * static_cast<double>(c) / static_cast<double>(values[k].size()));
    }
  }
  Plot plot(MakeAxis(start, start + static_cast<double>(bins) * width, false),
            MakeAxis(0, top, true));
  std::vector<LegendEntry> legend;
  // The runs stand side by side within a bin. With two runs and a width of 0.5, the bin at 8 gives
  // the first 8 to 8.25 and the second 8.25 to 8.5, though the hover text names the whole bin for
  // both.
  const double share = width / static_cast<double>(runs.size());
  // One digit more than the width needs, so 0.5 ms bins read as 8.00 to 8.50.
  const int decimals = TickDecimals(width) + 1;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (values[k].empty()) {
      continue;
    }
    for (std::size_t b = 0; b < bins; ++b) {
      // Empty bins get no element, which keeps the page small when a few slow frames stretch the
      // range.
      if (counts[k][b] == 0) {
        continue;
      }
      const double lo = start + static_cast<double>(b) * width;
      const double pct =
          100.0 * static_cast<double>(counts[k][b]) / static_cast<double>(values[k].size());
      plot.Bar(lo + share * static_cast<double>(k), lo + share * static_cast<double>(k + 1), pct,
               runs[k].css_class, runs[k].run,
               Format("{}{:.{}f} to {:.{}f} ms: {} frames ({:.2f}%)",
                      runs.size() > 1 ? runs[k].run + ": " : "", lo, decimals, lo + width, decimals,
                      counts[k][b], pct));
    }
    legend.push_back({runs[k].css_class, runs[k].label.empty() ? "frames" : runs[k].label});
  }
  return plot.Render("histogram", id, Format("Frame-time histogram ({} ms bins)", width),
                     "frame time, ms", "share of frames, %", legend);
}

// Charts works on a copy of this and sets `marks` itself, so the last value here does not decide
// what is drawn.
constexpr TimeChartKind kFrameTimeChart{"frame_time_ms",
                                        "Frame time over the run",
                                        "frame time, ms",
                                        "frame time (between the application's presents)",
                                        &Series::frame_time_ms,
                                        false,
                                        true};
constexpr TimeChartKind kDisplayChart{
    "display_interval_ms", "Interval between display changes over the run", "display interval, ms",
    "interval between display changes of displayed frames", &Series::display_interval_ms};
constexpr TimeChartKind kLatenessChart{"lateness_ms",
                                       "Lateness against the pacing target over the run",
                                       "lateness, ms",
                                       "the frame's display after its pacing target",
                                       &Series::lateness_ms,
                                       true,
                                       false};

// Puts a group's five charts in page order, and those without data add nothing. The prefix carries
// the group's number, which keeps the element ids unique on a page with several groups. `marks` is
// on for a single run and off in a comparison.
std::string Charts(std::string_view prefix, const std::vector<RunView>& runs, bool marks) {
  std::string out;
  TimeChartKind frame_time = kFrameTimeChart;
  frame_time.marks = marks;
  out += TimeChart(frame_time, Format("{}-frame-time", prefix), runs);
  out += TimeChart(kDisplayChart, Format("{}-display-interval", prefix), runs);
  out += TimeChart(kLatenessChart, Format("{}-lateness", prefix), runs);
  out += HistogramChart(Format("{}-histogram", prefix), runs);
  out += PercentileChart(Format("{}-percentiles", prefix), runs);
  return out;
}

// ---- The page -----------------------------------------------------------------------------------

constexpr std::string_view kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #222; max-width: 1000px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 32px 0 8px; border-bottom: 1px solid #ddd; padding-bottom: 4px; }
p.source { color: #555; margin: 0 0 16px; word-break: break-all; }
table { border-collapse: collapse; margin: 8px 0 16px; }
th, td { padding: 3px 10px; border-bottom: 1px solid #eee; text-align: right; }
th:first-child, td:first-child { text-align: left; }
thead th { border-bottom: 2px solid #ccc; }
td.na { color: #999; }
figure.chart { margin: 16px 0 24px; }
figcaption { font-weight: 600; margin-bottom: 4px; }
svg { width: 100%; height: auto; display: block; }
.grid line { stroke: #e8e8e8; stroke-width: 1; }
.grid rect.frame { fill: none; stroke: #999; }
.grid text { font-size: 11px; fill: #555; }
.grid text.axis { font-size: 12px; fill: #333; }
path.curve { fill: none; stroke-width: 1.2; stroke-linejoin: round; }
.run, .swatch.run { stroke: #1f77b4; background: #1f77b4; }
.a, .swatch.a { stroke: #1f77b4; background: #1f77b4; }
.b, .swatch.b { stroke: #ff7f0e; background: #ff7f0e; }
rect.bar.run, rect.bar.a { fill: #1f77b4; stroke: none; }
rect.bar.b { fill: #ff7f0e; stroke: none; }
line.reference { stroke: #aaa; stroke-width: 2; stroke-dasharray: 6 4; }
.swatch.reference { background: #aaa; }
line.vblank-miss { stroke: #e6a100; stroke-width: 1.5; stroke-opacity: 0.6; }
.swatch.vblank-miss { background: #e6a100; }
g.dropped circle { fill: #d62728; }
.swatch.dropped { background: #d62728; border-radius: 50%; }
ul.legend { list-style: none; padding: 0; margin: 4px 0; display: flex; flex-wrap: wrap; gap: 16px; }
.swatch { display: inline-block; width: 14px; height: 10px; margin-right: 6px; }
)";

// Leaves the body open: the caller adds the content and ends with kPageEnd. The style goes in as
// it stands, because entities are not decoded inside a style element.
std::string PageStart(std::string_view title) {
  // The policy forbids every fetch and every script: the page is what it holds.
  return Format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>{}</title>\n<style>{}</style>\n</head>\n<body>\n",
      EscapeHtml(title), kStyle);
}

constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// The data attributes let a program find a number by metric and run without relying on labels or
// layout. `key` and `run` are written unescaped, and a missing value gets the class that greys it.
std::string ValueCell(std::optional<double> v, Unit unit, std::string_view key,
                      std::string_view run) {
  return Format(R"(<td data-key="{}" data-run="{}"{}>{}</td>)", key, run, v ? "" : R"( class="na")",
                FormatValue(v, unit));
}

std::string SummaryTable(const json& group) {
  std::string out =
      R"(<table class="summary"><thead><tr><th>measure</th><th>value</th></tr></thead><tbody>)";
  out += '\n';
  for (const Metric& m : kMetrics) {
    // A metric that does not apply loses its row, while one that applies but has no value keeps it
    // and shows n/a.
    if (!HasMetric(group, m)) {
      continue;
    }
    out += Format("<tr><th>{}</th>{}</tr>\n", m.label,
                  ValueCell(MetricValue(group, m), m.unit, MetricKey(m), "run"));
  }
  out += "</tbody></table>\n";
  return out;
}

// Links to the sections by position, so the group-N ids here must match those RenderReport gives
// them. Two groups with the same name still have separate targets.
std::string GroupIndex(const json& groups) {
  std::string out =
      R"(<table class="groups"><thead><tr><th>group</th><th>frames</th><th>dropped</th><th>average FPS</th><th>1% low, FPS</th></tr></thead><tbody>)";
  out += '\n';
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const json& g = groups[i];
    out += Format(
        R"(<tr><td><a href="#group-{}">{}</a></td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>)",
        i, EscapeHtml(GroupName(g)), FormatValue(NumberAt(g, "frames"), Unit::kCount),
        FormatValue(NumberAt(g, "dropped"), Unit::kCount),
        FormatValue(NumberAt(g, "average_fps"), Unit::kFps),
        FormatValue(NumberAt(g, "low_1pct_fps"), Unit::kFps));
    out += '\n';
  }
  out += "</tbody></table>\n";
  return out;
}

// Group `i` of `groups`, or an empty object past their end.
const json& GroupAt(const json& groups, std::size_t i) {
  // Static, because a reference to it is returned. Lookups in an empty object find nothing, so the
  // missing side of a pair turns into n/a and empty series without special cases.
  static const json kEmpty = json::object();
  return i < groups.size() ? groups[i] : kEmpty;
}

}  // namespace

// Builds the page as one string: heading, an index when there are several groups, then a section
// for each group with its table and charts. A summary without groups still gives a complete page
// that says so.
std::string RenderReport(const json& summary) {
  const std::string source = TextAt(summary, "source", "unknown source");
  std::string out = PageStart(Format("Frame-time report: {}", source));
  out += "<h1>Frame-time report</h1>\n";
  out += Format(R"(<p class="source">source: <span id="source">{}</span></p>)", EscapeHtml(source));
  out += '\n';
  const json& groups = GroupsOf(summary);
  if (groups.empty()) {
    out += "<p>The summary has no groups: there were no frames to report.</p>\n";
  }
  if (groups.size() > 1) {
    out += GroupIndex(groups);
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const json& group = groups[i];
    out += Format(R"(<section class="group" id="group-{}">)", i);
    out += Format("\n<h2>{}</h2>\n", EscapeHtml(GroupName(group)));
    out += SummaryTable(group);
    // Kept in a variable because the RunView below holds its address until Charts returns.
    const Series series = SeriesOf(group);
    // The frame times decide: without them the section gets a note in place of its charts,
    // whatever the other lists hold.
    if (series.frame_time_ms.empty()) {
      out += "<p>No per-frame series in this summary: no curves to draw.</p>\n";
    } else {
      // With an empty label the legend describes the curve instead of naming the run, as there is
      // just one.
      out += Charts(Format("group-{}", i), {RunView{&series, "run", "run", ""}}, true);
    }
    out += "</section>\n";
  }
  out += kPageEnd;
  return out;
}

// Lays two summaries side by side, with A as the baseline of differences and changes. The labels
// are raw text and are escaped on the way into the page.
std::string RenderComparison(const json& a, const json& b, std::string_view label_a,
                             std::string_view label_b) {
  const std::string name_a = Format("A: {} ({})", label_a, TextAt(a, "source", "unknown source"));
  const std::string name_b = Format("B: {} ({})", label_b, TextAt(b, "source", "unknown source"));
  std::string out = PageStart(Format("Frame-time comparison: {} and {}", label_a, label_b));
  out += "<h1>Frame-time comparison</h1>\n";
  out += Format(
      R"(<p class="source"><span id="source-a">{}</span><br><span id="source-b">{}</span></p>)",
      EscapeHtml(name_a), EscapeHtml(name_b));
  out += '\n';
  const json& groups_a = GroupsOf(a);
  const json& groups_b = GroupsOf(b);
  // Groups are paired by position, not by application or process. With 2 groups in A and 3 in B
  // there are three pairs, and the last one names A as none.
  const std::size_t pairs = std::max(groups_a.size(), groups_b.size());
  if (pairs == 0) {
    out += "<p>Neither summary has a group: there were no frames to compare.</p>\n";
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    const json& ga = GroupAt(groups_a, i);
    const json& gb = GroupAt(groups_b, i);
    out += Format(R"(<section class="group" id="group-{}">)", i);
    out += Format("\n<h2>Group {}</h2>\n<p>A: {}<br>B: {}</p>\n", i + 1,
                  i < groups_a.size() ? EscapeHtml(GroupName(ga)) : "none",
                  i < groups_b.size() ? EscapeHtml(GroupName(gb)) : "none");
    out +=
        R"(<table class="comparison"><thead><tr><th>measure</th><th>A</th><th>B</th><th>B &minus; A</th><th>change</th></tr></thead><tbody>)";
    out += '\n';
    for (const Metric& m : kMetrics) {
      // One side with the metric is enough for the row; the other side then shows n/a, and so do
      // the difference and the change.
      if (!HasMetric(ga, m) && !HasMetric(gb, m)) {
        continue;
      }
      const auto va = MetricValue(ga, m);
      const auto vb = MetricValue(gb, m);
      const std::string key = MetricKey(m);
      out += Format(
          "<tr><th>{}</th>{}{}{}{}</tr>\n", m.label, ValueCell(va, m.unit, key, "a"),
          ValueCell(vb, m.unit, key, "b"),
          Format(R"(<td data-key="{}" data-run="difference">{}</td>)", key,
                 FormatDifference(va, vb, m.unit)),
          Format(R"(<td data-key="{}" data-run="change">{}</td>)", key, FormatChange(va, vb)));
    }
    out += "</tbody></table>\n";
    // A side without a series gives empty lists, and the charts then show the other run alone.
    const Series sa = SeriesOf(ga);
    const Series sb = SeriesOf(gb);
    out += Charts(Format("group-{}", i),
                  {RunView{&sa, "a", "a", "A: " + std::string(label_a)},
                   RunView{&sb, "b", "b", "B: " + std::string(label_b)}},
                  false);
    out += "</section>\n";
  }
  out += kPageEnd;
  return out;
}

// Uses the same pairing, rows and number formats as RenderComparison, so terminal and page agree.
// Outside text goes through Printable here instead of EscapeHtml, and no charts are drawn.
std::string FormatComparison(const json& a, const json& b, std::string_view label_a,
                             std::string_view label_b) {
  std::string out = Format("A: {} ({})\nB: {} ({})\n", Printable(label_a),
                           Printable(TextAt(a, "source", "unknown source")), Printable(label_b),
                           Printable(TextAt(b, "source", "unknown source")));
  const json& groups_a = GroupsOf(a);
  const json& groups_b = GroupsOf(b);
  const std::size_t pairs = std::max(groups_a.size(), groups_b.size());
  if (pairs == 0) {
    out += "neither summary has a group\n";
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    const json& ga = GroupAt(groups_a, i);
    const json& gb = GroupAt(groups_b, i);
    out += Format("\ngroup {}\n  A: {}\n  B: {}\n", i + 1,
                  i < groups_a.size() ? Printable(GroupName(ga)) : "none",
                  i < groups_b.size() ? Printable(GroupName(gb)) : "none");
    // The widths must match those of the rows below. A label longer than 36 characters would push
    // its numbers out of their columns.
    out += Format("  {:<36} {:>10} {:>10} {:>10} {:>8}\n", "", "A", "B", "B - A", "change");
    for (const Metric& m : kMetrics) {
      if (!HasMetric(ga, m) && !HasMetric(gb, m)) {
        continue;
      }
      const auto va = MetricValue(ga, m);
      const auto vb = MetricValue(gb, m);
      out +=
          Format("  {:<36} {:>10} {:>10} {:>10} {:>8}\n", m.label, FormatValue(va, m.unit),
                 FormatValue(vb, m.unit), FormatDifference(va, vb, m.unit), FormatChange(va, vb));
    }
  }
  return out;
}

namespace {

// Gives the type with its article, ready for an error sentence. The default takes in the library's
// separate integer, unsigned and floating-point types as one kind.
std::string KindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return v.is_number() ? "a number" : "a value";
  }
}

// Checks `object[key]` with `ok`; `required` refuses a missing key.
template <class Ok>
std::string CheckMember(const json& object, std::string_view key, const std::string& where,
                        bool required, std::string_view want, Ok ok) {
  // An empty string means the member passed. `where` ends in a dot, so a message reads:
  // groups[0].frames is a string, not a number. An optional key may be absent, but once present it
  // must satisfy `ok`, which alone decides whether null is accepted.
  const json* v = Member(object, key);
  if (v == nullptr) {
    return required ? Format("{}{} is missing", where, key) : "";
  }
  if (!ok(*v)) {
    return Format("{}{} is {}, not {}", where, key, KindOf(*v), want);
  }
  return "";
}

// Null passes because it stands for a number that could not be given, which NumberAt later reads
// as no value.
bool NumberOrNull(const json& v) { return v.is_number() || v.is_null(); }

// Both the object and its fields may be missing or null, but a present one must have the right
// type. The path grows with the depth, as in groups[0].frame_time_ms.p99, and the first fault ends
// the check.
std::string CheckQuantiles(const json& group, std::string_view key, const std::string& where,
                           std::initializer_list<std::string_view> fields) {
  const json* q = Member(group, key);
  if (q == nullptr || q->is_null()) {
    return "";
  }
  if (!q->is_object()) {
    return Format("{}{} is {}, not an object", where, key, KindOf(*q));
  }
  for (const std::string_view field : fields) {
    if (std::string e = CheckMember(*q, field, Format("{}{}.", where, key), false,
                                    "a number or null", NumberOrNull);
        !e.empty()) {
      return e;
    }
  }
  return "";
}

// Checks the lists' entries and that the lists agree in length, which the charts rely on when they
// match entries by index.
std::string CheckSeries(const json& group, const std::string& where) {
  const json* series = Member(group, "series");
  if (series == nullptr || series->is_null()) {
    return "";
  }
  if (!series->is_object()) {
    return Format("{}series is {}, not an object", where, KindOf(*series));
  }
  // The tests are plain function pointers, which works because these lambdas capture nothing.
  const struct {
    std::string_view key;
    std::string_view want;
    bool (*ok)(const json&);
  } lists[] = {
      {"time_s", "a number or null", NumberOrNull},
      {"frame_time_ms", "a number or null", NumberOrNull},
      {"display_interval_ms", "a number or null", NumberOrNull},
      {"lateness_ms", "a number or null", NumberOrNull},
      {"dropped", "true or false", [](const json& v) { return v.is_boolean(); }},
      {"vblanks_without_frame", "a whole number",
       [](const json& v) { return v.is_number_integer(); }},
  };
  std::optional<std::size_t> length;
  std::string_view first;
  for (const auto& list : lists) {
    const json* values = Member(*series, list.key);
    if (values == nullptr) {
      continue;
    }
    if (!values->is_array()) {
      return Format("{}series.{} is {}, not a list", where, list.key, KindOf(*values));
    }
    for (std::size_t i = 0; i < values->size(); ++i) {
      // A count of 2.0 is refused: is_number_integer looks at how the number was written, not at
      // its value.
      if (!list.ok((*values)[i])) {
        return Format("{}series.{}[{}] is {}, not {}", where, list.key, i, KindOf((*values)[i]),
                      list.want);
      }
    }
    // Each list is measured against the one accepted before it, which makes them all equal in the
    // end. If time_s has 100 entries and dropped, the next list present, has 99, the message names
    // both lists with their lengths.
    if (length && *length != values->size()) {
      return Format("{}series.{} has {} entries, series.{} {}: one a frame in each", where,
                    list.key, values->size(), first, *length);
    }
    length = values->size();
    first = list.key;
  }
  return "";
}

}  // namespace

// Returns the first mismatch as text, or an empty string when the summary can be used. Members it
// does not know are ignored. A missing source passes because the renderers have a fallback text
// for it, but groups must be there, even if empty.
std::string SummaryShapeError(const json& summary) {
  if (!summary.is_object()) {
    return Format("the document is {}, not an object", KindOf(summary));
  }
  if (std::string e = CheckMember(summary, "source", "", false, "a string",
                                  [](const json& v) { return v.is_string(); });
      !e.empty()) {
    return e;
  }
  const json* groups = Member(summary, "groups");
  if (groups == nullptr) {
    return "groups is missing";
  }
  if (!groups->is_array()) {
    return Format("groups is {}, not a list", KindOf(*groups));
  }
  for (std::size_t i = 0; i < groups->size(); ++i) {
    const json& g = (*groups)[i];
    const std::string where = Format("groups[{}].", i);
    // Comes before the member checks: Member finds nothing in a non-object, so the message would
    // otherwise complain of a missing application.
    if (!g.is_object()) {
      return Format("groups[{}] is {}, not an object", i, KindOf(g));
    }
    const auto text = [](const json& v) { return v.is_string(); };
    const auto number = [](const json& v) { return v.is_number(); };
    // The whole list is built before the loop starts, so every check runs and the order of the
    // list decides which message is returned. The checks must therefore cope with a group that has
    // already failed an earlier one.
    for (std::string e : {
             CheckMember(g, "application", where, true, "a string", text),
             CheckMember(g, "swap_chain", where, false, "a string or null",
                         [](const json& v) { return v.is_string() || v.is_null(); }),
             CheckMember(g, "process_id", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "frames", where, true, "a number", number),
             CheckMember(g, "dropped", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "average_fps", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "low_1pct_fps", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "low_0_1pct_fps", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "p1_fps", where, false, "a number or null", NumberOrNull),
             CheckQuantiles(g, "frame_time_ms", where, {"p50", "p95", "p99", "max"}),
             CheckQuantiles(g, "display_interval_ms", where, {"p50", "p99", "max"}),
             CheckQuantiles(g, "lateness_ms", where, {"p50", "p99", "max"}),
             CheckSeries(g, where),
         }) {
      if (!e.empty()) {
        return e;
      }
    }
  }
  return "";
}

// Gives a parsed summary of the expected shape, or an error that names the file and tells whether
// opening, reading, parsing or the shape was at fault.
Result<json> ReadSummaryFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return MakeError(kRunnerErrorKind, Format("cannot read the summary '{}'", path));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    return MakeError(kRunnerErrorKind, Format("reading the summary '{}' failed", path));
  }
  json summary;
  try {
    // An empty file arrives here as empty text and is refused as not being JSON. The parser
    // reports faults by throwing, which is turned into a returned error like the others.
    summary = json::parse(text.str());
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag.
    if (const auto tag_end = what.find("] "); what.starts_with("[json.") && tag_end != what.npos) {
      what.erase(0, tag_end + 2);
    }
    return MakeError(kRunnerErrorKind, Format("'{}' is not JSON: {}", path, what));
  }
  // Valid JSON may still be some other document, so the shape is checked before the caller sees
  // it.
  if (const std::string shape = SummaryShapeError(summary); !shape.empty()) {
    return MakeError(kRunnerErrorKind, Format("'{}' is not a vekhost summary: {}", path, shape));
  }
  return summary;
}

}  // namespace vek::vekhost
