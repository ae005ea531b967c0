/*
 * Turns data coordinates into SVG text and collects it until Render puts the chart together.
 * Drawing calls append to one of three strings: marks and bars, then curves and bands, then
 * spikes. SVG paints later elements over earlier ones, so the string decides what covers what, and
 * within one string the order of calls does. Both axes are fixed at construction, so the drawing
 * calls share one scale. A band is the one shape built over several calls, and EndBand must follow
 * its pieces.
 */
#include "tools/vekhost/report/plot.h"

#include <algorithm>
#include <cmath>

#include "host/format.h"
#include "tools/vekhost/shared/text.h"

namespace vek::vekhost::report {

// The plot area is 880 units wide from x = 64, so on an axis from 0 to 4 the value 2 lands at 504.
// Nothing is clamped, and hi must differ from lo.
double Plot::Px(double x) const { return kLeft + (x - x_.lo) / (x_.hi - x_.lo) * InnerWidth(); }

// Measured down from the top because SVG's y grows downward: y_.hi lands at 12 and y_.lo at 256.
double Plot::Py(double y) const { return kTop + (y_.hi - y) / (y_.hi - y_.lo) * InnerHeight(); }

void Plot::Curve(std::string_view css_class, std::string_view series, std::string_view run,
                 const std::vector<std::optional<Point>>& points) {
  std::string d;
  bool pen_down = false;
  for (const auto& p : points) {
    if (!p) {
      // The next point present starts a new subpath with M: points a, b, none, c give "M a L b M
      // c". A point alone between two gaps is only a move and draws nothing.
      pen_down = false;
      continue;
    }
    d +=
        Format("{}{}{:.2f},{:.2f}", d.empty() ? "" : " ", pen_down ? 'L' : 'M', Px(p->x), Py(p->y));
    pen_down = true;
  }
  curves_ += Format(R"(<path class="curve {}" data-series="{}" data-run="{}" d="{}"/>)", css_class,
                    series, run, d);
  curves_ += '\n';
}

// The outline runs along the highs from left to right, back along the lows, and is closed by Z.
// Empty or unequal lists add nothing. A single point encloses no area, so only the stroke of
// path.band makes it visible.
void Plot::BandPiece(const std::vector<Point>& lows, const std::vector<Point>& highs) {
  if (highs.empty() || lows.size() != highs.size()) {
    return;
  }
  bool first = true;
  for (const Point& p : highs) {
    band_ +=
        Format("{}{:.2f},{:.2f}", first ? (band_.empty() ? "M" : " M") : " L", Px(p.x), Py(p.y));
    first = false;
  }
  for (auto p = lows.rbegin(); p != lows.rend(); ++p) {
    band_ += Format(" L{:.2f},{:.2f}", Px(p->x), Py(p->y));
  }
  band_ += 'Z';
}

void Plot::EndBand(std::string_view css_class, std::string_view series, std::string_view run) {
  if (band_.empty()) {
    return;
  }
  curves_ += Format(R"(<path class="band {}" data-series="{}" data-run="{}" d="{}"/>)", css_class,
                    series, run, band_);
  curves_ += '\n';
  // Emptied for the next run, whose path would otherwise repeat these pieces.
  band_.clear();
}

void Plot::Rug(double x0, double x1, std::uint64_t count, std::uint64_t most, int row,
               std::string_view css_class, std::string_view title) {
  constexpr double kRowHeight = 12;
  // Each row is 12 units high and stacked upward. For 5 of 10 in row 1 the bottom is 244 and the
  // height 5, so the bar starts at y = 239.
  const double bottom = kTop + InnerHeight() - kRowHeight * row;
  const double share = most > 0 ? static_cast<double>(count) / static_cast<double>(most) : 0.0;
  // A full bar is 10 units, which leaves a gap of 2 to the row above; a small count still gets 2
  // units.
  const double height = std::max(2.0, (kRowHeight - 2) * share);
  marks_ += Format(
      R"(<rect class="rug {}" data-count="{}" x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}">)",
      css_class, count, Px(x0), bottom - height, std::max(Px(x1) - Px(x0), 1.0), height);
  marks_ += Format("<title>{}</title></rect>\n", EscapeHtml(title));
}

void Plot::Spikes(std::string_view css_class, std::string_view series, std::string_view run,
                  const std::vector<Spike>& spikes, std::string_view title) {
  if (spikes.empty()) {
    return;
  }
  std::string heads;
  for (const Spike& s : spikes) {
    const double x = Px(s.x);
    // The arrow head has its tip at the plot's top edge and its base, 7 wide, 6 units below. The
    // square is 6 by 6 and centred on the value, hence the shift by 3.
    heads += s.y > y_.hi
                 ? Format("{}M{:.2f},{:.2f}l3.5,6h-7z", heads.empty() ? "" : " ", x, kTop)
                 : Format("{}M{:.2f},{:.2f}h6v6h-6z", heads.empty() ? "" : " ", x - 3, Py(s.y) - 3);
  }
  over_ +=
      Format(R"(<path class="spike {}" data-series="{}" data-run="{}" data-count="{}" d="{}">)",
             css_class, series, run, spikes.size(), heads);
  over_ += Format("<title>{}</title></path>\n", EscapeHtml(title));
}

// The title is a child element, so the line needs a closing tag, unlike the one in HorizontalLine.
void Plot::VerticalMark(double x, std::string_view css_class, std::string_view title) {
  marks_ += Format(R"(<line class="{}" x1="{:.2f}" y1="{:.2f}" x2="{:.2f}" y2="{:.2f}">)",
                   css_class, Px(x), kTop, Px(x), kTop + InnerHeight());
  marks_ += Format("<title>{}</title></line>\n", EscapeHtml(title));
}

