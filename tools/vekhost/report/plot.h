// One SVG chart: a frame of axes, and the curves, bars and marks drawn into it in data
// coordinates. Every chart of the report is one Plot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vekhost/report/axis.h"

namespace vek::vekhost::report {

// The chart's size in SVG units, and the margins the tick labels and axis labels take.
inline constexpr double kWidth = 960;
inline constexpr double kHeight = 300;
inline constexpr double kLeft = 64;
inline constexpr double kRight = 16;
inline constexpr double kTop = 12;
inline constexpr double kBottom = 44;
// Tick labels along an axis at most; a longer axis labels every n-th tick.
inline constexpr std::size_t kMaxTicks = 12;

struct Point {
  double x;
  double y;
};

// A tick of an axis that is not evenly spaced (a logarithmic one): where it is in data
// coordinates, and its label.
struct Tick {
  double at;
  std::string label;
};

// The slowest frame of a time column drawn above the column's band.
struct Spike {
  double x;
  double y;  // the frame's value; above the axis, drawn at its top as an arrow head
};

struct LegendEntry {
  std::string css_class;  // the swatch's
  std::string text;       // raw
};

class Plot {
 public:
  Plot(Axis x, Axis y) : x_(x), y_(y) {}

  double Px(double x) const;
  double YTop() const { return y_.hi; }
  double Py(double y) const;

  // A curve through `points` in order, broken where a point is missing. `series` and `run` name
  // it for whoever reads the page.
  void Curve(std::string_view css_class, std::string_view series, std::string_view run,
             const std::vector<std::optional<Point>>& points);

  // One run of an envelope's band: a filled band between `lows` and `highs` (one a point, the
  // same x); a band of one point is a vertical line. A run's pieces, BandPiece after BandPiece, are
  // one path, written by EndBand.
  void BandPiece(const std::vector<Point>& lows, const std::vector<Point>& highs);
  void EndBand(std::string_view css_class, std::string_view series, std::string_view run);

  // A bar of a count per column in a strip along the plot's bottom (`row` 0 the lowest), its
  // height `count` of `most`; `title` (raw) shows on hover.
  void Rug(double x0, double x1, std::uint64_t count, std::uint64_t most, int row,
           std::string_view css_class, std::string_view title);

  // Spikes of one run as one mark each, drawn over everything else: a square at the value, or an
  // upward arrow head at the axis' top for a value beyond it. `title` (raw) shows on hover.
  void Spikes(std::string_view css_class, std::string_view series, std::string_view run,
              const std::vector<Spike>& spikes, std::string_view title);

  // Ticks in place of the evenly spaced ones of an axis (empty: those).
  void SetXTicks(std::vector<Tick> ticks) { x_ticks_ = std::move(ticks); }
  void SetYTicks(std::vector<Tick> ticks) { y_ticks_ = std::move(ticks); }

  // Attributes for the chart's <figure>, as written (` data-t0="1.5"`).
  void SetAttributes(std::string attributes) { attributes_ = std::move(attributes); }

  // A vertical line across the plot at `x`; `title` (raw) shows on hover.
  void VerticalMark(double x, std::string_view css_class, std::string_view title);

  void HorizontalLine(double y, std::string_view css_class);

  // A bar from 0 to `y` over [x0, x1]; `title` (raw) shows on hover.
  void Bar(double x0, double x1, double y, std::string_view css_class, std::string_view run,
           std::string_view title);

  // `name` (the chart kind), `id` (an element id), `title` and the axis labels are raw text.
  std::string Render(std::string_view name, std::string_view id, std::string_view title,
                     std::string_view x_label, std::string_view y_label,
                     const std::vector<LegendEntry>& legend) const;

 private:
  static double InnerWidth() { return kWidth - kLeft - kRight; }
  static double InnerHeight() { return kHeight - kTop - kBottom; }

  std::string Grid(std::string_view x_label, std::string_view y_label) const;

  Axis x_;
  Axis y_;
  std::string marks_;   // drawn first: reference lines, marks, bars
  std::string curves_;  // then the curves
  std::string over_;    // then the spikes
  std::vector<Tick> x_ticks_, y_ticks_;
  std::string attributes_;
  std::string band_;  // the pieces of the band being drawn
};

}  // namespace vek::vekhost::report
