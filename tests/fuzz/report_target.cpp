// The report's target: the input is a summary's JSON text (first byte even) or a capture's CSV
// text (odd), the rest of the bytes. A summary that `compare` accepts, or the summary of a capture
// that parses, is rendered as a report (and the summary as a comparison with itself); the page
// must be well-formed markup (every tag closed in order, every attribute quoted, no stray '<' or
// '>' in text) and every number of its tables must read as the summary's number. UBSan (the fuzz
// preset) stops at undefined arithmetic on the way.
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "tools/vekhost/captures/capture_reader.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/stats/summary_json.h"

namespace vek::fuzz {
namespace {

using nlohmann::json;

bool IsVoid(std::string_view tag) {
  for (const char* v : {"meta", "br"}) {  // SVG elements close themselves with "/>"
    if (tag == v) return true;
  }
  return false;
}

// Walks the page: tags open and close in order, attribute values are quoted and hold no markup,
// text holds no '<' or '>'. Script and style contents are the page's own and are skipped.
void CheckMarkup(std::string_view html) {
  std::vector<std::string> open;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    const std::string_view text =
        html.substr(i, lt == std::string_view::npos ? html.size() - i : lt - i);
    if (text.find('>') != std::string_view::npos) Mismatch("a '>' in text near byte {}", i);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt, 9) == "<!DOCTYPE") {
      i = html.find('>', lt) + 1;
      continue;
    }
    const bool closing = html.substr(lt, 2) == "</";
    std::size_t p = lt + (closing ? 2 : 1);
    const std::size_t name_start = p;
    while (p < html.size() && (std::isalnum(static_cast<unsigned char>(html[p])) || html[p] == '-'))
      ++p;
    const std::string name(html.substr(name_start, p - name_start));
    if (name.empty()) Mismatch("a '<' that starts no tag at byte {}", lt);
    // Attributes: name="value", values without '<', '>' or '"'.
    while (p < html.size() && html[p] != '>' && html[p] != '/') {
      if (html[p] == ' ') {
        ++p;
        continue;
      }
      const std::size_t eq = html.find('=', p);
      if (eq == std::string_view::npos || html[eq + 1] != '"')
        Mismatch("an unquoted attribute in <{}> at byte {}", name, p);
      const std::size_t end = html.find('"', eq + 2);
      if (end == std::string_view::npos) Mismatch("an attribute of <{}> never closes", name);
      const std::string_view value = html.substr(eq + 2, end - eq - 2);
      if (value.find_first_of("<>") != std::string_view::npos)
        Mismatch("markup in an attribute of <{}>", name);
      p = end + 1;
    }
    const bool self_closing = p < html.size() && html[p] == '/';
    const std::size_t gt = html.find('>', p);
    if (gt == std::string_view::npos) Mismatch("<{}> never ends", name);
    i = gt + 1;
    if (closing) {
      if (open.empty() || open.back() != name) {
        Mismatch("</{}> closes <{}>", name, open.empty() ? "nothing" : open.back());
      }
      open.pop_back();
    } else if (name == "script" || name == "style") {
      const std::size_t end = html.find("</" + name + ">", i);
      if (end == std::string_view::npos) Mismatch("<{}> never closes", name);
      i = end + name.size() + 3;
    } else if (!self_closing && !IsVoid(name)) {
      open.push_back(name);
    }
  }
  if (!open.empty()) Mismatch("<{}> is left open", open.back());
}

// The group's number at `key` ("frame_time_ms.p95"); none when missing or not a number.
std::optional<double> NumberOf(const json& group, std::string_view key) {
  const json* v = &group;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t dot = std::min(key.find('.', start), key.size());
    const std::string part(key.substr(start, dot - start));
    if (!v->is_object() || !v->contains(part)) return std::nullopt;
    v = &(*v)[part];
    start = dot + 1;
  }
  return v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}

// Each summary cell of a group's section against the group: "n/a" for none, otherwise within half
// a unit of the last digit shown.
void CheckTables(std::string_view html, const json& summary) {
  const json& groups = summary["groups"];
  for (std::size_t at = html.find("<section class=\"group\" id=\"group-");
       at != std::string_view::npos;
       at = html.find("<section class=\"group\" id=\"group-", at + 1)) {
    const std::size_t index =
        std::strtoul(std::string(html.substr(at + 33, 20)).c_str(), nullptr, 10);
    if (index >= groups.size()) Mismatch("a section for group {} of {}", index, groups.size());
    const std::size_t end = html.find("</section>", at);
    const std::string_view section = html.substr(at, end - at);
    for (std::size_t c = section.find("<td data-key=\""); c != std::string_view::npos;
         c = section.find("<td data-key=\"", c + 1)) {
      const std::size_t key_end = section.find('"', c + 14);
      const std::string key(section.substr(c + 14, key_end - c - 14));
      const std::size_t text_start = section.find('>', key_end) + 1;
      const std::string text(
          section.substr(text_start, section.find('<', text_start) - text_start));
      const std::optional<double> want = NumberOf(groups[index], key);
      if (!want) {
        if (text != "n/a") Mismatch("group {} {} shows {}, the summary has none", index, key, text);
        continue;
      }
      // A share shows as a percentage: "33.33%" is 0.3333.
      const bool percent = !text.empty() && text.back() == '%';
      const std::string digits = percent ? text.substr(0, text.size() - 1) : text;
      const std::size_t dot = digits.find('.');
      const int decimals =
          (dot == std::string::npos ? 0 : static_cast<int>(digits.size() - dot - 1)) +
          (percent ? 2 : 0);
      const double shown = std::strtod(digits.c_str(), nullptr) / (percent ? 100.0 : 1.0);
      const double slack = 0.5 * std::pow(10.0, -decimals) * 1.0001 + std::fabs(*want) * 1e-15;
      if (!(std::fabs(shown - *want) <= slack)) {
        Mismatch("group {} {} shows {}, the summary has {}", index, key, text, *want);
      }
    }
  }
}

void CheckPage(const std::string& html, const json& summary) {
  CheckMarkup(html);
  CheckTables(html, summary);
}

}  // namespace

void FuzzReport(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  vekhost::ReportOptions options;
  options.dygraphs_path = "/nonexistent/dygraph.min.js";  // the same page, without the library
  if (input[0] % 2 == 0) {
    json summary;
    try {
      summary = json::parse(text);
    } catch (const json::exception&) {
      return;  // not JSON: compare refuses it
    }
    if (!vekhost::SummaryShapeError(summary).empty()) return;  // compare refuses it too
    CheckPage(vekhost::RenderReport(summary, {}, options), summary);
    const json runs[] = {summary, summary};
    const std::string labels[] = {"a", "b"};
    CheckMarkup(vekhost::RenderComparison(runs, labels));
    return;
  }
  auto capture = vekhost::ParseCapture(text);
  if (!capture) return;
  const json summary = vekhost::SummaryJson("fuzz", capture->groups);
  CheckPage(vekhost::RenderReport(summary, capture->groups, options), summary);
}

}  // namespace vek::fuzz
