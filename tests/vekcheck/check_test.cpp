// How a check's end is told: an exception out of a call into the module is named as that call's,
// the check's own exception as the check's, and only a failed expectation is not an error; and
// which loaded file a crash report names.
#include "tools/vekcheck/check.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/vekcheck/crash_report.h"
#include "tools/vekcheck/runner.h"

namespace vek::vekcheck {
namespace {

TEST(CheckEnd, NamesWhereAnExceptionCameFrom) {
  const struct {
    const char* what;
    void (*run)(CheckContext&);
    const char* failure;
    bool error;
  } cases[] = {
      {"out of a call",
       [](CheckContext& ctx) {
         const Step outer(ctx, "IModule::Start()");
         const Step inner(ctx, "VekCreateInterface(\"x\", 1)");
         throw std::out_of_range("no x");
       },
       "VekCreateInterface(\"x\", 1) let a C++ exception out: std::out_of_range: no x", true},
      {"the check's own",
       [](CheckContext& ctx) {
         { const Step call(ctx, "IModule::Stop()"); }
         throw std::runtime_error("vekcheck's fault");
       },
       "the check threw std::runtime_error: vekcheck's fault", true},
      {"the check's own, after it caught the module's",
       [](CheckContext& ctx) {
         try {
           const Step call(ctx, "IModule::Attach(host)");
           throw std::logic_error("caught");
         } catch (const std::logic_error&) {
         }
         { const Step call(ctx, "IModule::Detach()"); }
         throw std::runtime_error("later");
       },
       "the check threw std::runtime_error: later", true},
      {"not a std::exception", [](CheckContext&) { throw 7; }, "the check threw int", true},
      {"a failed expectation",
       [](CheckContext& ctx) {
         const Step call(ctx, "VekBuildIdentity()");
         ctx.Require(false, "no identity");
       },
       "no identity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Check check{.name = "test.case", .what = c.what, .run = c.run};
    std::ostringstream echo;
    const CheckResult result = RunInProcess(check, "module", 1, 1, &echo);
    EXPECT_EQ(result.status, Status::kFailed);
    EXPECT_EQ(result.error, c.error);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0], c.failure);
    // Each step's start and return went out as they came, and the failure with them.
    const std::string lines = echo.str();
    EXPECT_NE(lines.find(std::string(kFailLine) + c.failure + "\n"), std::string::npos) << lines;
  }
}

TEST(CheckEnd, EchoesEveryStepWithItsReturn) {
  const Check check{.name = "test.steps", .what = "steps", .run = [](CheckContext& ctx) {
                      const Step outer(ctx, "a");
                      { const Step inner(ctx, "b"); }
                      ctx.Note("seen");
                    }};
  std::ostringstream echo;
  const CheckResult result = RunInProcess(check, "module", 1, 1, &echo);
  EXPECT_EQ(result.status, Status::kPassed);
  EXPECT_EQ(echo.str(), std::string(kStepLine) + "a\n" + std::string(kStepLine) + "b\n" +
                            std::string(kStepEndLine) + "\n" + std::string(kNoteLine) + "seen\n" +
                            std::string(kStepEndLine) + "\n");
}

}  // namespace
}  // namespace vek::vekcheck

namespace vek::vekcheck::detail {
namespace {

// A fault is named by the range that holds it, its first byte included and its end not; of two
// ranges at one place (a file loaded again where another was), the later.
TEST(CrashReport, FindsTheRangeThatHoldsAnAddress) {
  KeepCodeRange(0x10000, 0x20000, "/lib/first.so");
  KeepCodeRange(0x30000, 0x38000, "C:\\mods\\second.dll");
  KeepCodeRange(0x10000, 0x18000, "/lib/again.so");
  const struct {
    std::uintptr_t address;
    const char* name;  // null: none
  } cases[] = {
      {0x10000, "again.so"}, {0x17FFF, "again.so"}, {0x18000, "first.so"},
      {0x1FFFF, "first.so"}, {0x20000, nullptr},    {0x0FFFF, nullptr},
      {0x30000, "second.dll"}, {0x37FFF, "second.dll"}, {0x38000, nullptr},
  };
  for (const auto& c : cases) {
    const CodeRange* const range = FindCodeRange(c.address);
    if (c.name == nullptr) {
      EXPECT_EQ(range, nullptr) << std::hex << c.address;
    } else {
      ASSERT_NE(range, nullptr) << std::hex << c.address;
      EXPECT_STREQ(range->name.data(), c.name) << std::hex << c.address;
    }
  }
}

}  // namespace
}  // namespace vek::vekcheck::detail
