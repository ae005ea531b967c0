/*
 * Prepares the zoomable frame-time chart: the scripts that the page inlines, with their hashes,
 * and a compact data block for each group. LoadPageScripts comes first, and ScriptElements writes
 * its result. InteractiveChart turns frame times into codes, packs them, and records exact times
 * only where the sum of the decoded values drifts; it draws on a byte budget shared between calls.
 * The coding, the packing and the summing are mirrored by the page's script, so they must change
 * together.
 */
#include "tools/vekhost/report/interactive.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "host/format.h"
#include "tools/vekhost/shared/text.h"

#if VEK_REPORT_HAS_NETTLE
#include <nettle/base64.h>
#include <nettle/sha2.h>
#endif

namespace vek::vekhost::report {

// The page's own script, interactive_script.js, as the build embeds it.
extern const std::string_view kInteractiveScript;

namespace {

// Codes 1 to 4095 cover this range and 0 means no frame time, which leaves 4094 steps between the
// ends.
constexpr double kLowestMs = 0.01;
constexpr double kHighestMs = 10000.0;
constexpr unsigned kHighestCode = 4095;
// The step between codes, as the script has it: (ln 10000 - ln 0.01) / 4094.
const double kStep = (std::log(kHighestMs) - std::log(kLowestMs)) / (kHighestCode - 1);

#if VEK_REPORT_HAS_NETTLE
// An empty file counts as a failure, like one that cannot be opened.
std::string ReadText(const std::string& path, bool& ok) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  ok = static_cast<bool>(file) || file.eof();
  ok = ok && !text.str().empty();
  return text.str();
}

std::string Base64(std::string_view bytes) {
  // The raw length includes the padding but no terminating zero, so the string is exactly as long
  // as the text.
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return out;
}

std::string Sha256Source(std::string_view script) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, script.size(), reinterpret_cast<const std::uint8_t*>(script.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  // The form in which a Content-Security-Policy names a script: the base64 of the raw 32-byte
  // digest, not of its hex text.
  return "sha256-" + Base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}
#endif

}  // namespace

// Rounds to the nearest step on the logarithmic scale. 10 ms lies halfway between the ends, so its
// code is 1 + 4094 / 2 = 2048. Zero and negative times become 1 before a logarithm is taken, and
// the upper clamp comes before the cast, so infinity gives 4095.
unsigned FrameTimeCode(double ms) {
  if (std::isnan(ms)) {
    return 0;
  }
  if (!(ms > kLowestMs)) {
    return 1;
  }
  const double code = 1 + std::round((std::log(ms) - std::log(kLowestMs)) / kStep);
  return code >= kHighestCode ? kHighestCode : static_cast<unsigned>(code);
}

double FrameTimeOfCode(unsigned code) {
  // Code 0 must be caught first: code - 1 is unsigned and would wrap around.
  return code == 0 ? NAN : std::exp(std::log(kLowestMs) + (code - 1) * kStep);
}

PageScripts LoadPageScripts(const std::string& dygraphs_path) {
  PageScripts s;
#if VEK_REPORT_HAS_NETTLE
  bool ok = false;
  s.dygraphs_js = ReadText(dygraphs_path, ok);
  if (!ok) {
    s.why_missing = Format(
        "dygraphs is not installed ({} cannot be read; Debian's libjs-dygraphs "
        "installs it)",
        dygraphs_path);
    s.dygraphs_js.clear();
    return s;
  }
  // The source map is not in the page: a browser's tools would try to fetch it.
  if (const auto map = s.dygraphs_js.rfind("//# sourceMappingURL="); map != std::string::npos) {
    // Cuts to the end of the text, and has to happen before the hashing below.
    s.dygraphs_js.erase(map);
  }
  // The HTML parser would end the element at that text, even inside a string of the script.
  if (s.dygraphs_js.find("</script") != std::string::npos) {
    s.why_missing = Format("{} holds '</script', which cannot be inlined", dygraphs_path);
    s.dygraphs_js.clear();
    return s;
  }
  // For a path without a slash, rfind gives npos, npos + 1 is 0, and the bare file name remains.
  const std::string css_path =
      dygraphs_path.substr(0, dygraphs_path.rfind('/') + 1) + "dygraph.css";
  s.dygraphs_css = ReadText(css_path, ok);
  // Missing style is not a failure: why_missing stays empty and the chart is still offered.
  if (!ok || s.dygraphs_css.find("</style") != std::string::npos) {
    s.dygraphs_css.clear();
  }
  // Each hash must cover exactly the characters between the tags, so ScriptElements adds not even
  // a line break there; a browser refuses a script that differs.
  s.hashes = {Sha256Source(s.dygraphs_js), Sha256Source(kInteractiveScript)};
#else
  (void)dygraphs_path;
  s.why_missing = "this build has no SHA-256 for the page's script policy (nettle)";
#endif
  return s;
}

