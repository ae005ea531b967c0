/*
 * Reads a summary file and decides whether its JSON has the shape that reports and comparisons
 * work from, naming the place of the first departure. ReadSummaryFile parses the text and passes
 * the document to SummaryShapeError, which runs the Check functions on each group and then
 * searches the whole document for numbers beyond the bound. The Check functions share one
 * convention: an empty string means nothing was found, other text is the finished message, which
 * callers pass up unchanged. Members that no check names are accepted, except for numbers that are
 * too large.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>

#include "host/format.h"
#include "tools/vekhost/report/report.h"
#include "tools/vekhost/report/summary_doc.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {

using namespace report;

namespace {

// The article is part of the text because messages read "... is a string, not a number". The
// default case covers the library's three number types (signed, unsigned, floating) and leaves "a
// value" for the rest.
std::string KindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return v.is_number() ? "a number" : "a value";
  }
}

// Checks `object[key]` with `ok`; `required` refuses a missing key.
template <class Ok>
std::string CheckMember(const json& object, std::string_view key, const std::string& where,
                        bool required, std::string_view want, Ok ok) {
  // Only an absent key counts as missing. A null goes to `ok` like another value, so an optional
  // "source" may be left out, while "source": null is refused as "source is null, not a string".
  // `where` is empty or ends in a dot, since the key follows it directly.
  const json* v = Member(object, key);
  if (v == nullptr) {
    return required ? Format("{}{} is missing", where, key) : "";
  }
  if (!ok(*v)) {
    return Format("{}{} is {}, not {}", where, key, KindOf(*v), want);
  }
  return "";
}

bool NumberOrNull(const json& v) { return v.is_number() || v.is_null(); }

std::string CheckQuantiles(const json& group, std::string_view key, const std::string& where,
                           std::initializer_list<std::string_view> fields) {
  // The object and its fields may each be missing or null. Only the listed fields are looked at,
  // so an extra one passes. "stutter" and "generated" use this too: it works for an object of
  // optional numbers, quantiles or not.
  const json* q = Member(group, key);
  if (q == nullptr || q->is_null()) {
    return "";
  }
  if (!q->is_object()) {
    return Format("{}{} is {}, not an object", where, key, KindOf(*q));
  }
  for (const std::string_view field : fields) {
    if (std::string e = CheckMember(*q, field, Format("{}{}.", where, key), false,
                                    "a number or null", NumberOrNull);
        !e.empty()) {
      return e;
    }
  }
  return "";
}

// Lists of `series` (at "where" + prefix), each entry `ok`, all of one length with the first list
// checked (`length`, named `first`).
struct ListCheck {
  std::string_view key;
  // Completes the message after "not", so it has to describe what `ok` accepts.
  std::string_view want;
  // A plain function pointer: a lambda given here cannot capture.
  bool (*ok)(const json&);
};

// `length` and `first` are read and updated, so a caller that passes the same pair to several
// calls has lists from different objects held to one length. An empty `length` means that no list
// has been seen yet.
std::string CheckLists(const json& series, const std::string& where, std::string_view prefix,
                       std::span<const ListCheck> lists, std::optional<std::size_t>& length,
                       std::string& first) {
  for (const auto& list : lists) {
    const json* values = Member(series, list.key);
    if (values == nullptr) {
      continue;
    }
    const std::string name = Format("{}{}", prefix, list.key);
    if (!values->is_array()) {
      return Format("{}series.{} is {}, not a list", where, name, KindOf(*values));
    }
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (!list.ok((*values)[i])) {
        return Format("{}series.{}[{}] is {}, not {}", where, name, i, KindOf((*values)[i]),
                      list.want);
      }
    }
    // With 100 entries in time_s and 99 in frames the message is "groups[0].series.frames has 99
    // entries, series.time_s 100: one a column in each". Entries are checked before the length, so
    // a wrong entry is reported first.
    if (length && *length != values->size()) {
      return Format("{}series.{} has {} entries, series.{} {}: one a column in each", where, name,
                    values->size(), first, *length);
    }
    // After the first list this stores the same length again, while `first` moves on to the list
    // just checked: a later mismatch is reported against the list before it.
    length = values->size();
    first = name;
  }
  return "";
}

// A series decimated into time columns (summary_json.h): column starts, counts, and per measure
// its minimum, maximum, median and band percentiles, one entry a column each.
std::string CheckDecimatedSeries(const json& series, const std::string& where) {
  // The test goes by how the number is stored: 3 passes, but 3.0 is held as a floating number and
  // does not.
  const auto whole = [](const json& v) { return v.is_number_integer(); };
  // Here a null time is refused, unlike in a per-frame series: each column has a start, whereas a
  // frame without a time can be left out when drawn.
  const ListCheck counts[] = {
      {"time_s", "a number", [](const json& v) { return v.is_number(); }},
      {"frames", "a whole number", whole},
      {"dropped", "a whole number", whole},
      {"vblanks_without_frame", "a whole number", whole},
  };
  std::optional<std::size_t> length;
  std::string first;
  if (std::string e = CheckLists(series, where, "", counts, length, first); !e.empty()) {
    return e;
  }
  const ListCheck envelope[] = {
      {"min", "a number or null", NumberOrNull},    {"max", "a number or null", NumberOrNull},
      {"median", "a number or null", NumberOrNull}, {"p5", "a number or null", NumberOrNull},
      {"p95", "a number or null", NumberOrNull},
  };
  // `length` and `first` carry over from the counts above, so each measure's lists must have as
  // many entries as there are columns.
  for (const std::string_view measure : {"frame_time_ms", "display_interval_ms", "lateness_ms"}) {
    const json* m = Member(series, measure);
    if (m == nullptr) {
      continue;
    }
    // A measure may be left out but not be null, unlike the objects that CheckQuantiles reads.
    if (!m->is_object()) {
      return Format("{}series.{} is {}, not an object", where, measure, KindOf(*m));
    }
    // The prefix makes the names read "series.frame_time_ms.p95".
    if (std::string e = CheckLists(*m, where, Format("{}.", measure), envelope, length, first);
        !e.empty()) {
      return e;
    }
  }
  return "";
}

// The distribution of a decimated group's frame times: a count, and ranks (whole numbers from 1 to
// the count, ascending) with a value each.
std::string CheckDistribution(const json& group, const std::string& where) {
  // Runs for each group, decimated or not: a distribution that is present must be well formed even
  // if the charts do not draw from it.
  const json* d = Member(group, "frame_time_distribution");
  if (d == nullptr || d->is_null()) {
    return "";
  }
  // Without a trailing dot, because the messages below go on with ".count", ".rank" or a colon.
  const std::string at = where + "frame_time_distribution";
  if (!d->is_object()) {
    return Format("{} is {}, not an object", at, KindOf(*d));
  }
  const json* count = Member(*d, "count");
  const json* ranks = Member(*d, "rank");
  const json* values = Member(*d, "ms");
  // A whole number of at least 0 (a parser reads one as unsigned, a document built in memory
  // may hold it signed).
  const auto whole = [](const json& v) {
    // The unsigned test comes first: a value above the signed range would turn negative in
    // get<std::int64_t>() and be refused.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  };
  if (count == nullptr || !whole(*count)) {
    return Format("{}.count is {}, not a whole number", at, count ? KindOf(*count) : "missing");
  }
  if (ranks == nullptr || !ranks->is_array() || values == nullptr || !values->is_array() ||
      ranks->size() != values->size()) {
    return Format("{}: rank and ms are not two lists of one length", at);
  }
  // Starting from 0 makes the "above the one before" test also enforce the lowest rank, 1. With
  // count 8, ranks 1, 4, 4 fail at rank[2].
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < ranks->size(); ++i) {
    const json& r = (*ranks)[i];
    // whole() has to stand first: get<> on a string or a list would throw, and the conversion to
    // unsigned is only meaningful for a number of at least 0.
    if (!whole(r) || r.get<std::uint64_t>() <= previous ||
        r.get<std::uint64_t>() > count->get<std::uint64_t>()) {
      return Format("{}.rank[{}] is not a rank above the one before and within the count", at, i);
    }
    previous = r.get<std::uint64_t>();
    // A null value is accepted here; the reader in series.cpp then leaves that rank out.
    if (!NumberOrNull((*values)[i])) {
      return Format("{}.ms[{}] is {}, not a number or null", at, i, KindOf((*values)[i]));
    }
  }
  return "";
}

// A missing or null series passes: the report then says that there are no curves to draw.
std::string CheckSeries(const json& group, const std::string& where) {
  const json* series = Member(group, "series");
  if (series == nullptr || series->is_null()) {
    return "";
  }
  if (!series->is_object()) {
    return Format("{}series is {}, not an object", where, KindOf(*series));
  }
  // The same test as in Series::FromGroup. The two must agree, or a series would be checked in one
  // form and read in the other. A flag that is not a boolean goes on to the per-frame checks, but
  // SummaryShapeError reports the flag itself first.
  if (const json* d = Member(group, "series_decimated");
      d != nullptr && d->is_boolean() && d->get<bool>()) {
    return CheckDecimatedSeries(*series, where);
  }
  // In this form "dropped" is true or false for a frame, where a decimated series has a whole
  // number for a column.
  const struct {
    std::string_view key;
    std::string_view want;
    bool (*ok)(const json&);
  } lists[] = {
      {"time_s", "a number or null", NumberOrNull},
      {"frame_time_ms", "a number or null", NumberOrNull},
      {"display_interval_ms", "a number or null", NumberOrNull},
      {"lateness_ms", "a number or null", NumberOrNull},
      {"dropped", "true or false", [](const json& v) { return v.is_boolean(); }},
      {"vblanks_without_frame", "a whole number",
       [](const json& v) { return v.is_number_integer(); }},
  };
  std::optional<std::size_t> length;
  // A view is enough here because the keys are literals; CheckLists builds its names and so needs
  // a string.
  std::string_view first;
  for (const auto& list : lists) {
    const json* values = Member(*series, list.key);
    if (values == nullptr) {
      continue;
    }
    if (!values->is_array()) {
      return Format("{}series.{} is {}, not a list", where, list.key, KindOf(*values));
    }
    for (std::size_t i = 0; i < values->size(); ++i) {
      if (!list.ok((*values)[i])) {
        return Format("{}series.{}[{}] is {}, not {}", where, list.key, i, KindOf((*values)[i]),
                      list.want);
      }
    }
    // Only lists that are present are compared, so a series may lack some columns, but those it
    // has must match frame for frame.
    if (length && *length != values->size()) {
      return Format("{}series.{} has {} entries, series.{} {}: one a frame in each", where,
                    list.key, values->size(), first, *length);
    }
    length = values->size();
    first = list.key;
  }
  return "";
}

// The first number in `v` beyond kLargestNumber: its path below `v` ("[0].frame_time_ms.p95")
// and the number; false when there is none.
bool FindTooLarge(const json& v, std::string& path, double& number) {
  // `number` is overwritten by each number visited and `path` is written only on the way back from
  // a find, so both mean something only when the result is true. The bound itself passes: 1e15 is
  // accepted, -2e15 is not.
  if (v.is_number()) {
    number = v.get<double>();
    return std::fabs(number) > kLargestNumber;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (FindTooLarge(v[i], path, number)) {
        // The path grows from the inside out, each level putting its own step in front: ".p95",
        // ".frame_time_ms.p95", "[0].frame_time_ms.p95". The caller must therefore start with an
        // empty path.
        path.insert(0, Format("[{}]", i));
        return true;
      }
    }
  } else if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (FindTooLarge(member, path, number)) {
        path.insert(0, "." + key);
        return true;
      }
    }
  }
  return false;
}

// A SAX reader that keeps nothing but the byte where the text stops being JSON: the parser's own
// message names no place for a number too large for a double (1e400).
struct ErrorPlace : nlohmann::json_sax<json> {
  std::size_t offset = 0;
  // This and the other value callbacks return true because false would stop the parser before it
  // reaches the place looked for.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Called by the parser where it fails; false ends the parse there, so `offset` keeps that place.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    offset = position;
    return false;
  }
};

// "line 3, column 14" of the byte at `offset` (counted from 1, as the parser counts).
std::string PlaceOf(std::string_view text, std::size_t offset) {
  // substr would shorten `before` by itself, but the column is computed from `offset` again and
  // would otherwise count bytes past the end.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line_start = before.rfind('\n');
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column =
      line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return Format("line {}, column {}", line + 1, column);
}

}  // namespace

// Kinds and lengths are checked for all groups before the size of the numbers, so a wrong kind in
// the last group is reported ahead of a number too large in the first. An empty list of groups is
// accepted.
std::string SummaryShapeError(const json& summary) {
  if (!summary.is_object()) {
    return Format("the document is {}, not an object", KindOf(summary));
  }
  if (std::string e = CheckMember(summary, "source", "", false, "a string",
                                  [](const json& v) { return v.is_string(); });
      !e.empty()) {
    return e;
  }
  const json* groups = Member(summary, "groups");
  if (groups == nullptr) {
    return "groups is missing";
  }
  if (!groups->is_array()) {
    return Format("groups is {}, not a list", KindOf(*groups));
  }
  for (std::size_t i = 0; i < groups->size(); ++i) {
    const json& g = (*groups)[i];
    const std::string where = Format("groups[{}].", i);
    // Without this test a group that is, say, a number would be reported as "groups[0].application
    // is missing", since Member finds nothing in a value that is not an object.
    if (!g.is_object()) {
      return Format("groups[{}] is {}, not an object", i, KindOf(g));
    }
    const auto text = [](const json& v) { return v.is_string(); };
    const auto number = [](const json& v) { return v.is_number(); };
    // The braced list is built in full before the loop starts: the checks all run even when the
    // first one fails, so each must cope with a group that another one refuses. The order of the
    // entries decides which message is returned.
    for (std::string e : {
             CheckMember(g, "application", where, true, "a string", text),
             CheckMember(g, "swap_chain", where, false, "a string or null",
                         [](const json& v) { return v.is_string() || v.is_null(); }),
             CheckMember(g, "process_id", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "frames", where, true, "a number", number),
             CheckMember(g, "dropped", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "average_fps", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "low_1pct_fps", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "low_0_1pct_fps", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "p1_fps", where, false, "a number or null", NumberOrNull),
             CheckQuantiles(g, "frame_time_ms", where, {"p50", "p95", "p99", "max"}),
             CheckQuantiles(g, "display_interval_ms", where, {"p50", "p99", "max"}),
             CheckQuantiles(g, "lateness_ms", where, {"p50", "p99", "max"}),
             CheckQuantiles(g, "frame_to_frame_ms", where, {"p50", "p95", "p99", "max"}),
             CheckQuantiles(g, "stutter", where, {"factor", "frames", "frame_share", "time_share"}),
             CheckQuantiles(g, "generated", where, {"frames", "displayed"}),
             CheckMember(g, "dropped_share", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "displayed_fps", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "displayed_low_1pct_fps", where, false, "a number or null",
                         NumberOrNull),
             CheckMember(g, "displayed_low_0_1pct_fps", where, false, "a number or null",
                         NumberOrNull),
             CheckMember(g, "series_decimated", where, false, "true or false",
                         [](const json& v) { return v.is_boolean(); }),
             CheckMember(g, "series_bucket_s", where, false, "a number or null", NumberOrNull),
             CheckMember(g, "frame_time_kind", where, false, "a string",
                         [](const json& v) { return v.is_string(); }),
             CheckSeries(g, where),
             CheckDistribution(g, where),
         }) {
      if (!e.empty()) {
        return e;
      }
    }
  }
  std::string path;
  double number = 0;
  // Searches the whole document, members without a check of their own included. A group with
  // "frames": 2e15 passes the checks above and is reported here as groups[0].frames.
  if (FindTooLarge(summary, path, number)) {
    // The document is known to be an object by now, so the path starts with a dot and not with a
    // bracket.
    path.erase(0, 1);  // the leading '.'
    return Format("{} is {:g}, beyond the {:g} a frame summary's numbers stay within", path, number,
                  kLargestNumber);
  }
  return "";
}

Result<json> ReadSummaryFile(const std::string& path) {
  // Binary mode keeps the file's bytes as they are, so the offsets behind the reported line and
  // column count the file's own bytes.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return MakeError(kRunnerErrorKind, Format("cannot read the summary '{}'", path));
  }
  std::ostringstream text;
  // An empty file leaves the text empty, which the parser then refuses as not being JSON.
  text << file.rdbuf();
  if (file.bad()) {
    return MakeError(kRunnerErrorKind, Format("reading the summary '{}' failed", path));
  }
  json summary;
  const std::string content = text.str();
  try {
    // parse_error derives from json::exception, so its handler has to come first; the general one
    // would otherwise catch syntax errors too and report them as a number out of range.
    summary = json::parse(content);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag.
    if (const auto tag_end = what.find("] "); what.starts_with("[json.") && tag_end != what.npos) {
      what.erase(0, tag_end + 2);
    }
    return MakeError(kRunnerErrorKind, Format("'{}' is not JSON: {}", path, what));
  } catch (const json::exception&) {
    // A number beyond a double (1e400), or a text the parser refuses otherwise.
    ErrorPlace place;
    // Parses the text a second time, only after this failure, because the exception carries no
    // position; `place` then holds the byte that PlaceOf turns into a line and column.
    json::sax_parse(content, &place);
    return MakeError(kRunnerErrorKind,
                     Format("'{}' is not JSON: at {}, a number beyond what a double holds", path,
                            PlaceOf(content, place.offset)));
  }
  // Valid JSON of another shape gets its own message. A document returned from here has passed the
  // checks, its numbers within kLargestNumber.
  if (const std::string shape = SummaryShapeError(summary); !shape.empty()) {
    return MakeError(kRunnerErrorKind, Format("'{}' is not a vekhost summary: {}", path, shape));
  }
  return summary;
}

}  // namespace vek::vekhost
