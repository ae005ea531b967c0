/*
 * Builds the comparison of several runs' summaries as one JSON document: the runs, the matched
 * groups with their metrics, and the groups found in one run alone. MatchGroups decides which
 * groups belong together; for each match the code collects one group per run and sets its metrics
 * against those of the first run, the baseline. The arrays inside a group follow the order of
 * `runs`, so index k means the same run in all of them, and null fills a place with nothing to
 * tell.
 */
#include <algorithm>
#include <cmath>

#include "tools/vekhost/report/comparison.h"
#include "tools/vekhost/report/matching.h"
#include "tools/vekhost/report/metrics.h"
#include "tools/vekhost/report/report.h"

namespace vek::vekhost {

using namespace report;

namespace {

// JSON has no NaN or infinity, so a value that is not finite becomes null, just as a missing one
// does.
json Optional(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}

json Identity(const json& group) {
  json out = json::object();
  for (const char* key : {"application", "process_id", "swap_chain"}) {
    if (const json* v = Member(group, key)) {
      out[key] = *v;
    }
  }
  return out;
}

}  // namespace

json ComparisonJson(std::span<const json> runs, std::span<const std::string> labels,
                    const ComparisonOptions& options) {
  json doc = json::object();
  json list = json::array();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    list.push_back({{"run", RunLetter(k)},
                    {"label", k < labels.size() ? labels[k] : RunLetter(k)},
                    {"source", TextAt(runs[k], "source", "unknown source")}});
  }
  doc["runs"] = std::move(list);
  const GroupMatching matching = MatchGroups(runs, options.same_application);
  json groups = json::array();
  for (const MatchedGroup& set : matching.matched) {
    std::vector<const json*> members;
    json identities = json::array();
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const json& of_run = GroupsOf(runs[k]);
      // A run without this group gets the index list.size(), one past the end, so that it still
      // takes its place in `members` and members[k] stays run k.
      members.push_back(&GroupAt(of_run, set.group[k].value_or(of_run.size())));
      if (!set.group[k]) {
        identities.push_back(nullptr);
        continue;
      }
      json identity = Identity(*members.back());
      if (k > 0) {
        identity["matched_by"] = set.by_name[k] ? "application" : "application and swap chain";
      }
      identities.push_back(std::move(identity));
    }
    json metrics = json::array();
    for (const Metric& m : Metrics()) {
      // A metric is listed once a single run has it; the runs without it show null.
      if (std::none_of(members.begin(), members.end(),
                       [&](const json* g) { return HasMetric(*g, m); })) {
        continue;
      }
      const auto base = MetricValue(*members[0], m);
      json values = json::array(), differences = json::array(), changes = json::array(),
           within = json::array();
      for (std::size_t k = 0; k < members.size(); ++k) {
        const auto v = MetricValue(*members[k], m);
        values.push_back(Optional(v));
        if (k == 0) {
          differences.push_back(nullptr);
          changes.push_back(nullptr);
          within.push_back(nullptr);
          continue;
        }
        differences.push_back(base && v ? Optional(*v - *base) : json(nullptr));
        // Dividing by the baseline's absolute value keeps the sign of the difference: from 16 to
        // 20 is +25, and from -2 to -1 is +50 rather than -50. A baseline of 0 has no relative
        // change and gives null.
        changes.push_back(base && v && *base != 0
                              ? Optional((*v - *base) / std::fabs(*base) * 100.0)
                              : json(nullptr));
        const auto w = WithinNoise(*members[0], *members[k], m);
        within.push_back(w ? json(*w) : json(nullptr));
      }
      metrics.push_back({{"key", MetricKey(m)},
                         {"label", MetricLabel(m, *members[0])},
                         {"values", std::move(values)},
                         {"differences", std::move(differences)},
                         {"changes", std::move(changes)},
                         {"within_noise", std::move(within)}});
    }
    groups.push_back({{"groups", std::move(identities)}, {"metrics", std::move(metrics)}});
  }
  doc["groups"] = std::move(groups);
  json alone = json::array();
  for (const auto& [k, g] : matching.alone) {
    json identity = Identity(GroupAt(GroupsOf(runs[k]), g));
    identity["run"] = RunLetter(k);
    alone.push_back(std::move(identity));
  }
  doc["only_in_one_run"] = std::move(alone);
  return doc;
}

}  // namespace vek::vekhost
