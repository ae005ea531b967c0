// The runner's arithmetic and file forms on small fixed runs: percentiles, the summary's
// intervals, lateness and skipped vblanks, and the CSV and trace made from a run.
#include "tools/vekhost/summary.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/vekhost/csv_writer.h"
#include "tools/vekhost/trace_writer.h"

namespace vek::vekhost {
namespace {

using ::testing::ContainsRegex;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 1'000 * kMs;  // the run's start on the steady clock

// Four presents: vblanks 1, 2, 3 and 5 (one skipped), the third 2 ms late, the last without a
// target.
RunRecord FourPresents() {
  RunRecord run;
  run.runtime = "null";
  run.process_id = 42;
  run.start_ns = kStart;
  const std::int64_t p = 16'666'667;
  auto present = [&](std::int64_t at, std::int64_t target, std::uint64_t vblank, bool paced) {
    run.presents.push_back(PresentRecord{at, at + kMs / 2, target, vblank, paced});
  };
  present(kStart + p + 5 * kMs, kStart + p + 5 * kMs, 1, true);
  present(kStart + 2 * p + 5 * kMs, kStart + 2 * p + 5 * kMs, 2, true);
  present(kStart + 3 * p + 7 * kMs, kStart + 3 * p + 5 * kMs, 3, true);
  present(kStart + 5 * p + 5 * kMs, 0, 5, false);
  return run;
}

TEST(SummaryTest, IntervalsLatenessSkippedVblanksAndCpu) {
  RunRecord run = FourPresents();
  run.presentation_cpu_ns = 250 * kMs;
  run.presentation_wall_ns = 1000 * kMs;
  const Summary s = Summarize(run);
  EXPECT_EQ(s.presents, 4u);
  EXPECT_EQ(s.frame_ms.count, 3u);
  EXPECT_THAT(s.frame_ms.p50, DoubleNear(18.667, 0.001));
  EXPECT_THAT(s.frame_ms.max, DoubleNear(31.333, 0.001));
  EXPECT_EQ(s.late_ms.count, 3u);  // the present without a target has no lateness
  EXPECT_EQ(s.late_ms.p50, 0.0);
  EXPECT_EQ(s.late_ms.max, 2.0);
  EXPECT_EQ(s.vblanks_without_frame, 1u);
  ASSERT_TRUE(s.presentation_cpu_percent.has_value());
  EXPECT_DOUBLE_EQ(*s.presentation_cpu_percent, 25.0);

  const std::string table = FormatSummary(s);
  EXPECT_THAT(table, ContainsRegex("vblanks without a new frame +1\n"));
  EXPECT_THAT(table, ContainsRegex("presentation thread CPU +25.0% of one core\n"));
}

TEST(SummaryTest, RunWithoutPresentsOrPresentationThread) {
  RunRecord run;
  run.presents.push_back(PresentRecord{kStart, kStart, 0, 9, false});
  const Summary s = Summarize(run);
  EXPECT_EQ(s.presents, 1u);
  EXPECT_EQ(s.frame_ms.count, 0u);
  EXPECT_EQ(s.vblanks_without_frame, 0u);
  EXPECT_FALSE(s.presentation_cpu_percent.has_value());
  EXPECT_THAT(FormatSummary(s), HasSubstr("n/a"));
}

TEST(PresentCsvTest, RowsPerPresentWithNaWhereNoValueExists) {
  RunRecord run = FourPresents();
  run.runtime = "odd,\"name\"";
  const std::string csv = MakePresentCsv(run);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < csv.size();) {
    const std::size_t end = csv.find('\n', at);
    lines.push_back(csv.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_THAT(
      lines,
      ElementsAre(kCsvHeader, "vekhost,42,\"odd,\"\"name\"\"\",0.021667,NA,0.5000,0.0000,1,1",
                  "vekhost,42,\"odd,\"\"name\"\"\",0.038333,16.6667,0.5000,0.0000,2,1",
                  "vekhost,42,\"odd,\"\"name\"\"\",0.057000,18.6667,0.5000,2.0000,3,1",
                  "vekhost,42,\"odd,\"\"name\"\"\",0.088333,31.3333,0.5000,NA,5,0"));
}

TEST(TraceTest, EventsInMicrosecondsFromTheStartOnTheirTracks) {
  RunRecord run = FourPresents();
  run.calls = {
      {DriverCall::kWaitForVblank, kStart - kMs, kStart, 1},  // before the start: left out
      {DriverCall::kWaitForVblank, kStart + 1500, kStart + 2 * kMs, 1},
      {DriverCall::kPresent, kStart + 3 * kMs, kStart + 3 * kMs + 250, 1},
  };
  run.vblanks = {kStart + 16 * kMs};
  run.frames = {{7, kStart + kMs, kStart + 9 * kMs}};
  const nlohmann::json trace = nlohmann::json::parse(MakeTrace(run));

  std::vector<std::string> seen;
  for (const auto& e : trace.at("traceEvents")) {
    if (e.at("ph") == "M") {
      continue;
    }
    const std::string name = e.at("name");
    if (name == "WaitForVblank") {
      EXPECT_EQ(e.at("ts"), 1.5);
      EXPECT_EQ(e.at("dur"), 1998.5);
      EXPECT_EQ(e.at("tid"), kPresentationTrackBase + 1);
    } else if (name == "Present") {
      EXPECT_EQ(e.at("ts"), 3000.0);
      EXPECT_EQ(e.at("dur"), 0.25);
    } else if (name == "vblank") {
      EXPECT_EQ(e.at("ph"), "i");
      EXPECT_EQ(e.at("ts"), 16000.0);
      EXPECT_EQ(e.at("tid"), kVblankTrackId);
    } else if (name == "frame") {
      EXPECT_EQ(e.at("dur"), 8000.0);
      EXPECT_EQ(e.at("tid"), kGuestTrackId);
      EXPECT_EQ(e.at("args").at("index"), 7);
    } else {
      EXPECT_EQ(e.at("ph"), "C");
    }
    seen.push_back(name);
  }
  EXPECT_THAT(seen, ElementsAre("vblank", "WaitForVblank", "Present", "frame", "frame interval",
                                "frame interval", "frame interval"));
}

}  // namespace
}  // namespace vek::vekhost
