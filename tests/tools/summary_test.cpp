// The runner's arithmetic and file forms on small fixed runs: title frames matched with the
// driver's presents, the summary, the status line, and the CSV and trace made from a run.
#include "tools/vekhost/run/summary.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/vekhost/run/csv_writer.h"
#include "tools/vekhost/run/trace_writer.h"

namespace vek::vekhost {
namespace {

using ::testing::ContainsRegex;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 1'000 * kMs;  // the run's start on the steady clock

// Five title frames on a made-up 16 ms vblank: frame 3 replaced by frame 4 before a present,
// frame 4 shown 2 ms late after a vblank without a new frame, frame 5's present begun after the
// stop was asked for (1 ms early: the stop cut its wait short).
RunRecord FiveFrames() {
  RunRecord run;
  run.runtime = "null";
  run.process_id = 42;
  run.start_ns = kStart;
  run.stop_ns = kStart + 83 * kMs;
  run.has_driver = true;
  for (const auto& [index, at_ms] : {std::pair{1, 10}, {2, 26}, {3, 40}, {4, 42}, {5, 58}}) {
    const std::int64_t at = kStart + at_ms * kMs;
    run.frames.push_back(
        FrameRecord{static_cast<std::uint64_t>(index), at - 8 * kMs, at + kMs / 10, at});
  }
  run.replaced_frames = {3};
  auto present = [&](std::int64_t at_ms, std::int64_t target_ms, std::uint64_t vblank,
                     std::uint64_t frame) {
    run.presents.push_back(PresentRecord{kStart + at_ms * kMs, kStart + at_ms * kMs + kMs / 2,
                                         kStart + target_ms * kMs, vblank, true, frame});
  };
  present(21, 21, 1, 1);
  present(37, 37, 2, 2);
  present(71, 69, 4, 4);
  present(84, 85, 5, 5);
  return run;
}

TEST(SummaryTest, FramesDroppedLowsDisplayLatenessAndCutShort) {
  RunRecord run = FiveFrames();
  run.presentation_cpu_ns = 250 * kMs;
  run.presentation_wall_ns = 1000 * kMs;
  const Summary s = Summarize(run);
  EXPECT_EQ(s.presents, 4u);
  EXPECT_EQ(s.cut_short, 1u);
  EXPECT_EQ(s.frames.frames, 4u);  // frame 5 left out
  EXPECT_EQ(s.frames.dropped, 1u);
  // Frame times 16, 14 and 2 ms: the hand-overs' intervals, the dropped frame's included.
  EXPECT_EQ(s.frames.frame_time_ms.count, 3u);
  EXPECT_THAT(s.frames.frame_time_ms.p50, DoubleNear(14.0, 1e-9));
  EXPECT_THAT(s.frames.frame_time_ms.max, DoubleNear(16.0, 1e-9));
  EXPECT_THAT(*s.frames.average_fps, DoubleNear(3000.0 / 32.0, 1e-9));
  EXPECT_THAT(*s.frames.low_1pct_fps, DoubleNear(62.5, 1e-9));
  // Display intervals between the presents of frames 1, 2 and 4.
  EXPECT_EQ(s.frames.display_interval_ms.count, 2u);
  EXPECT_THAT(s.frames.display_interval_ms.p50, DoubleNear(16.0, 1e-9));
  EXPECT_THAT(s.frames.display_interval_ms.max, DoubleNear(34.0, 1e-9));
  ASSERT_TRUE(s.frames.lateness_ms.has_value());
  EXPECT_EQ(s.frames.lateness_ms->count, 3u);  // not the cut-short present's -1 ms
  EXPECT_THAT(s.frames.lateness_ms->p50, DoubleNear(0.0, 1e-9));
  EXPECT_THAT(s.frames.lateness_ms->max, DoubleNear(2.0, 1e-9));
  EXPECT_EQ(s.frames.vblanks_without_frame, 1u);
  ASSERT_TRUE(s.presentation_cpu_percent.has_value());
  EXPECT_DOUBLE_EQ(*s.presentation_cpu_percent, 25.0);
  ASSERT_EQ(s.series.size(), 4u);
  EXPECT_THAT(s.series.Frame(3).time_s, DoubleNear(0.042, 1e-12));
  EXPECT_TRUE(s.series.run);
  EXPECT_EQ(s.series.swap_chain, kRunSwapChain);

  const std::string table = FormatSummary(s);
  EXPECT_THAT(table, ContainsRegex("\n  frames +4\n  dropped +1\n"));
  EXPECT_THAT(table, ContainsRegex("vblanks without a new frame +1\n"));
  EXPECT_THAT(table, ContainsRegex("frames left out +1 \\(the stop cut its present short"));
  EXPECT_THAT(table, ContainsRegex("presentation thread CPU +25.0% of one core\n"));
}

// The CPU measurement comes from the presentation thread's first present: without one it says
// why there is none.
TEST(SummaryTest, NoPresentationThreadMeasurementSaysWhy) {
  RunRecord run;
  run.has_driver = true;
  EXPECT_THAT(FormatSummary(Summarize(run)),
              HasSubstr("n/a (not measured: the presentation thread never presented)"));
  // Without a driver nothing showed the title's frames: no rows, no numbers.
  run = FiveFrames();
  run.has_driver = false;
  run.presents.clear();
  run.replaced_frames.clear();
  EXPECT_EQ(MakePresentCsv(run), std::string(kCsvHeader) + "\n");
  const Summary s = Summarize(run);
  EXPECT_EQ(s.frames.frames, 0u);
  EXPECT_THAT(FormatSummary(s), HasSubstr("n/a (no graphics driver, so no presentation thread)"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(PresentCsvTest, OneRowPerTitleFrameInPresentMon1xLayout) {
  RunRecord run = FiveFrames();
  run.runtime = "odd,\"name\"";
  const std::string csv = MakePresentCsv(run);
  const std::string head = "vekhost,42,0x0000000000000000,Other,1,0,";
  // The simulated driver measures none of a real driver's columns.
  const std::string driver = ",\"odd,\"\"name\"\"\",NA,NA,NA";
  EXPECT_THAT(
      Lines(csv),
      ElementsAre(
          kCsvHeader,
          head + "0,0.0100000,0.1000,NA,0,Other,0.0000,11.0000,NA,0.0000,1,1,0,0" + driver,
          head + "0,0.0260000,0.1000,16.0000,0,Other,0.0000,11.0000,16.0000,0.0000,2,1,0,0" +
              driver,
          head + "1,0.0400000,0.1000,14.0000,0,Other,0.0000,0.0000,0.0000,NA,NA,0,0,0" + driver,
          head + "0,0.0420000,0.1000,2.0000,0,Other,0.0000,29.0000,34.0000,2.0000,4,1,1,0" + driver,
          head + "0,0.0580000,0.1000,16.0000,0,Other,0.0000,26.0000,13.0000,-1.0000,5,1,0,1" +
              driver));

  // Without vertical sync, SyncInterval 0; a frame still waiting at the stop is cut short too.
  run.vsync = false;
  run.presents.pop_back();
  const std::vector<std::string> lines = Lines(MakePresentCsv(run));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(lines[1], ::testing::StartsWith("vekhost,42,0x0000000000000000,Other,0,"));
  EXPECT_THAT(lines[5], ::testing::EndsWith(",0.0000,NA,NA,NA,NA,0,0,1" + driver));
}

// A real host driver's run: the display is when the frame was shown (here the present call's
// return, 3 ms into the present, or a device's display time), a present that sent nothing to the
// window drops its frame, and the driver's own numbers make a block of the summary.
TEST(PresentCsvTest, AHostDriversPresentsShowTheirFramesWhenTheyWereShown) {
  RunRecord run = FiveFrames();
  run.runtime = "vulkan";
  const struct {
    std::int64_t acquire_ms, queue_present_ms, gpu_copy_ms;
    bool shown;
    std::int64_t display_after_ms;  // after the present began; 0: its call's return
  } host[] = {{1, 2, 1, true, 0}, {1, 3, 2, true, 7}, {1, -1, -1, false, 0}, {2, 2, -1, true, 0}};
  for (std::size_t i = 0; i < std::size(host); ++i) {
    PresentRecord& p = run.presents[i];
    p.acquire_ns = host[i].acquire_ms * kMs;
    p.queue_present_ns = host[i].queue_present_ms * kMs;
    p.gpu_copy_ns = host[i].gpu_copy_ms * kMs;
    p.shown = host[i].shown;
    if (p.shown) {
      p.returned_ns = p.start_ns + (host[i].acquire_ms + host[i].queue_present_ms) * kMs;
      p.display_ns = host[i].display_after_ms != 0 ? p.start_ns + host[i].display_after_ms * kMs
                                                   : p.returned_ns;
    }
  }
  HostDriverRun& driver = run.host_driver.emplace();
  driver.name = "vulkan";
  driver.recreations = 1;
  driver.suboptimal = 1;
  driver.not_presented = {{"no image in time", 1}};
  driver.end_message = "the window's surface was lost (...)";
  driver.validation = true;
  driver.validation_warnings = 2;

  const std::vector<std::string> rows = Lines(MakePresentCsv(run));
  ASSERT_EQ(rows.size(), 6u);
  const std::string head = "vekhost,42,0x0000000000000000,Other,1,0,";
  // Frame 1 shown 3 ms into its present at 21 ms; frame 2 at 44 ms, the device's time.
  EXPECT_EQ(rows[1], head + "0,0.0100000,0.1000,NA,0,Other,0.0000,14.0000,NA,0.0000,1,1,0,0," +
                         "vulkan,1.0000,2.0000,1.0000");
  EXPECT_EQ(rows[2], head + "0,0.0260000,0.1000,16.0000,0,Other,0.0000,18.0000,20.0000,0.0000,2," +
                         "1,0,0,vulkan,1.0000,3.0000,2.0000");
  // Frame 4's present sent nothing: dropped like frame 3, which its present replaced.
  EXPECT_EQ(rows[4], head + "1,0.0420000,0.1000,2.0000,0,Other,0.0000,0.0000,0.0000,NA,NA,0,0,0," +
                         "vulkan,NA,NA,NA");

  const Summary s = Summarize(run);
  EXPECT_EQ(s.frames.dropped, 2u);
  ASSERT_TRUE(s.host_driver.has_value());
  EXPECT_EQ(s.host_driver->queued, 3u);
  EXPECT_EQ(s.host_driver->module_presents, 4u);
  EXPECT_THAT(s.host_driver->queue_present_ms.max, DoubleNear(3.0, 1e-9));
  // The first present that reached the swapchain (its set-up) stands apart from the quantiles.
  EXPECT_EQ(s.host_driver->queue_present_ms.count, 2u);
  EXPECT_EQ(s.host_driver->gpu_copy_ms.count, 1u);
  EXPECT_THAT(s.host_driver->first_queue_present_ms, DoubleNear(2.0, 1e-9));
  EXPECT_THAT(s.host_driver->first_gpu_copy_ms, DoubleNear(1.0, 1e-9));
  // Returns at 24, 41 and 88 ms.
  EXPECT_EQ(s.host_driver->return_interval_ms.count, 2u);
  EXPECT_THAT(s.host_driver->return_interval_ms.p50, DoubleNear(17.0, 1e-9));
  const std::string table = FormatSummary(s);
  EXPECT_THAT(table, ContainsRegex("presents reaching the swapchain +3 of 4 the module presented; "
                                   "not: 1 no image in time\n"));
  EXPECT_THAT(table, ContainsRegex("swapchain recreations +1 \\(1 suboptimal, 0 out of date\\)"));
  EXPECT_THAT(table, ContainsRegex("validation messages +2 \\(0 errors, 2 warnings\\)"));
  EXPECT_THAT(table, HasSubstr("from the present call's return"));
  EXPECT_THAT(table, HasSubstr("ended: the window's surface was lost (...)"));
  EXPECT_THAT(table, ContainsRegex("first present, ms +acquire 1.000, vkQueuePresentKHR 2.000, "
                                   "GPU 1.000 ms \\(left out above\\)\n"));
}

// The D3D12 driver's block: its own names for the calls, its resizes, the present count's rise
// and the readbacks in place of Vulkan's recreations, no validation layer, and what it said once.
TEST(PresentCsvTest, TheD3d12DriversBlockNamesItsCallsAndCounts) {
  RunRecord run = FiveFrames();
  run.runtime = "d3d12";
  for (PresentRecord& p : run.presents) {
    p.acquire_ns = kMs / 10;
    p.queue_present_ns = 2 * kMs;
    p.returned_ns = p.start_ns + 2 * kMs;
  }
  HostDriverRun& driver = run.host_driver.emplace();
  driver.name = "d3d12";
  driver.acquire_call = "frame-latency wait";
  driver.present_call = "IDXGISwapChain::Present";
  driver.has_validation = false;
  driver.display_times = true;
  driver.display_source = "the system's (GetFrameStatistics)";
  driver.notes = {"the window is occluded (DXGI_STATUS_OCCLUDED at present): ..."};
  DxgiRun& dxgi = driver.dxgi.emplace();
  dxgi.resizes = 1;
  dxgi.occluded = 2;
  dxgi.counted_presents = 4;
  dxgi.present_count_rise = 5;
  dxgi.uneven_rises = 1;
  dxgi.readback = true;
  dxgi.readbacks = 4;
  dxgi.readbacks_matching = 3;
  dxgi.first_mismatch_present = 2;
  driver.end_message = "the D3D12 device was removed (...)";

  const std::string table = FormatSummary(Summarize(run));
  EXPECT_THAT(table, ContainsRegex("frame-latency wait, ms +0.100 "));
  EXPECT_THAT(table, ContainsRegex("IDXGISwapChain::Present, ms +2.000 "));
  EXPECT_THAT(table, ContainsRegex("swapchain resizes +1; 2 presents occluded, 0 frame-latency "
                                   "waits out of time, 0 still drawing\n"));
  EXPECT_THAT(table, ContainsRegex("present count rise +5 over 4 presents the system took; 1 not "
                                   "by exactly 1\n"));
  EXPECT_THAT(table, ContainsRegex("back buffers read back +4, 3 showing the presented frame "
                                   "\\(first other at present 2\\)"));
  EXPECT_THAT(table, ContainsRegex("validation messages +n/a \\(this driver has no validation"));
  EXPECT_THAT(table, HasSubstr("display times                        the system's"));
  EXPECT_THAT(table, HasSubstr("said once                            the window is occluded"));
  EXPECT_THAT(table, HasSubstr("ended: the D3D12 device was removed (...)"));
  EXPECT_THAT(table, Not(HasSubstr("recreations")));
}

// The header names the columns PresentMon 1.x writes, in its order, before the runner's own.
TEST(PresentCsvTest, HeaderStartsWithPresentMon1xColumns) {
  EXPECT_THAT(std::string(kCsvHeader),
              ::testing::StartsWith(
                  "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,"
                  "Dropped,TimeInSeconds,msInPresentAPI,msBetweenPresents,AllowsTearing,"
                  "PresentMode,msUntilRenderComplete,msUntilDisplayed,msBetweenDisplayChange,"));
}

TEST(StatusLineTest, SaysWhatEachNumberIs) {
  const struct {
    const char* name;
    StatusNumbers numbers;
    std::string want;
  } cases[] = {
      {"timed, with a driver",
       {3.0, 7.0, 60.0, true, 58, 2},
       "[  3.0 s,   7.0 s left] module: 60 guest vblanks/s, driver: 58 presents/s, 2 dropped/s"},
      {"until stopped, no driver",
       {12.5, std::nullopt, 60.0, false, 0, 0},
       "[ 12.5 s, until stopped] module: 60 guest vblanks/s, no driver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusLine(c.numbers), c.want);
    EXPECT_LE(StatusLine(c.numbers).size(), 90u);
  }
}

TEST(TraceTest, EventsInMicrosecondsFromTheStartOnTheirTracks) {
  RunRecord run = FiveFrames();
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
