// Axis arithmetic: round steps and axes that start and end on a tick.
#pragma once

namespace vek::vekhost::report {

// 1, 2 or 5 times a power of ten, at least `raw` (or within a billionth below it: a round step
// is its own); 1 for a step that is not a positive number.
double NiceStep(double raw);

// An axis that starts and ends on a tick.
struct Axis {
  double lo = 0;
  double hi = 1;
  double step = 0.2;
};

// An axis over [lo, hi] (through 0 with `from_zero`), about five steps long.
Axis MakeAxis(double lo, double hi, bool from_zero);

// Decimals for tick labels `step` apart.
int TickDecimals(double step);

}  // namespace vek::vekhost::report
