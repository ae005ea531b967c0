// The report files: JUnit XML, which CI dashboards read, and JSON.
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "host/format.h"
#include "tools/vekcheck/runner.h"

namespace vek::vekcheck {
namespace {

// The result fits both a quoted attribute and an element's body, as the two kinds of quote are
// escaped too. Bytes of 0x80 and above pass through unchanged. The cast to unsigned below is what
// ensures that: where char is signed, the byte 0xC3 would be -61, count as below 0x20 and turn
// into a question mark.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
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
        out += "&apos;";
        break;
      default:
        // XML 1.0 has no place for the other control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The break goes in front of a line, and only once there is text, so "a" and "b" give "a\nb" with
// no break at the end. Empty strings at the front leave no trace.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test because buffered text may reach the disk only now. A failed open, write
  // or close leaves the stream in a failed state, so the one test below covers all three.
  out.close();
  if (!out) {
    std::cerr << Format("vekcheck: cannot write {}\n", path);
    return false;
  }
  return true;
}

}  // namespace

bool WriteJUnit(const std::string& path, const std::vector<CheckResult>& results,
                std::uint64_t seed, double total_seconds) {
  // A failed expectation is a failure; a check that crashed, aborted, hung or let an exception
  // out is an error, as JUnit readers tell them apart.
  std::size_t failures = 0, errors = 0, skipped = 0;
  // Counted in a pass of its own, since the opening tags carry the totals. A result adds to at
  // most one counter; what is left of the total has passed.
  for (const CheckResult& r : results) {
    failures += r.status == Status::kFailed && !r.error ? 1 : 0;
    errors += r.status == Status::kFailed && r.error ? 1 : 0;
    skipped += r.status == Status::kSkipped ? 1 : 0;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += Format(
      "<testsuites name=\"vekcheck\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\" "
      "time=\"{:.3f}\">\n",
      results.size(), failures, errors, skipped, total_seconds);
  xml += Format(
      "  <testsuite name=\"vekcheck\" tests=\"{}\" failures=\"{}\" skipped=\"{}\" "
      "errors=\"{}\" time=\"{:.3f}\">\n",
      results.size(), failures, skipped, errors, total_seconds);
  xml += Format("    <properties><property name=\"seed\" value=\"{}\"/></properties>\n", seed);
  for (const CheckResult& r : results) {
    // "group.behaviour": the group is the class, the behaviour the case.
    const std::size_t point = r.name.find('.');
    // Split at the first dot only: "a.b.c" becomes class "vekcheck.a" and case "b.c". A name
    // without a dot goes whole into class "vekcheck.vekcheck".
    const std::string group = point == std::string::npos ? "vekcheck" : r.name.substr(0, point);
    std::string name = point == std::string::npos ? r.name : r.name.substr(point + 1);
    // The first round keeps the plain name, so it reads the same with and without --repeat; later
    // rounds need the suffix to stay distinct.
    if (r.repetition > 1) name += Format(" #{}", r.repetition);
    xml += Format("    <testcase classname=\"vekcheck.{}\" name=\"{}\" time=\"{:.3f}\">\n",
                  XmlEscape(group), XmlEscape(name), r.seconds);
    // Each round's own seed, which repeats that round alone.
    xml +=
        Format("      <properties><property name=\"seed\" value=\"{}\"/></properties>\n", r.seed);
    if (r.status == Status::kSkipped) {
      xml += Format("      <skipped message=\"{}\"/>\n", XmlEscape(r.skip_reason));
    } else if (r.status == Status::kFailed) {
      // The attribute carries the first failure alone, the body all of them with the notes and the
      // seed.
      const std::string first = r.failures.empty() ? "failed" : r.failures.front();
      std::string body = Joined(r.failures);
      if (!r.notes.empty()) body += "\n" + Joined(r.notes);
      body += Format("\nseed {}", r.seed);
      const char* const element = r.error ? "error" : "failure";
      xml += Format("      <{} message=\"{}\">{}</{}>\n", element, XmlEscape(first),
                    XmlEscape(body), element);
      // JudgeChild fills this in only when a child ended abnormally, so an ordinary failed
      // expectation has no such element.
      if (!r.output_tail.empty()) {
        xml += Format("      <system-out>{}</system-out>\n", XmlEscape(r.output_tail));
      }
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return WriteFile(path, xml);
}

bool WriteJson(const std::string& path, const Options& options, std::uint64_t seed,
               const std::string& build, const std::vector<CheckResult>& results,
               double total_seconds) {
  nlohmann::json checks = nlohmann::json::array();
  // All three keys are set beforehand so that a count of zero still appears in the summary. They
  // must match the words StatusName returns.
  std::map<std::string, std::size_t> counts{{"passed", 0}, {"failed", 0}, {"skipped", 0}};
  for (const CheckResult& r : results) {
    const std::string status(StatusName(r.status));
    ++counts[status];
    // A braced list made up of name and value pairs becomes a JSON object, here one for each
    // result. The seed in it is that of the result's round, while the report's own seed is the one
    // the run began with.
    checks.push_back({{"name", r.name},
                      {"status", status},
                      {"seconds", r.seconds},
                      {"repetition", r.repetition},
                      {"seed", r.seed},
                      {"failures", r.failures},
                      {"notes", r.notes},
                      {"skip_reason", r.skip_reason},
                      {"error", r.error},
                      {"output_tail", r.output_tail}});
  }
  const nlohmann::json report = {
      {"module", options.module_path},
      {"build", build},
      {"level", options.level},
      {"seed", seed},
      {"repeat", options.repeat},
      {"in_process", options.in_process},
      {"timeout_s", options.timeout_s},
      {"seconds", total_seconds},
      {"summary", counts},
      {"checks", checks},
  };
  // Invalid UTF-8 in a child's output is replaced rather than refused.
  return WriteFile(path,
                   report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace vek::vekcheck
