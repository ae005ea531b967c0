/*
 * Turns the presents of one run into CSV text, a header and one row each. Intervals and lateness
 * are worked out from nanosecond timestamps while the rows are written, and the application and
 * runtime names are escaped once, before the loop.
 */
#include "tools/vekhost/csv_writer.h"

#include "host/format.h"

namespace vek::vekhost {
namespace {

constexpr double kNsPerMs = 1'000'000.0;

// A text field, quoted when it holds a separator, a quote or a line break.
std::string CsvText(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "\"";
  for (char c : text) {
    out += c;
    // Doubling keeps a quote from ending the field: a"b is written as "a""b".
    if (c == '"') {
      out += '"';
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string MakePresentCsv(const RunRecord& run) {
  std::string out = kCsvHeader;
  out += '\n';
  const std::string application = CsvText(run.application);
  const std::string runtime = CsvText(run.runtime);
  for (std::size_t i = 0; i < run.presents.size(); ++i) {
    const PresentRecord& p = run.presents[i];
    const std::string between =
        i == 0 ? "NA"
               : Format("{:.4f}",
                        static_cast<double>(p.start_ns - run.presents[i - 1].start_ns) / kNsPerMs);
    const std::string late =
        p.target_ns == 0
            ? "NA"
            : Format("{:.4f}", static_cast<double>(p.start_ns - p.target_ns) / kNsPerMs);
    // The nine values follow the order of the names in kCsvHeader; a column added or moved in one
    // must change in the other.
    out += Format("{},{},{},{:.6f},{},{:.4f},{},{},{}\n", application, run.process_id, runtime,
                  static_cast<double>(p.start_ns - run.start_ns) / 1e9, between,
                  static_cast<double>(p.end_ns - p.start_ns) / kNsPerMs, late, p.vblank_index,
                  p.paced ? 1 : 0);
  }
  return out;
}

}  // namespace vek::vekhost
