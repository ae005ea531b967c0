/*
 * Turns one run into CSV text: a header line, then one line per row that MatchFrames yields, all
 * built in memory and returned as a string. Small helpers quote text and turn nanoseconds into
 * milliseconds, writing NA where a value is absent.
 */
#include "tools/vekhost/run/csv_writer.h"

#include <optional>

#include "host/format.h"
#include "tools/vekhost/run/frames.h"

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
    // A quote inside the field is doubled, so a"b becomes "a""b".
    if (c == '"') {
      out += '"';
    }
  }
  out += '"';
  return out;
}

std::string Ms(const std::optional<double>& ms) {
  return ms ? Format("{:.4f}", *ms) : std::string("NA");
}

// A real host driver's measure of the present, or NA (no such present, not measured: -1).
std::string HostMs(const PresentRecord* present, std::int64_t PresentRecord::*measure) {
  // The null test must come first, as it guards the member access. Zero counts as measured: 0
  // gives 0.0000, 1500000 gives 1.5000.
  if (present == nullptr || present->*measure < 0) return "NA";
  return Format("{:.4f}", static_cast<double>(present->*measure) / kNsPerMs);
}

}  // namespace

std::string MakePresentCsv(const RunRecord& run) {
  std::string out = kCsvHeader;
  out += '\n';
  const std::string application = CsvText(run.application);
  const std::string driver = CsvText(run.runtime);
  for (const RunFrame& row : MatchFrames(run)) {
    const FrameRecord& f = *row.frame;
    const PresentRecord* shown = row.display;
    // Three appends build one row, so the first two end in a comma and only the last in a newline.
    // A dropped frame gets 0.0000 in both display columns, whatever its optionals hold.
    out += Format("{},{},{},Other,{},0,{},{:.7f},{:.4f},{},0,Other,0.0000,{},{},", application,
                  run.process_id, kRunSwapChain, run.vsync ? 1 : 0, row.dropped ? 1 : 0,
                  static_cast<double>(f.handover_ns - run.start_ns) / 1e9,
                  static_cast<double>(f.end_ns - f.handover_ns) / kNsPerMs,
                  Ms(row.between_presents_ms),
                  row.dropped ? std::string("0.0000") : Ms(row.until_displayed_ms),
                  row.dropped ? std::string("0.0000") : Ms(row.between_display_ms));
    // Without a display record the vblank index is NA, but the paced flag is 0.
    out += Format("{},{},{},{},{},{},", Ms(row.late_ms),
                  shown != nullptr ? Format("{}", shown->vblank_index) : std::string("NA"),
                  shown != nullptr && shown->paced ? 1 : 0, row.vblanks_without_frame,
                  row.cut_short ? 1 : 0, driver);
    out += Format("{},{},{}\n", HostMs(shown, &PresentRecord::acquire_ns),
                  HostMs(shown, &PresentRecord::queue_present_ns),
                  HostMs(shown, &PresentRecord::gpu_copy_ns));
  }
  return out;
}

}  // namespace vek::vekhost
