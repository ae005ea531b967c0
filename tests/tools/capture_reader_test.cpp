// Reading PresentMon captures by column name: the three layouts, byte order mark and CRLF, NA,
// grouping by application, process and swap chain, rows the runner marked cut short, and errors
// that name the line and the column.
#include "tools/vekhost/captures/capture_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/vekhost/shared/error_kinds.h"

namespace vek::vekhost {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

std::string Crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One capture of two swap chains of one game in each layout: 3 frames of a.exe (the second
// dropped) and one frame of b.exe between them. Extra columns stand where PresentMon has them.
const std::string k1x =
    "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,"
    "TimeInSeconds,msInPresentAPI,msBetweenPresents,AllowsTearing,PresentMode,"
    "msUntilRenderComplete,msUntilDisplayed,msBetweenDisplayChange\n"
    "a.exe,10,0x00A0,DXGI,1,0,0,1.000,0.1,16.5,0,Hardware: Legacy Flip,0.1,16.0,16.7\n"
    "b.exe,20,0x00B0,DXGI,1,0,0,1.001,0.1,33.0,0,Hardware: Legacy Flip,0.1,16.0,33.3\n"
    "a.exe,10,0x00A0,DXGI,1,0,1,1.010,0.1,10.0,0,Hardware: Legacy Flip,0.1,0.0,0.0\n"
    "a.exe,10,0x00A0,DXGI,1,0,0,1.030,0.1,20.0,0,Hardware: Legacy Flip,0.1,8.0,33.4\n";
const std::string k2x =
    "Application,ProcessID,SwapChainAddress,PresentRuntime,FrameType,TimeInSeconds,"
    "MsBetweenPresents,MsBetweenDisplayChange,MsInPresentAPI,MsUntilDisplayed\n"
    "a.exe,10,0xA0,DXGI,Application,1.000,16.5,16.7,0.1,16.0\n"
    "b.exe,20,0xB0,DXGI,Application,1.001,33.0,33.3,0.1,16.0\n"
    "a.exe,10,0xA0,DXGI,Application,1.010,10.0,NA,0.1,NA\n"
    "a.exe,10,0xA0,DXGI,Application,1.030,20.0,33.4,0.1,8.0\n";
const std::string kV2Metrics =
    "Application,ProcessID,SwapChainAddress,PresentRuntime,CPUStartQPC,FrameTime,CPUBusy,"
    "DisplayedTime,DisplayLatency\n"
    "a.exe,10,0xA0,DXGI,1000,16.5,1.0,16.7,20.0\n"
    "b.exe,20,0xB0,DXGI,1001,33.0,1.0,33.3,20.0\n"
    "a.exe,10,0xA0,DXGI,1010,10.0,1.0,NA,NA\n"
    "a.exe,10,0xA0,DXGI,1030,20.0,1.0,33.4,20.0\n";
// Without a time column, and with QPC ticks at Windows' usual 10 MHz.
const std::string kV2MetricsNoTime =
    "Application,ProcessID,SwapChainAddress,FrameTime,DisplayedTime\n"
    "a.exe,10,0xA0,16.5,16.7\n"
    "b.exe,20,0xB0,33.0,33.3\n"
    "a.exe,10,0xA0,10.0,NA\n"
    "a.exe,10,0xA0,20.0,33.4\n";
const std::string k2xQpc =
    "Application,ProcessID,SwapChainAddress,TimeInQPC,MsBetweenPresents,MsBetweenDisplayChange,"
    "MsUntilDisplayed,CPUStartQPC\n"
    "a.exe,10,0xA0,50000000,16.5,16.7,16.0,1\n"
    "b.exe,20,0xB0,50010000,33.0,33.3,16.0,1\n"
    "a.exe,10,0xA0,50100000,10.0,NA,NA,1\n"
    "a.exe,10,0xA0,50300001,20.0,33.4,8.0,1\n";

// Hands out a text a few bytes at a time, so that records and marks straddle every boundary;
// fails after `fail_after` bytes when that is set.
class TrickleSource : public CaptureSource {
 public:
  TrickleSource(std::string text, std::size_t step, std::size_t fail_after = SIZE_MAX)
      : text_(std::move(text)), step_(step), fail_after_(fail_after) {}
  Result<std::size_t> Read(char* to, std::size_t size) override {
    if (at_ >= fail_after_) {
      return MakeError(kRunnerErrorKind, "the disk went away");
    }
    const std::size_t n = std::min({size, step_, text_.size() - at_});
    text_.copy(to, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t step_, fail_after_, at_ = 0;
};

TEST(CaptureReaderTest, EveryLayoutWithOrWithoutBomAndCrlf) {
  const struct {
    const char* name;
    std::string text;
    CaptureLayout layout;
    double third_time_s;  // of a.exe's third frame
  } cases[] = {
      {"1.x", k1x, CaptureLayout::kPresentMon1, 1.030},
      {"1.x, BOM and CRLF", "\xEF\xBB\xBF" + Crlf(k1x), CaptureLayout::kPresentMon1, 1.030},
      {"2.x", k2x, CaptureLayout::kPresentMon2, 1.030},
      {"2.x, CRLF", Crlf(k2x), CaptureLayout::kPresentMon2, 1.030},
      // Ticks from the capture's first row: 30 of them over the 26.5 ms of the frame times that
      // span them, each from its row's CPU start to the next one's.
      {"v2 metrics, BOM", "\xEF\xBB\xBF" + kV2Metrics, CaptureLayout::kV2Metrics, 0.0265},
      // The sum of the frame times so far.
      {"v2 metrics without a time", kV2MetricsNoTime, CaptureLayout::kV2Metrics, 0.0465},
      // 300001 ticks over 30 ms is within 0.1% of 10 MHz: read at 10 MHz.
      {"2.x, TimeInQPC", k2xQpc, CaptureLayout::kPresentMon2, 0.0300001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Capture> capture = ParseCapture(c.text);
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    EXPECT_EQ(capture->groups[0].frame_time_kind, c.layout == CaptureLayout::kV2Metrics
                                                      ? FrameTimeKind::kBetweenCpuStarts
                                                      : FrameTimeKind::kBetweenPresents);
    EXPECT_EQ(capture->layout, c.layout);
    EXPECT_EQ(capture->rows, 4u);
    ASSERT_EQ(capture->groups.size(), 2u);
    const FrameSeries& a = capture->groups[0];
    EXPECT_EQ(a.application, "a.exe");
    EXPECT_EQ(a.process_id, 10);
    EXPECT_THAT(a.swap_chain, ::testing::AnyOf("0x00A0", "0xA0"));
    EXPECT_FALSE(a.run);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_THAT(a.Frame(0).frame_time_ms, Optional(16.5));
    EXPECT_THAT(a.Frame(1).frame_time_ms, Optional(10.0));
    EXPECT_THAT(a.Frame(2).frame_time_ms, Optional(20.0));
    EXPECT_FALSE(a.Frame(0).dropped);
    EXPECT_TRUE(a.Frame(1).dropped);
    EXPECT_FALSE(a.Frame(2).dropped);
    EXPECT_THAT(a.Frame(0).display_interval_ms, Optional(16.7));
    EXPECT_EQ(a.Frame(1).display_interval_ms, std::nullopt);
    EXPECT_THAT(a.Frame(2).display_interval_ms, Optional(33.4));
    EXPECT_DOUBLE_EQ(a.Frame(2).time_s, c.third_time_s);
    const FrameSeries& b = capture->groups[1];
    EXPECT_EQ(b.application, "b.exe");
    EXPECT_EQ(b.process_id, 20);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_THAT(b.Frame(0).frame_time_ms, Optional(33.0));

    const FrameSummary s = SummarizeFrames(a);
    EXPECT_EQ(s.frames, 3u);
    EXPECT_EQ(s.dropped, 1u);
    EXPECT_EQ(s.display_interval_ms.count, 2u);

    // Read a few bytes at a time, the capture is the same.
    for (const std::size_t step : {1u, 2u, 7u}) {
      TrickleSource trickle(c.text, step);
      const Result<Capture> again = ReadCapture(trickle);
      ASSERT_TRUE(again.has_value()) << again.error().message;
      ASSERT_EQ(again->groups.size(), 2u);
      EXPECT_EQ(again->groups[0].frames.time_s, a.frames.time_s);
      EXPECT_EQ(again->groups[0].frames.dropped, a.frames.dropped);
      EXPECT_EQ(again->groups[1].application, "b.exe");
    }
  }
}

// Captures written as PresentMon writes them, at 10 MHz: a game's 100 ms first frame and then
// 16.7 ms ones, beside dwm.exe's 16.6 ms. In the v2 metrics layout a row's FrameTime runs to the
// next row's CPU start (the last one's to a frame after the capture); in 2.x a row's
// MsBetweenPresents runs from the previous present (the first one's from a present before it).
// Every frame's time is its ticks from the first row at exactly 10 MHz, and a time window takes
// exactly the frames whose time is in it.
TEST(CaptureReaderTest, QpcTimesAsPresentMonWritesThem) {
  constexpr std::int64_t kStart = 1402486237;
  const auto text = [&](bool v2) {
    std::string out = v2 ? "Application,ProcessID,SwapChainAddress,PresentMode,CPUStartQPC,"
                           "FrameTime,DisplayedTime\n"
                         : "Application,ProcessID,SwapChainAddress,PresentMode,TimeInQPC,"
                           "MsBetweenPresents,MsBetweenDisplayChange,MsUntilDisplayed\n";
    std::vector<std::int64_t> game{kStart}, dwm{kStart + 12345};
    for (int i = 0; i < 10; ++i) game.push_back(game.back() + (i == 0 ? 1'000'000 : 167'000));
    for (int i = 0; i < 16; ++i) dwm.push_back(dwm.back() + 166'000);
    // Rows in time order, the two groups interleaved; game[10] and dwm[16] are after the end.
    std::vector<std::pair<std::int64_t, bool>> rows;
    for (std::size_t i = 0; i < 10; ++i) rows.emplace_back(game[i], true);
    for (std::size_t i = 0; i < 16; ++i) rows.emplace_back(dwm[i], false);
    std::sort(rows.begin(), rows.end());
    for (const auto& [qpc, is_game] : rows) {
      const std::vector<std::int64_t>& t = is_game ? game : dwm;
      const std::size_t i =
          static_cast<std::size_t>(std::find(t.begin(), t.end(), qpc) - t.begin());
      const double forward = static_cast<double>(t[i + 1] - t[i]) / 1e4;
      const double back = i == 0 ? 16.7 : static_cast<double>(t[i] - t[i - 1]) / 1e4;
      out += fmt::format("{},{},{},Hardware: Independent Flip,{},{:.4f},{:.4f}{}\n",
                         is_game ? "Game.exe" : "dwm.exe", is_game ? 4242 : 1252,
                         is_game ? "0x1F0FF310E98" : "0x22E6AFA2560", qpc, v2 ? forward : back,
                         v2 ? forward : back, v2 ? "" : ",1.0000");
    }
    return std::pair{out, game};
  };
  for (const bool v2 : {true, false}) {
    SCOPED_TRACE(v2 ? "v2 metrics" : "2.x");
    const auto [csv, game] = text(v2);
    Result<Capture> capture = ParseCapture(csv);
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    ASSERT_EQ(capture->groups.size(), 2u);
    FrameSeries& g = capture->groups[0];
    ASSERT_EQ(g.application, "Game.exe");
    ASSERT_EQ(g.size(), 10u);
    for (std::size_t i = 0; i < g.size(); ++i) {
      EXPECT_EQ(g.frames.time_s[i], static_cast<double>(game[i] - kStart) / 1e7) << i;
    }
    // 0.1, 0.1167, 0.1334, 0.1501, ..., 0.2336: frames 3 to 8 are within 0.15-0.25 s.
    g.Restrict(0.15, 0.25);
    ASSERT_EQ(g.size(), 6u);
    EXPECT_EQ(g.frames.time_s.front(), 0.1501);
    EXPECT_EQ(g.frames.time_s.back(), 0.2336);
  }
}

// Frames of a driver's frame generation (FrameType other than Application) have no frame time of
// their own: the application's frame that spans them takes theirs, the next one in 2.x (whose
// frame time looks back), the one before in v2 metrics (whose frame time looks forward). They
// count apart, and each group counts its frames per present mode.
TEST(CaptureReaderTest, GeneratedFramesApartAndPresentModesPerGroup) {
  const std::string rows =
      "a.exe,1,0xA,Hardware: Independent Flip,Application,1.000,8.0\n"
      "a.exe,1,0xA,Hardware: Independent Flip,Intel XeSS-FG,1.008,8.0\n"
      "b.exe,2,0xB,Composed: Flip,NotSet,1.010,20.0\n"
      "a.exe,1,0xA,Composed: Flip,Application,1.016,8.0\n"
      "a.exe,1,0xA,Composed: Flip,AMD_AFMF,1.024,NA\n"
      "a.exe,1,0xA,Hardware: Independent Flip,Application,1.032,10.0\n";
  const struct {
    const char* name;
    std::string header;
    std::string row_end;                 // the display columns
    std::vector<double> application_ms;  // NaN: none
  } cases[] = {
      {"2.x",
       "Application,ProcessID,SwapChainAddress,PresentMode,FrameType,TimeInSeconds,"
       "MsBetweenPresents,MsBetweenDisplayChange,MsUntilDisplayed\n",
       ",16.7,5.0\n",
       {8.0, NAN, 16.0, NAN, 10.0}},
      {"v2 metrics",
       "Application,ProcessID,SwapChainAddress,PresentMode,FrameType,CPUStartTime,"
       "FrameTime,DisplayedTime\n",
       ",16.7\n",
       {16.0, NAN, 8.0, NAN, 10.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.header;
    for (std::size_t at = 0, end; (end = rows.find('\n', at)) != std::string::npos; at = end + 1) {
      text += rows.substr(at, end - at) + c.row_end;
    }
    Result<Capture> capture = ParseCapture(text);
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    FrameSeries& a = capture->groups[0];
    ASSERT_EQ(a.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      const float ms = a.frames.frame_time_ms[i];
      if (std::isnan(c.application_ms[i])) {
        EXPECT_TRUE(std::isnan(ms)) << i;
      } else {
        EXPECT_EQ(ms, c.application_ms[i]) << i;
      }
    }
    const FrameSummary s = SummarizeFrames(a);
    EXPECT_EQ(s.frames, 5u);
    EXPECT_EQ(s.frame_time_ms.count, 3u);
    EXPECT_THAT(s.generated_frames, Optional(2u));
    EXPECT_EQ(s.generated_displayed, 2u);
    EXPECT_THAT(s.present_modes,
                ElementsAre(std::pair<std::string, std::uint64_t>{"Hardware: Independent Flip", 3},
                            std::pair<std::string, std::uint64_t>{"Composed: Flip", 2}));
    // NotSet is the application's own frame.
    EXPECT_THAT(SummarizeFrames(capture->groups[1]).generated_frames, Optional(0u));
    // The columns stay in step through a time window.
    a.Restrict(1.010, 1.030);
    const FrameSummary window = SummarizeFrames(a);
    EXPECT_THAT(window.generated_frames, Optional(1u));
    EXPECT_THAT(window.present_modes,
                ElementsAre(std::pair<std::string, std::uint64_t>{"Composed: Flip", 2}));
  }
  // Without the columns, neither is told.
  const FrameSummary plain = SummarizeFrames(ParseCapture(kV2Metrics)->groups[0]);
  EXPECT_EQ(plain.generated_frames, std::nullopt);
  EXPECT_TRUE(plain.present_modes.empty());
}

// Header names and values may have spaces around them; a quoted field may hold line breaks,
// which count as lines; a record longer than the read buffer is read whole.
TEST(CaptureReaderTest, SpacesQuotedLineBreaksAndLongRecords) {
  const std::string long_name(3'000'000, 'x');  // longer than the 1 MiB the reader reads at once
  const std::string text =
      " Application , ProcessID\t,SwapChainAddress , MsBetweenPresents,MsBetweenDisplayChange ,"
      "MsUntilDisplayed\n"
      "\"two\nlines\", 7 ,0x1, 16.5 ,16.0,5.0\n" +
      long_name +
      ",8,0x2,20.0,20.0,5.0\n"
      "\"two\nlines\",7,0x1,x,16.0,5.0\n";
  const Result<Capture> capture = ParseCapture(text);
  ASSERT_FALSE(capture.has_value());
  EXPECT_THAT(capture.error().message, HasSubstr("line 5, column MsBetweenPresents: 'x'"));

  const Result<Capture> good = ParseCapture(text.substr(0, text.rfind("\"two")));
  ASSERT_TRUE(good.has_value()) << good.error().message;
  ASSERT_EQ(good->groups.size(), 2u);
  EXPECT_EQ(good->groups[0].application, "two\nlines");
  EXPECT_EQ(good->groups[0].process_id, 7);
  EXPECT_THAT(good->groups[0].Frame(0).frame_time_ms, Optional(16.5));
  EXPECT_EQ(good->groups[1].application, long_name);
}

// A record may be up to 16 MiB, its line end not counted; empty lines are no part of any record,
// however many there are. Each case's text is read whole and a few bytes at a time.
TEST(CaptureReaderTest, RecordsUpTo16MiBAndEmptyLinesOfAnyLength) {
  constexpr std::size_t kMiB16 = std::size_t{16} << 20;
  const std::string header =
      "Application,ProcessID,SwapChainAddress,MsBetweenPresents,MsBetweenDisplayChange,"
      "MsUntilDisplayed\n";
  const std::string tail = ",8,0x2,20.0,20.0,5.0";
  // A row of `bytes` bytes, its application name making up the length.
  const auto row = [&](std::size_t bytes) { return std::string(bytes - tail.size(), 'x') + tail; };
  const std::string good = "a.exe,1,0x1,16.0,16.0,5.0\n";
  std::string crlf_lines;
  for (std::size_t i = 0; i < kMiB16 / 2; ++i) crlf_lines += "\r\n";
  const struct {
    const char* name;
    std::string text;
    std::size_t long_name;  // the long row's application name; 0: refused
  } cases[] = {
      {"16 MiB and LF", header + row(kMiB16) + "\n" + good, kMiB16 - tail.size()},
      {"16 MiB and CRLF", header + row(kMiB16) + "\r\n" + good, kMiB16 - tail.size()},
      {"16 MiB at the end", header + good + row(kMiB16), kMiB16 - tail.size()},
      {"17 MiB of LF lines, then 16 MiB of CRLF lines",
       header + std::string(kMiB16 + (1 << 20), '\n') + good + crlf_lines + row(100) + "\n",
       100 - tail.size()},
      {"16 MiB and a byte, and LF", header + row(kMiB16 + 1) + "\n" + good, 0},
      {"16 MiB and a byte at the end", header + good + row(kMiB16 + 1), 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {SIZE_MAX, std::size_t{700'001}}) {
      SCOPED_TRACE(std::string(c.name) + (step == SIZE_MAX ? ", whole" : ", in steps"));
      TrickleSource source(c.text, step);
      const Result<Capture> capture = ReadCapture(source);
      if (c.long_name == 0) {
        ASSERT_FALSE(capture.has_value());
        EXPECT_THAT(capture.error().message, HasSubstr("a record longer than 16 MiB"));
        continue;
      }
      ASSERT_TRUE(capture.has_value()) << capture.error().message;
      ASSERT_EQ(capture->groups.size(), 2u);
      EXPECT_EQ(capture->rows, 2u);
      const auto longest =
          std::max(capture->groups[0].application.size(), capture->groups[1].application.size());
      EXPECT_EQ(longest, c.long_name);
    }
  }
}

// Groups are told apart by application, process and swap chain, however many there are, in the
// order of their first frame.
TEST(CaptureReaderTest, ManyInterleavedGroups) {
  std::string text =
      "Application,ProcessID,SwapChainAddress,msBetweenPresents,"
      "msBetweenDisplayChange,Dropped\n";
  for (int round = 0; round < 3; ++round) {
    for (int g = 0; g < 12; ++g) {
      // a.exe / b.exe, processes 1 .. 3, swap chains 0x0 / 0x1: twelve groups, and "b.exe" of
      // process 1 is another group than "b.exe" of process 2.
      text += fmt::format("{}.exe,{},0x{},{}.0,16.0,0\n", g % 2 == 0 ? 'a' : 'b', 1 + g % 3, g / 6,
                          10 + g);
    }
  }
  const Result<Capture> capture = ParseCapture(text);
  ASSERT_TRUE(capture.has_value()) << capture.error().message;
  ASSERT_EQ(capture->groups.size(), 12u);
  for (std::size_t g = 0; g < 12; ++g) {
    SCOPED_TRACE(g);
    const FrameSeries& series = capture->groups[g];
    EXPECT_EQ(series.application, g % 2 == 0 ? "a.exe" : "b.exe");
    EXPECT_EQ(series.process_id, static_cast<std::int64_t>(1 + g % 3));
    EXPECT_EQ(series.swap_chain, g < 6 ? "0x0" : "0x1");
    ASSERT_EQ(series.size(), 3u);
    EXPECT_THAT(series.Frame(2).frame_time_ms, Optional(10.0 + static_cast<double>(g)));
  }
}

// A read that fails midway, or memory that runs out, names the line it stopped at and what had
// been read.
TEST(CaptureReaderTest, AReadErrorOrNoMemoryMidwaySaysWhereAndHowMuch) {
  const std::size_t third_line = k1x.find("b.exe") + 3;
  TrickleSource failing(k1x, 16, third_line);
  const Result<Capture> failed = ReadCapture(failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, kRunnerErrorKind);
  EXPECT_THAT(failed.error().message, HasSubstr("line 3: reading failed after "));
  EXPECT_THAT(failed.error().message, HasSubstr("the disk went away"));
  EXPECT_THAT(failed.error().message, HasSubstr("1 frame rows read before"));

  // Memory running out anywhere in the reading shows as std::bad_alloc, here from the source.
  class Exhausted : public CaptureSource {
   public:
    explicit Exhausted(std::size_t after) : after_(after) {}
    Result<std::size_t> Read(char* to, std::size_t size) override {
      if (at_ >= after_) {
        throw std::bad_alloc();
      }
      const std::size_t n = std::min({size, std::size_t{16}, after_ - at_});
      k1x.copy(to, n, at_);
      at_ += n;
      return n;
    }

   private:
    std::size_t after_, at_ = 0;
  } exhausted(third_line);
  const Result<Capture> full = ReadCapture(exhausted);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, kOutOfMemoryErrorKind);
  EXPECT_THAT(full.error().message, HasSubstr("line 3: out of memory after 1 frame rows"));
}

// NA is a missing value, left out of its statistic; quoted fields may hold commas; the runner's
// own CutShort rows are left out; TimeInMs serves where TimeInSeconds is missing.
TEST(CaptureReaderTest, MissingValuesQuotesAndCutShortRows) {
  const std::string text =
      "Application,ProcessID,SwapChainAddress,TimeInMs,MsBetweenPresents,"
      "MsBetweenDisplayChange,MsUntilDisplayed,CutShort\n"
      "\"my, \"\"game\"\"\",7,0x1,1000,NA,NA,5.0,0\n"
      "\"my, \"\"game\"\"\",7,0x1,1016,16.0,16.0,5.0,0\n"
      "\"my, \"\"game\"\"\",7,0x1,1020,4.0,4.0,1.0,1\n"
      "\n";
  const Result<Capture> capture = ParseCapture(text);
  ASSERT_TRUE(capture.has_value()) << capture.error().message;
  EXPECT_EQ(capture->rows, 3u);
  EXPECT_EQ(capture->rows_left_out, 1u);
  ASSERT_EQ(capture->groups.size(), 1u);
  const FrameSeries& g = capture->groups[0];
  EXPECT_EQ(g.application, "my, \"game\"");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g.Frame(0).frame_time_ms, std::nullopt);
  EXPECT_EQ(g.Frame(0).display_interval_ms, std::nullopt);
  EXPECT_FALSE(g.Frame(0).dropped);
  EXPECT_DOUBLE_EQ(g.Frame(1).time_s, 1.016);

  // A time that is NA: the previous frame's time plus the frame's frame time.
  const Result<Capture> gap = ParseCapture(
      "Application,ProcessID,SwapChainAddress,TimeInSeconds,msBetweenPresents,"
      "msBetweenDisplayChange,Dropped\n"
      "a.exe,1,0x1,2.0,10.0,10.0,0\na.exe,1,0x1,NA,25.0,10.0,0\na.exe,1,0x1,2.05,25.0,10.0,0\n");
  ASSERT_TRUE(gap.has_value()) << gap.error().message;
  EXPECT_DOUBLE_EQ(gap->groups[0].Frame(1).time_s, 2.025);
  EXPECT_DOUBLE_EQ(gap->groups[0].Frame(2).time_s, 2.05);
  const FrameSummary s = SummarizeFrames(g);
  EXPECT_EQ(s.frame_time_ms.count, 1u);
  EXPECT_THAT(s.average_fps, Optional(62.5));
}

TEST(CaptureReaderTest, BadFilesNameTheLineAndTheColumn) {
  const std::string header2x =
      "Application,ProcessID,SwapChainAddress,MsBetweenPresents,MsBetweenDisplayChange,"
      "MsUntilDisplayed\n";
  const std::string good_row = "a.exe,1,0x1,16.0,16.0,5.0\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> said;
  } cases[] = {
      {"empty", "", {"line 1", "empty"}},
      {"only a BOM", "\xEF\xBB\xBF", {"line 1", "empty"}},
      {"not a capture", "name,value\nx,1\n", {"line 1", "not a PresentMon capture"}},
      {"1.x without Dropped",
       "Application,ProcessID,SwapChainAddress,msBetweenPresents,msBetweenDisplayChange\n",
       {"line 1, column Dropped", "PresentMon 1.x"}},
      {"2.x without MsUntilDisplayed",
       "Application,ProcessID,SwapChainAddress,MsBetweenPresents,MsBetweenDisplayChange\n",
       {"line 1, column MsUntilDisplayed", "missing"}},
      {"v2 metrics without Application",
       "ProcessID,SwapChainAddress,FrameTime,DisplayedTime\n",
       {"line 1, column Application"}},
      {"a word for a number",
       header2x + good_row + "a.exe,1,0x1,abc,16.0,5.0\n",
       {"line 3, column MsBetweenPresents", "'abc' is not a number"}},
      {"nan for a number",
       header2x + "a.exe,1,0x1,16.0,nan,5.0\n",
       {"line 2, column MsBetweenDisplayChange", "'nan'"}},
      {"an empty number",
       header2x + "a.exe,1,0x1,,16.0,5.0\n",
       {"line 2, column MsBetweenPresents", "'' is not a number"}},
      {"a number with a tail",
       header2x + "a.exe,1,0x1,16.0ms,16.0,5.0\n",
       {"line 2, column MsBetweenPresents", "'16.0ms'"}},
      {"a process id that is not whole",
       header2x + "a.exe,1.5,0x1,16.0,16.0,5.0\n",
       {"line 2, column ProcessID", "'1.5' is not a whole number"}},
      {"a short row",
       header2x + good_row + good_row + "a.exe,1,0x1,16.0\n",
       {"line 4", "4 fields, but the header has 6 columns"}},
      {"a bad Dropped flag",
       "Application,ProcessID,SwapChainAddress,Dropped,msBetweenPresents,msBetweenDisplayChange\n"
       "a.exe,1,0x1,yes,16.0,16.0\n",
       {"line 2, column Dropped", "'yes' is not 0 or 1"}},
      {"line numbers count CRLF lines and blank lines",
       Crlf(header2x + good_row + "\n" + "a.exe,1,0x1,16.0,x,5.0\n"),
       {"line 4, column MsBetweenDisplayChange"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Capture> capture = ParseCapture(c.text);
    ASSERT_FALSE(capture.has_value());
    for (const std::string& part : c.said) {
      EXPECT_THAT(capture.error().message, HasSubstr(part));
    }
  }
}

// A value the summary cannot hold is refused where it stands, so that analyze never writes a
// summary that compare refuses: a frame time or display interval beyond 1e15 ms or nearer 0 than
// the float it is kept as, a frame's time beyond 1e12 s, QPC ticks whose span or rate no number
// holds. The bounds themselves, 0 and values near 0 are read.
TEST(CaptureReaderTest, ValuesASummaryCannotHoldAreRefused) {
  const std::string with_seconds =
      "Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents,"
      "MsBetweenDisplayChange,MsUntilDisplayed\n";
  const std::string with_ms =
      "Application,ProcessID,SwapChainAddress,TimeInMs,MsBetweenPresents,"
      "MsBetweenDisplayChange,MsUntilDisplayed\n";
  const std::string without_time =
      "Application,ProcessID,SwapChainAddress,MsBetweenPresents,MsBetweenDisplayChange,"
      "MsUntilDisplayed\n";
  const std::string with_qpc =
      "Application,ProcessID,SwapChainAddress,TimeInQPC,MsBetweenPresents,"
      "MsBetweenDisplayChange,MsUntilDisplayed\n";
  const struct {
    const char* name;
    std::string text;
    std::string said;  // empty: read
  } cases[] = {
      {"a frame time beyond a float", with_seconds + "a,1,0x1,0,1e39,16,1\n",
       "line 2, column MsBetweenPresents: '1e39' is beyond the 1e+15 ms a summary holds"},
      {"a display interval beyond the bound", with_seconds + "a,1,0x1,0,16,-1.0000001e15,1\n",
       "line 2, column MsBetweenDisplayChange: '-1.0000001e15' is beyond"},
      {"a frame time the float loses", with_seconds + "a,1,0x1,0,16,16,1\na,1,0x1,1,1e-40,16,1\n",
       "line 3, column MsBetweenPresents: '1e-40' is nearer 0 than"},
      {"a time beyond the bound", with_seconds + "a,1,0x1,0,16,16,1\na,1,0x1,2e12,16,16,1\n",
       "line 3, column TimeInSeconds: '2e12' is beyond the 1e+12 s a frame's time may be"},
      {"a time in ms beyond the bound", with_ms + "a,1,0x1,-2e15,16,16,1\n",
       "line 2, column TimeInMs: '-2e15' is beyond"},
      {"frame times that add up beyond the bound",
       without_time + "a,1,0x1,1e15,16,1\na,1,0x1,1e15,16,1\n",
       "line 3, column MsBetweenPresents: the frame times add up to 2e+12 s here"},
      {"QPC ticks whose rate underflows",
       with_qpc + "a,1,0x1,1e-320,16,16,1\na,1,0x1,2e-320,16,16,1\n",
       "column TimeInQPC: the tick rate underflows, and gives no time: "},
      {"QPC ticks whose span overflows",
       with_qpc + "a,1,0x1,-1.7e308,16,16,1\na,1,0x1,1.7e308,16,16,1\n",
       "column TimeInQPC: its ticks span more than a number holds"},
      {"a QPC time beyond the bound",
       with_qpc + "a,1,0x1,0,1000,16,1\na,1,0x1,10000000,1000,16,1\nb,2,0x2,1e20,16,16,1\n",
       "column TimeInQPC: at 1e+07 Hz, a tick gives a frame's time of 1e+13 s"},
      {"the bounds, 0 and near 0",
       with_seconds + "a,1,0x1,-1e12,1e15,-1e15,1\na,1,0x1,1e12,0,1e-30,1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Capture> capture = ParseCapture(c.text);
    if (c.said.empty()) {
      ASSERT_TRUE(capture.has_value()) << capture.error().message;
      const FrameSeries& g = capture->groups.at(0);
      EXPECT_THAT(g.Frame(0).frame_time_ms, Optional(1e15));
      EXPECT_THAT(g.Frame(1).display_interval_ms, Optional(1e-30));
      EXPECT_EQ(g.Frame(1).time_s, 1e12);
      continue;
    }
    ASSERT_FALSE(capture.has_value());
    EXPECT_THAT(capture.error().message, HasSubstr(c.said));
  }
}

TEST(CaptureReaderTest, FileErrorsNameThePath) {
  const Result<Capture> missing = ReadCaptureFile("/no/such/capture.csv");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message, HasSubstr("'/no/such/capture.csv'"));
}

}  // namespace
}  // namespace vek::vekhost
