/*
 * Pairs the groups of each later run with those of the first, the baseline. Both sides are reduced
 * to keys of application, swap chain and frames; each run is then matched in two passes, by
 * application and swap chain first and by application alone after that. Whatever finds no partner
 * is reported as alone, so each group of each run ends up in the result once.
 */
#include "tools/vekhost/report/matching.h"

#include <algorithm>

#include "tools/vekhost/stats/group_filter.h"

namespace vek::vekhost::report {
namespace {

// Kept in the order of GroupsOf, so a key's index is also the group's index in its run.
struct Key {
  std::string application;  // as the --pair names give it: the first of a pair
  std::string swap_chain;   // SwapChainKey
  double frames = 0;
};

// The application's name, or the first name of a pair that holds it.
std::string Canonical(const std::string& name,
                      std::span<const std::pair<std::string, std::string>> names) {
  // The first pair that holds the name decides; its result is not looked up again in the others.
  for (const auto& [first, second] : names) {
    if (SameApplication(name, first) || SameApplication(name, second)) {
      return first;
    }
  }
  return name;
}

}  // namespace

GroupMatching MatchGroups(std::span<const json> runs,
                          std::span<const std::pair<std::string, std::string>> names) {
  GroupMatching out;
  if (runs.empty()) {
    return out;
  }
  std::vector<std::vector<Key>> keys(runs.size());
  for (std::size_t k = 0; k < runs.size(); ++k) {
    for (const json& g : GroupsOf(runs[k])) {
      keys[k].push_back(Key{Canonical(TextAt(g, "application"), names),
                            SwapChainKey(TextAt(g, "swap_chain")),
                            NumberAt(g, "frames").value_or(0)});
    }
  }
  const std::size_t base_count = keys[0].size();
  std::vector<MatchedGroup> sets(base_count);
  for (MatchedGroup& set : sets) {
    set.group.resize(runs.size());
    set.by_name.resize(runs.size());
  }
  for (std::size_t i = 0; i < base_count; ++i) {
    sets[i].group[0] = i;
  }
  // The baseline's groups, most frames first, for pairing by name.
  std::vector<std::size_t> by_frames(base_count);
  for (std::size_t i = 0; i < base_count; ++i) {
    by_frames[i] = i;
  }
  std::stable_sort(by_frames.begin(), by_frames.end(), [&](std::size_t a, std::size_t b) {
    return keys[0][a].frames > keys[0][b].frames;
  });
  for (std::size_t k = 1; k < runs.size(); ++k) {
    // Starts afresh for each run and lets a group be used by one baseline group only.
    std::vector<bool> taken(keys[k].size());
    const auto same_name = [&](std::size_t i, std::size_t j) {
      return SameApplication(keys[0][i].application, keys[k][j].application);
    };
    // This pass must finish for the whole baseline before the next begins, or a match by name
    // could take a group whose exact partner comes later.
    for (std::size_t i = 0; i < base_count; ++i) {
      for (std::size_t j = 0; j < keys[k].size(); ++j) {
        if (!taken[j] && same_name(i, j) && keys[0][i].swap_chain == keys[k][j].swap_chain) {
          sets[i].group[k] = j;
          taken[j] = true;
          break;
        }
      }
    }
    // The largest still unpaired baseline group chooses first and takes the largest free one. If A
    // has 900 and 300 frames of one application and B has 400 and 800 on other swap chains, 900
    // goes with 800 and 300 with 400. Between equals the earlier wins.
    for (const std::size_t i : by_frames) {
      if (sets[i].group[k]) {
        continue;
      }
      std::optional<std::size_t> best;
      for (std::size_t j = 0; j < keys[k].size(); ++j) {
        if (!taken[j] && same_name(i, j) && (!best || keys[k][j].frames > keys[k][*best].frames)) {
          best = j;
        }
      }
      if (best) {
        sets[i].group[k] = best;
        sets[i].by_name[k] = true;
        taken[*best] = true;
      }
    }
    for (std::size_t j = 0; j < keys[k].size(); ++j) {
      if (!taken[j]) {
        out.alone.emplace_back(k, j);
      }
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> base_alone;
  for (std::size_t i = 0; i < base_count; ++i) {
    // Entry 0 is the baseline itself and does not count as a match; with a single run the range is
    // empty and its groups are all alone.
    if (std::any_of(sets[i].group.begin() + 1, sets[i].group.end(),
                    [](const auto& g) { return g.has_value(); })) {
      out.matched.push_back(std::move(sets[i]));
    } else {
      base_alone.emplace_back(0, i);
    }
  }
  // Puts the baseline's groups ahead of those of the later runs, which were collected first.
  out.alone.insert(out.alone.begin(), base_alone.begin(), base_alone.end());
  return out;
}

}  // namespace vek::vekhost::report
