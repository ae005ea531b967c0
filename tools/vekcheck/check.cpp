#include "tools/vekcheck/check.h"

namespace vek::vekcheck {

bool CheckContext::Expect(bool ok, std::string_view what) {
  if (!ok) failures_.emplace_back(what);
  return ok;
}

void CheckContext::Require(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

void CheckContext::Fail(std::string_view what) {
  failures_.emplace_back(what);
  throw CheckEnded{};
}

void CheckContext::Skip(std::string_view why) {
  skip_reason_ = std::string(why);
  throw CheckEnded{.skipped = true};
}

void CheckContext::Note(std::string_view line) { notes_.emplace_back(line); }

const std::vector<Check>& AllChecks() {
  static const std::vector<Check> checks = [] {
    std::vector<Check> all;
    AddExportChecks(all);
    AddLifecycleChecks(all);
    AddSettingsChecks(all);
    AddNullGraphicsChecks(all);
    AddAllocationChecks(all);
    AddUnloadChecks(all);
    AddPacingChecks(all);
    AddThreadChecks(all);
    AddRandomChecks(all);
    return all;
  }();
  return checks;
}

}  // namespace vek::vekcheck