void Plot::HorizontalLine(double y, std::string_view css_class) {
  marks_ += Format(R"(<line class="{}" x1="{:.2f}" y1="{:.2f}" x2="{:.2f}" y2="{:.2f}"/>)",
                   css_class, kLeft, Py(y), kLeft + InnerWidth(), Py(y));
  marks_ += '\n';
}

void Plot::Bar(double x0, double x1, double y, std::string_view css_class, std::string_view run,
               std::string_view title) {
  const double top = Py(y);
  // A bar of one frame among thousands still shows.
  const double height = y > 0 ? std::max(Py(0) - top, 1.0) : 0.0;
  // The top edge is Py(0) - height rather than `top`, so a bar raised to the minimum still stands
  // on the zero line: 1 on an axis from 0 to 1000 is 0.24 units high and is drawn as 1.
  marks_ += Format(
      R"(<rect class="bar {}" data-run="{}" x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}">)",
      css_class, run, Px(x0), Py(0) - height, std::max(Px(x1) - Px(x0), 0.5), height);
  marks_ += Format("<title>{}</title></rect>\n", EscapeHtml(title));
}

// Only reads the collected strings, so it may be called again and gives the same chart for the
// same arguments.
std::string Plot::Render(std::string_view name, std::string_view id, std::string_view title,
                         std::string_view x_label, std::string_view y_label,
                         const std::vector<LegendEntry>& legend) const {
  std::string out =
      Format(R"(<figure class="chart" id="{}" data-chart="{}"{}><figcaption>{}</figcaption>)",
             EscapeHtml(id), name, attributes_, EscapeHtml(title));
  out += '\n';
  out += Format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {} {}" role="img" aria-label="{}">)",
      kWidth, kHeight, EscapeHtml(title));
  out += '\n';
  out += Grid(x_label, y_label);
  out += marks_;
  out += curves_;
  out += over_;
  out += "</svg>\n";
  if (!legend.empty()) {
    out += R"(<ul class="legend">)";
    for (const LegendEntry& e : legend) {
      out +=
          Format(R"(<li><span class="swatch {}"></span>{}</li>)", e.css_class, EscapeHtml(e.text));
    }
    out += "</ul>\n";
  }
  out += "</figure>\n";
  return out;
}

std::string Plot::Grid(std::string_view x_label, std::string_view y_label) const {
  std::string out = R"(<g class="grid">)";
  const auto ticks = [](const Axis& a) {
    // Bounded as a double before the cast: an axis of a huge span over a fine step has more
    // ticks than an integer holds.
    const double n = std::round((a.hi - a.lo) / a.step);
    constexpr double kMost = kMaxTicks * 10;
    // The result lies between 0 and 120. A negative count or NaN fails both comparisons and gives
    // 0.
    return n >= 0 && n <= kMost ? static_cast<std::size_t>(n) : n > kMost ? kMaxTicks * 10 : 0;
  };
  const auto even = [&](const Axis& a) {
    std::vector<Tick> list;
    const std::size_t n = ticks(a);
    // Keeps the labels to kMaxTicks at most: 11 steps give every = 1 and 12 labels, 24 steps give
    // every = 3 and 9 labels.
    const std::size_t every = n / kMaxTicks + 1;
    for (std::size_t i = 0; i <= n; i += every) {
      const double v = a.lo + static_cast<double>(i) * a.step;
      // The decimals follow the distance between labelled ticks, not the axis' single step.
      list.push_back({v, Format("{:.{}f}", v, TickDecimals(a.step * static_cast<double>(every)))});
    }
    return list;
  };
  // Ticks set by the caller are drawn as given, without thinning, so the caller has to limit their
  // number.
  for (const Tick& t : x_ticks_.empty() ? even(x_) : x_ticks_) {
    out += Format(R"(<line x1="{0:.2f}" y1="{1:.2f}" x2="{0:.2f}" y2="{2:.2f}"/>)", Px(t.at), kTop,
                  kTop + InnerHeight());
    out += Format(R"(<text class="tick" x="{:.2f}" y="{:.2f}" text-anchor="middle">{}</text>)",
                  Px(t.at), kTop + InnerHeight() + 16, EscapeHtml(t.label));
  }
  for (const Tick& t : y_ticks_.empty() ? even(y_) : y_ticks_) {
    out += Format(R"(<line x1="{:.2f}" y1="{:.2f}" x2="{:.2f}" y2="{:.2f}"/>)", kLeft, Py(t.at),
                  kLeft + InnerWidth(), Py(t.at));
    // SVG places text by its baseline; 4 units down brings the label level with its grid line.
    out += Format(R"(<text class="tick" x="{:.2f}" y="{:.2f}" text-anchor="end">{}</text>)",
                  kLeft - 6, Py(t.at) + 4, EscapeHtml(t.label));
  }
  out += Format(R"(<rect class="frame" x="{}" y="{}" width="{}" height="{}"/>)", kLeft, kTop,
                InnerWidth(), InnerHeight());
  out += Format(R"(<text class="axis" x="{:.2f}" y="{:.2f}" text-anchor="middle">{}</text>)",
                kLeft + InnerWidth() / 2, kHeight - 6, EscapeHtml(x_label));
  // The label turns about its own anchor, so it stays centred along the axis. The raw string needs
  // the delimiter x because the text itself contains a bracket followed by a quote, which would
  // end a plain one.
  out += Format(
      R"x(<text class="axis" x="14" y="{:.2f}" text-anchor="middle" transform="rotate(-90 14 {:.2f})">{}</text>)x",
      kTop + InnerHeight() / 2, kTop + InnerHeight() / 2, EscapeHtml(y_label));
  out += "</g>\n";
  return out;
}

}  // namespace vek::vekhost::report