std::string ScriptElements(const PageScripts& scripts) {
  if (!scripts.ok()) {
    return "";
  }
  return Format("<script>{}</script>\n<script>{}</script>\n", scripts.dygraphs_js,
                kInteractiveScript);
}

std::string InteractiveChart(std::string_view id, const Series& s, std::size_t& budget_bytes,
                             bool forward) {
  const auto note = [&](std::string_view why) {
    return Format(R"(<p class="note" id="{}-zoom-note">No zoomable chart for this group: {}.</p>)",
                  id, why) +
           "\n";
  };
  if (s.decimated()) {
    return note("the summary holds a decimated series");
  }
  const FrameColumns& f = s.frames();
  const std::size_t n = f.time_s.size();
  if (n == 0) {
    return "";
  }
  // The times are written as JSON numbers, which have no form for NaN or infinity.
  if (!std::all_of(f.time_s.begin(), f.time_s.end(), [](double t) { return std::isfinite(t); })) {
    return note("some of its frames have no time");
  }
  // Codes two to three bytes; the running sum of the decoded frame times as the time, an exact
  // time where it would stray.
  std::string packed((n + 1) / 2 * 3, '\0');
  std::string anchors;
  std::size_t anchor_count = 0;
  double now = 0;
  unsigned previous = 0;  // the code of the frame before
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned code = FrameTimeCode(i < f.frame_time_ms.size() ? f.frame_time_ms[i] : NAN);
    // The frame time that leads up to this frame's time.
    const unsigned leading = forward ? previous : code;
    previous = code;
    const std::size_t k = i / 2 * 3;
    if (i % 2 == 0) {
      packed[k] = static_cast<char>(code & 0xFF);
      packed[k + 1] = static_cast<char>(code >> 8);
    } else {
      // Two codes share the middle byte: hex ABC and 123 become BC 3A 12. With an odd number of
      // frames the last half stays zero.
      packed[k + 1] =
          static_cast<char>(static_cast<unsigned char>(packed[k + 1]) | ((code & 0xF) << 4));
      packed[k + 2] = static_cast<char>(code >> 4);
    }
    // Sums the decoded, rounded frame times, as the page does, so that the drift measured here is
    // the drift the page would have.
    const double next = now + FrameTimeOfCode(leading) / 1000;
    if (i == 0 || leading == 0 || !(std::fabs(next - f.time_s[i]) * 1000 <= kTimeSlackMs)) {
      anchors += Format("{}{},{}", anchors.empty() ? "" : ",", i, f.time_s[i]);
      ++anchor_count;
      now = f.time_s[i];
    } else {
      now = next;
    }
  }
  // The first frame always has an anchor; without the + 1 a group of fewer than four frames would
  // be refused for that alone. 100 frames may have 26.
  if (anchor_count > n / 4 + 1) {
    return note(
        "its times do not follow its frame times (a frame time that is not the interval "
        "between presents)");
  }
#if VEK_REPORT_HAS_NETTLE
  const std::string codes = Base64(packed);
#else
  const std::string codes;
#endif
  const std::size_t bytes = codes.size() + anchors.size();
  // A refused group leaves the budget as it was, so a smaller one later can still fit. A million
  // frames take 2,000,000 bytes of codes, before their anchors.
  if (bytes > budget_bytes) {
    return note(
        Format("the page holds the frames of at most {} MB; use analyze's --from and --to "
               "for a closer look",
               kFramesBudgetBytes / 1000000.0));
  }
  budget_bytes -= bytes;
  return Format(
      "<figure class=\"zoom\"><figcaption>Frame time, zoomable: drag across to zoom into a time "
      "range, double-click to zoom out; every frame shows once a few thousand are in view"
      "</figcaption>\n<div class=\"dygraph\" id=\"{0}-zoom\"></div>\n"
      "<script type=\"application/json\" class=\"frames\" data-chart=\"{0}-zoom\">"
      "{{\"frames\":{1},\"codes\":\"{2}\",\"anchors\":[{3}]{4}}}</script></figure>\n",
      EscapeHtml(id), n, codes, anchors, forward ? ",\"forward\":true" : "");
}

}  // namespace vek::vekhost::report
