#include "tools/vekhost/report/axis.h"

#include <algorithm>
#include <cmath>

namespace vek::vekhost::report {

double NiceStep(double raw) {
  if (!(raw > 0) || !std::isfinite(raw)) {
    return 1.0;
  }
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // A round step stays itself whatever the last bit of the library's pow (0.1 / pow(10, -1) may
  // be a hair above 1): a step within a billionth of 1, 2 or 5 times the magnitude is that one.
  const double f = raw / magnitude * (1 - 1e-9);
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * magnitude;
}

Axis MakeAxis(double lo, double hi, bool from_zero) {
  if (from_zero) {
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
  }
  if (!(hi > lo)) {
    const double pad = std::max(std::fabs(hi) * 0.1, 0.5);
    // With `from_zero`, values that are all 0 keep the foot at 0 and grow only upward: 0 to 0
    // becomes 0 to 0.5 with step 0.1.
    lo -= from_zero && lo == 0.0 ? 0.0 : pad;
    hi += pad;
  }
  Axis a;
  a.step = NiceStep((hi - lo) / 5.0);
  a.lo = std::floor(lo / a.step) * a.step;
  a.hi = std::ceil(hi / a.step) * a.step;
  if (!(a.hi > a.lo)) {
    a.hi = a.lo + a.step;
  }
  return a;
}

int TickDecimals(double step) {
  return std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
}

}  // namespace vek::vekhost::report
