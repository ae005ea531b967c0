/*
 * Builds the HTML text that surrounds the report's sections, and the table cells inside them. A
 * page is PageStart, then the sections, then PageEnd, joined by the caller. Both ends take the
 * same scripts: the start lists their hashes in the content security policy and the end writes the
 * script elements, and a browser runs an inline script only if the policy admits it. The functions
 * keep no state between calls.
 */
#include "tools/vekhost/report/page.h"

#include "host/format.h"
#include "tools/vekhost/report/interactive.h"
#include "tools/vekhost/shared/text.h"

namespace vek::vekhost::report {
namespace {

// The classes here are the ones that Plot and the cells write, so a rename has to be made on both
// sides. A run's colour stands in four rules (.rN, rect.bar.rN, path.band.rN, path.spike.rN), and
// r0's also in .swatch.tail. The .rN rules set stroke for SVG shapes and background for the
// legend's HTML swatches. path.spike.alone must stay below the path.spike.rN rules: they are
// equally specific, so the later one wins on an element with both classes.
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
td[data-noise="within"] { color: #777; }
figure.chart { margin: 16px 0 24px; }
figcaption { font-weight: 600; margin-bottom: 4px; }
svg { width: 100%; height: auto; display: block; }
.grid line { stroke: #e8e8e8; stroke-width: 1; }
.grid rect.frame { fill: none; stroke: #999; }
.grid text { font-size: 11px; fill: #555; }
.grid text.axis { font-size: 12px; fill: #333; }
path.curve { fill: none; stroke-width: 1.2; stroke-linejoin: round; }
.r0, .swatch.r0 { stroke: #1f77b4; background: #1f77b4; }
rect.bar.r0 { fill: #1f77b4; stroke: none; }
.r1, .swatch.r1 { stroke: #ff7f0e; background: #ff7f0e; }
rect.bar.r1 { fill: #ff7f0e; stroke: none; }
.r2, .swatch.r2 { stroke: #2ca02c; background: #2ca02c; }
rect.bar.r2 { fill: #2ca02c; stroke: none; }
.r3, .swatch.r3 { stroke: #9467bd; background: #9467bd; }
rect.bar.r3 { fill: #9467bd; stroke: none; }
.r4, .swatch.r4 { stroke: #8c564b; background: #8c564b; }
rect.bar.r4 { fill: #8c564b; stroke: none; }
.r5, .swatch.r5 { stroke: #e377c2; background: #e377c2; }
rect.bar.r5 { fill: #e377c2; stroke: none; }
.r6, .swatch.r6 { stroke: #17becf; background: #17becf; }
rect.bar.r6 { fill: #17becf; stroke: none; }
.r7, .swatch.r7 { stroke: #bcbd22; background: #bcbd22; }
rect.bar.r7 { fill: #bcbd22; stroke: none; }
.r8, .swatch.r8 { stroke: #7f7f7f; background: #7f7f7f; }
rect.bar.r8 { fill: #7f7f7f; stroke: none; }
.r9, .swatch.r9 { stroke: #393b79; background: #393b79; }
rect.bar.r9 { fill: #393b79; stroke: none; }
line.reference { stroke: #aaa; stroke-width: 2; stroke-dasharray: 6 4; }
.swatch.reference { background: #aaa; }
line.vblank-miss { stroke: #e6a100; stroke-width: 1.5; stroke-opacity: 0.6; }
.swatch.vblank-miss { background: #e6a100; }
rect.rug.dropped, .swatch.dropped { fill: #d62728; background: #d62728; }
rect.rug.vblank-miss, .swatch.vblank-miss { fill: #e6a100; background: #e6a100; }
path.band { stroke-width: 0.8; stroke-opacity: 0.45; fill-opacity: 0.3; stroke-linejoin: round; }
path.band.r0 { fill: #1f77b4; } path.band.r1 { fill: #ff7f0e; } path.band.r2 { fill: #2ca02c; }
path.band.r3 { fill: #9467bd; } path.band.r4 { fill: #8c564b; } path.band.r5 { fill: #e377c2; }
path.band.r6 { fill: #17becf; } path.band.r7 { fill: #bcbd22; } path.band.r8 { fill: #7f7f7f; }
path.band.r9 { fill: #393b79; }
path.spike { stroke: #111; stroke-width: 0.8; }
path.spike.r0 { fill: #1f77b4; } path.spike.r1 { fill: #ff7f0e; } path.spike.r2 { fill: #2ca02c; }
path.spike.r3 { fill: #9467bd; } path.spike.r4 { fill: #8c564b; } path.spike.r5 { fill: #e377c2; }
path.spike.r6 { fill: #17becf; } path.spike.r7 { fill: #bcbd22; } path.spike.r8 { fill: #7f7f7f; }
path.spike.r9 { fill: #393b79; }
path.spike.alone { fill: #111; }
.swatch.spike { border: 1px solid #111; box-sizing: border-box; } .swatch.spike.alone { background: #111; }
rect.bar.tail { fill-opacity: 0.45; }
.swatch.tail { background: #1f77b4; opacity: 0.45; }
.swatch.note { display: none; }
figure.zoom { margin: 0 0 24px; }
div.dygraph { width: 960px; max-width: 100%; height: 300px; }
p.note { color: #555; }
@media print { figure.zoom { display: none; } }
ul.legend { list-style: none; padding: 0; margin: 4px 0; display: flex; flex-wrap: wrap; gap: 16px; }
.swatch { display: inline-block; width: 14px; height: 10px; margin-right: 6px; }
)";

}  // namespace

std::string PageStart(std::string_view title, const PageScripts* scripts) {
  // Left empty, this adds no script-src, and the policy's default-src 'none' then blocks every
  // script.
  std::string script_src;
  std::string extra_style;
  if (scripts != nullptr && scripts->ok()) {
    // The text continues the policy after its style-src part, hence the leading semicolon. Two
    // hashes h1 and h2 give "; script-src 'h1' 'h2'"; the policy syntax demands the single quotes.
    script_src = "; script-src";
    for (const std::string& hash : scripts->hashes) {
      script_src += Format(" '{}'", hash);
    }
    // Placed after kStyle in the same element, so the library's rules win over equally specific
    // ones of the page.
    extra_style = scripts->dygraphs_css;
  }
  // The styles go in as arguments, not as part of the format string, so their braces are not taken
  // for placeholders. They are not escaped, since a style element holds raw text; the title is.
  // 'unsafe-inline' is what lets the inline style element apply under default-src 'none'.
  return Format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'{}\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>{}</title>\n<style>{}{}</style>\n</head>\n<body>\n",
      script_src, EscapeHtml(title), kStyle, extra_style);
}

std::string PageEnd(const PageScripts* scripts) {
  // The scripts come last in the body, so the elements of the sections already exist when they
  // run. Without scripts only the closing tags are written.
  return (scripts != nullptr ? ScriptElements(*scripts) : std::string()) + "</body>\n</html>\n";
}

std::string ValueCell(std::optional<double> v, Unit unit, std::string_view key,
                      std::string_view run) {
  // A missing value gets the class "na", which the style greys, and the text "n/a". The class
  // literal begins with a space to part it from data-run. A present 16.7 ms gives a cell reading
  // "16.700".
  return Format(R"(<td data-key="{}" data-run="{}"{}>{}</td>)", key, run, v ? "" : R"( class="na")",
                FormatValue(v, unit));
}

}  // namespace vek::vekhost::report
