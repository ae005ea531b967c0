// The host runner as a whole: the built vekhost, run with arguments, its exit code, its output
// and the files it writes. Runs last 2 to 3 seconds; counts are checked within wide bounds, so a
// loaded machine passes.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vekhost_test_platform.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Read as text, so that line ends are '\n' whatever the platform writes (Windows: "\r\n").
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) {
    fields.push_back(field);
  }
  if (!line.empty() && line.back() == separator) {
    fields.emplace_back();
  }
  return fields;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The number after `label` on the first line that starts with it (after spaces), or -1.
long NumberAfter(const std::string& text, const std::string& label) {
  for (const std::string& line : Lines(text)) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, label.size(), label) == 0) {
      return std::strtol(line.c_str() + at + label.size(), nullptr, 10);
    }
  }
  return -1;
}

class VekhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps apart runs of this test from several build folders at once.
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("vekhost_") + info->test_suite_name() + "_" + info->name() + "_" +
            std::to_string(vek::vekhost_test::ThisProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts vekhost, with the module of this build unless `args` name one, analyze a capture or
  // compare summaries;
  // stdout and stderr go to files.
  vek::vekhost_test::Process Spawn(std::vector<std::string> args) {
    std::vector<std::string> argv = {VEKHOST_PATH};
    if (std::find(args.begin(), args.end(), "--module") == args.end() &&
        std::find(args.begin(), args.end(), "analyze") == args.end() &&
        std::find(args.begin(), args.end(), "compare") == args.end()) {
      argv.insert(argv.end(), {"--module", VEKGPU_PATH});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // Nothing of an earlier run may be read as this one's.
    fs::remove(dir_ / "stdout");
    fs::remove(dir_ / "stderr");
    return vek::vekhost_test::Start(argv, dir_ / "stdout", dir_ / "stderr");
  }

  Result Wait(vek::vekhost_test::Process process) {
    Result r;
    r.exit_code = vek::vekhost_test::Wait(process);
    r.out = ReadFile(dir_ / "stdout");
    r.err = ReadFile(dir_ / "stderr");
    return r;
  }

  Result Run(std::vector<std::string> args) { return Wait(Spawn(std::move(args))); }

  fs::path File(const char* name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

// Family 1 with the simulated Xenos driver: the whole road, the summary and both files.
TEST_F(VekhostTest, XenosDriverRunPacesPresentsAndWritesTraceAndCsv) {
  const Result r = Run({"--seconds", "3", "--set", "gpu.present_pacing_stats=true", "--trace",
                        File("trace.json").string(), "--csv", File("presents.csv").string(),
                        "--json", File("summary.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("build "));
  EXPECT_THAT(r.out, HasSubstr("vek::gpu::IGraphicsControl   version 1  flags 0x1"));
  // The driver setting once, as the module reads it, then the other settings given.
  EXPECT_THAT(r.out, HasSubstr("starting: family 1, gpu.driver=null, gpu.present_pacing_stats=true; "
                               "title frames"));
  EXPECT_THAT(r.out, HasSubstr("graphics driver 'null' (with a Xenos interface)"));
  EXPECT_THAT(r.out, HasSubstr("summary"));
  EXPECT_THAT(r.out, HasSubstr("lateness vs pacing target"));
  EXPECT_THAT(r.out, HasSubstr("write-back by the driver"));
  // The driver's register file is not a display controller: its answers are said to be its own.
  EXPECT_THAT(r.out, HasSubstr("answered by the driver 'null' (its register file, which models no "
                               "display controller): 0x0F00=0x00000000 "));
  EXPECT_EQ(r.err, "");

  // 3 seconds at 60 Hz give about 180 title frames; a loaded machine may lose some.
  const long frames = NumberAfter(r.out, "frames ");
  EXPECT_GE(frames, 60);
  EXPECT_LE(frames, 200);
  const long dropped = NumberAfter(r.out, "dropped ");
  EXPECT_GE(dropped, 0);

  // One row per title frame in PresentMon 1.x's layout, then the runner's columns.
  const std::vector<std::string> csv = Lines(ReadFile(File("presents.csv")));
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv[0],
            "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,"
            "TimeInSeconds,msInPresentAPI,msBetweenPresents,AllowsTearing,PresentMode,"
            "msUntilRenderComplete,msUntilDisplayed,msBetweenDisplayChange,MsLateVsTarget,"
            "VblankIndex,Paced,VblanksWithoutFrame,CutShort,Driver,MsAcquire,MsQueuePresent,"
            "MsGpuCopy");
  double last_time = -1.0;
  long last_vblank = -1;
  long rows_dropped = 0, rows_cut = 0, presents = 0;
  std::vector<double> intervals;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    SCOPED_TRACE(csv[i]);
    const std::vector<std::string> f = Split(csv[i], ',');
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f[0], "vekhost");
    EXPECT_GT(std::stol(f[1]), 0);
    EXPECT_EQ(f[2], "0x0000000000000000");
    EXPECT_EQ(f[3], "Other");
    EXPECT_EQ(f[4], "1");  // gpu.vsync is on by default
    const double time = std::stod(f[7]);
    EXPECT_GT(time, last_time);  // the title's hand-overs, in order
    last_time = time;
    EXPECT_GE(std::stod(f[8]), 0.0);
    if (i == 1) {
      EXPECT_EQ(f[9], "NA");
    } else {
      intervals.push_back(std::stod(f[9]));
    }
    const bool cut = f[19] == "1";
    // Only the last frames can be cut short by the stop; nothing is counted after them.
    if (rows_cut > 0) {
      EXPECT_TRUE(cut);
    }
    rows_cut += cut ? 1 : 0;
    EXPECT_EQ(f[20], "null");
    if (f[6] == "1") {  // replaced before its present: no display
      ++rows_dropped;
      EXPECT_EQ(f[13], "0.0000");
      EXPECT_EQ(f[15], "NA");
      EXPECT_EQ(f[16], "NA");
      continue;
    }
    ASSERT_EQ(f[6], "0");
    if (f[16] == "NA") {  // still waiting for its present at the stop
      EXPECT_TRUE(cut);
      continue;
    }
    ++presents;
    EXPECT_GE(std::stod(f[13]), 0.0);  // shown after its hand-over
    // A paced present does not go out before its target, unless the stop cut its wait short.
    if (!cut) {
      EXPECT_GE(std::stod(f[15]), -0.01);
    }
    const long vblank = std::stol(f[16]);
    EXPECT_GT(vblank, last_vblank);  // one frame per vblank: every present a later vblank
    last_vblank = vblank;
    EXPECT_EQ(f[17], "1");
  }
  EXPECT_EQ(static_cast<long>(csv.size()) - 1 - rows_cut, frames);
  EXPECT_EQ(rows_dropped, dropped);
  EXPECT_EQ(NumberAfter(r.out, "frames left out "), rows_cut > 0 ? rows_cut : -1);
  EXPECT_THAT(r.out, HasSubstr("the driver saw " + std::to_string(presents) + " presents"));
  ASSERT_FALSE(intervals.empty());
  std::sort(intervals.begin(), intervals.end());
  const double median = intervals[intervals.size() / 2];
  EXPECT_GT(median, 12.0);
  EXPECT_LT(median, 25.0);

  // The JSON summary holds the same numbers, and one entry a frame in its series.
  const nlohmann::json summary = nlohmann::json::parse(ReadFile(File("summary.json")));
  EXPECT_EQ(summary.at("source"), "vekhost run");
  ASSERT_EQ(summary.at("groups").size(), 1u);
  const nlohmann::json& group = summary.at("groups")[0];
  EXPECT_EQ(group.at("application"), "vekhost");
  EXPECT_EQ(group.at("frames"), frames);
  EXPECT_EQ(group.at("dropped"), dropped);
  EXPECT_TRUE(group.at("lateness_ms").at("p99").is_number());
  EXPECT_EQ(group.at("series").at("time_s").size(), static_cast<std::size_t>(frames));
  EXPECT_EQ(group.at("series").at("vblanks_without_frame").size(),
            static_cast<std::size_t>(frames));

  // The trace is one JSON document in the Trace Event Format; its presentation-thread calls
  // follow one another.
  const nlohmann::json trace = nlohmann::json::parse(ReadFile(File("trace.json")));
  ASSERT_TRUE(trace.at("traceEvents").is_array());
  ASSERT_GE(csv.size(), 2u);
  const int pid = std::stoi(Split(csv[1], ',')[1]);  // the runner's process, as the CSV has it
  std::map<std::string, int> names;
  std::map<int, std::string> tracks;
  std::vector<std::pair<double, double>> calls;  // ts, dur of the presentation thread's calls
  std::size_t vblanks = 0, frame_slices = 0, counters = 0;
  for (const auto& e : trace.at("traceEvents")) {
    SCOPED_TRACE(e.dump());
    ASSERT_TRUE(e.at("name").is_string());
    ASSERT_EQ(e.at("pid").get<int>(), pid);
    const std::string ph = e.at("ph");
    ASSERT_THAT(ph, ::testing::AnyOf("M", "X", "i", "C"));
    if (ph == "M") {
      if (e.at("name") == "thread_name") {
        tracks[e.at("tid").get<int>()] = e.at("args").at("name");
      }
      continue;
    }
    EXPECT_GE(e.at("ts").get<double>(), 0.0);
    if (ph == "X") {
      EXPECT_GE(e.at("dur").get<double>(), 0.0);
    }
    if (ph == "X" || ph == "i") {
      EXPECT_TRUE(tracks.contains(e.at("tid").get<int>()));  // named before its first event
    }
    names[e.at("name")] += 1;
    if (ph == "X" && e.at("cat") == "driver") {
      calls.emplace_back(e.at("ts").get<double>(), e.at("dur").get<double>());
    } else if (ph == "i") {
      ++vblanks;
    } else if (ph == "X" && e.at("cat") == "title") {
      ++frame_slices;
    } else if (ph == "C") {
      ++counters;
    }
  }
  EXPECT_EQ(names["Present"], presents);
  EXPECT_GT(names["WaitForVblank"], 0);
  EXPECT_GT(names["HasFrame"], 0);
  EXPECT_GT(names["ApplyRequest"], 0);  // the title posts a request every 30 frames
  EXPECT_GE(vblanks, 60u);
  EXPECT_GE(frame_slices, 60u);
  EXPECT_EQ(counters, static_cast<std::size_t>(presents - 1));
  std::vector<std::string> track_names;
  for (const auto& [tid, name] : tracks) {
    track_names.push_back(name);
  }
  EXPECT_THAT(track_names, ::testing::UnorderedElementsAre("guest vblank", "presentation thread",
                                                           "guest thread (simulated title)"));
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i].first + 0.5, calls[i - 1].first + calls[i - 1].second) << "call " << i;
  }
}

// An offset of 0 presents one whole period after the vblank a frame follows: at the next vblank,
// which is the target its lateness is measured against.
TEST_F(VekhostTest, PacingOffsetZeroIsMeasuredAgainstTheNextVblank) {
  const Result r = Run({"--seconds", "2", "--set", "gpu.present_pacing_offset_us=0", "--csv",
                        File("presents.csv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<double> lateness;
  for (const std::string& row : Lines(ReadFile(File("presents.csv")))) {
    const std::vector<std::string> f = Split(row, ',');
    ASSERT_EQ(f.size(), 24u);
    if (f[15] != "NA" && f[15] != "MsLateVsTarget" && f[19] == "0") {
      lateness.push_back(std::stod(f[15]));
    }
  }
  ASSERT_GE(lateness.size(), 30u);  // about 120 frames
  std::sort(lateness.begin(), lateness.end());
  EXPECT_GE(lateness.front(), -0.01);  // never before the next vblank
  // Against the vblank itself every present would be a period (16.7 ms) late.
  EXPECT_LT(lateness[lateness.size() / 2], 4.0);
}

// The registry does not hold a setting to its range: a value outside it is warned about at the
// start and still reaches the module.
TEST_F(VekhostTest, SetOutsideTheSettingsRangeIsWarnedAbout) {
  const Result r = Run({"--list-settings", "--set", "gpu.frame_limit=5000", "--set",
                        "gpu.present_pacing_offset_us=-1", "--set", "gpu.vsync=false"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("warning: --set gpu.frame_limit=5000: 5000 is outside the "
                               "setting's range 0 .. 1000; the module receives it as it is\n"));
  EXPECT_THAT(r.out, HasSubstr("warning: --set gpu.present_pacing_offset_us=-1: -1 is outside"));
  EXPECT_EQ(CountOf(r.out, "warning: "), 2u);
  EXPECT_THAT(r.out, ::testing::ContainsRegex("gpu.frame_limit .*current 5000"));
}

// With pacing off the module aims at no target: no present is late or early against one.
TEST_F(VekhostTest, UnpacedRunHasNoLateness) {
  const Result r = Run({"--seconds", "2", "--set", "gpu.present_pace_to_guest_vblank=false",
                        "--csv", File("presents.csv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::ContainsRegex("lateness vs pacing target, ms +n/a\n"));
  const std::vector<std::string> csv = Lines(ReadFile(File("presents.csv")));
  ASSERT_GE(csv.size(), 31u);  // about 120 presents
  for (std::size_t i = 1; i < csv.size(); ++i) {
    SCOPED_TRACE(csv[i]);
    const std::vector<std::string> f = Split(csv[i], ',');
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f[15], "NA");
    EXPECT_EQ(f[17], "0");
  }
}

// --load runs spinning threads beside the title for the run, and the start line says so.
TEST_F(VekhostTest, LoadRunsSpinningThreadsBesideTheTitle) {
  const Result r = Run({"--seconds", "2", "--load", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::ContainsRegex("starting: .*; load: 2 spinning threads\n"));
  EXPECT_THAT(r.out, HasSubstr("summary"));
  EXPECT_GT(NumberAfter(r.out, "load: 2 spinning threads ran beside the title, "), 0) << r.out;
  const Result idle = Run({"--seconds", "1"});
  ASSERT_EQ(idle.exit_code, 0) << idle.out << idle.err;
  EXPECT_THAT(idle.out, Not(HasSubstr("spinning threads")));
  EXPECT_EQ(Run({"--load", "-1"}).exit_code, 2);
  EXPECT_EQ(Run({"--load", "1025"}).exit_code, 2);
}

// Without a driver the title runs on null graphics, and guest memory holds every write-back.
TEST_F(VekhostTest, NullGraphicsWritesEveryReadPointerBack) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"family 0", {"--family", "0"}},
      {"family 2, no driver", {"--family", "2", "--set", "gpu.driver=none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--seconds", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("no graphics driver: the title runs on null graphics"));
    EXPECT_EQ(NumberAfter(r.out, "frames "), 0);
    EXPECT_THAT(r.out, HasSubstr("(no graphics driver, so no presentation thread)"));
    // "write-back by null graphics: N of N read-pointer writes found in guest memory at A, N
    // writes in all, last value V"
    const std::string marker = "write-back by null graphics: ";
    const std::size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    long found = 0, writes = 0, total = 0;
    char address[16] = {};
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + marker.size(),
                          "%ld of %ld read-pointer writes found in guest memory at %15[0-9A-Fx], "
                          "%ld writes in all",
                          &found, &writes, address, &total),
              4)
        << r.out;
    EXPECT_GE(writes, 30);  // about 120 frames in 2 seconds
    EXPECT_EQ(found, writes);
    EXPECT_EQ(total, writes);
    EXPECT_STREQ(address, "0x0000F000");
    // Null graphics' fixed answers, two of them from the title's 1280 x 720 display.
    EXPECT_THAT(r.out, HasSubstr("answered by null graphics (its fixed answers): 0x0F00=0x08100748 "
                                 "0x0F01=0x0000200E 0x194C=720 0x1951=1 0x1961=0x050002D0\n"));
  }
}

// A driver without a Xenos interface: shown under family 2 with one warning, refused under 1.
TEST_F(VekhostTest, DriverWithoutXenosInterface) {
  const Result family2 = Run({"--seconds", "2", "--family", "2", "--set", "gpu.driver=noxenos"});
  ASSERT_EQ(family2.exit_code, 0) << family2.out << family2.err;
  EXPECT_THAT(family2.out, HasSubstr("graphics driver 'noxenos' (without a Xenos interface)"));
  EXPECT_EQ(CountOf(family2.out, "has no Xenos graphics driver to run it"), 1u) << family2.out;
  EXPECT_THAT(family2.out,
              HasSubstr("gpu: warning: VdInitializeRingBuffer has no Xenos graphics driver to run "
                        "it"));
  EXPECT_GE(NumberAfter(family2.out, "frames "), 30);

  const Result family1 = Run({"--seconds", "2", "--set", "gpu.driver=noxenos"});
  EXPECT_EQ(family1.exit_code, 1);
  EXPECT_EQ(family1.err,
            "error (kind 8, unsupported graphics family): the graphics driver 'noxenos' is not a "
            "Xenos driver, and the app needs the xenos family\n");
  EXPECT_THAT(family1.out, Not(HasSubstr("summary")));
}

// Also: a run that fails leaves no result file behind that it did not write. (The Windows build
// has a d3d12 driver: its own test runs it under Wine, tools_vekhost_d3d12_wine_test.)
#if !defined(_WIN32)
TEST_F(VekhostTest, D3d12IsRefusedWithTheModulesMessage) {
  const Result r = Run({"--seconds", "2", "--set", "gpu.driver=d3d12", "--trace",
                        File("trace.json").string(), "--csv", File("presents.csv").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error (kind 8, unsupported graphics family): gpu.driver 'd3d12' selects no graphics "
            "driver, and the app needs the xenos family\n");
  EXPECT_THAT(r.out, HasSubstr("starting: "));
  EXPECT_THAT(r.out, Not(HasSubstr("summary")));
  EXPECT_FALSE(fs::exists(File("trace.json")));
  EXPECT_FALSE(fs::exists(File("presents.csv")));
}
#endif

// A --set the registry refuses ends the run before anything starts, naming key and text.
TEST_F(VekhostTest, BadSetExitsWithUsageErrorBeforeStart) {
  const struct {
    const char* assignment;
    std::vector<std::string> named;
  } cases[] = {
      {"gpu.no_such_key=1", {"gpu.no_such_key"}},
      {"gpu.vsync=maybe", {"gpu.vsync", "maybe"}},
      {"gpu.present_pacing_offset_us=5ms", {"gpu.present_pacing_offset_us", "5ms"}},
      {"gpu.vsync", {"gpu.vsync"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    const Result r = Run({"--seconds", "2", "--set", c.assignment});
    EXPECT_EQ(r.exit_code, 2);
    for (const std::string& name : c.named) {
      EXPECT_THAT(r.err, HasSubstr(name));
    }
    EXPECT_THAT(r.out, Not(HasSubstr("starting: ")));
  }
}

TEST_F(VekhostTest, ListSettingsShowsTheNineGpuSettingsInOrder) {
  const Result r =
      Run({"--list-settings", "--set", "gpu.frame_limit=30", "--set", "gpu.vsync=false"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> keys;
  std::map<std::string, std::string> lines;
  for (const std::string& line : Lines(r.out)) {
    if (line.starts_with("  gpu.")) {
      const std::string key = line.substr(2, line.find(' ', 2) - 2);
      keys.push_back(key);
      lines[key] = line;
    }
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("gpu.driver", "gpu.vsync", "gpu.frame_limit",
                                           "gpu.present_pace_to_guest_vblank",
                                           "gpu.present_pacing_offset_us",
                                           "gpu.present_pacing_stats", "gpu.resolution_scale_x",
                                           "gpu.resolution_scale_y", "gpu.anisotropic_override"));
  EXPECT_THAT(lines["gpu.driver"], HasSubstr("default any"));
  EXPECT_THAT(lines["gpu.driver"], HasSubstr("current null"));
  EXPECT_THAT(lines["gpu.frame_limit"], HasSubstr("current 30"));
  EXPECT_THAT(lines["gpu.vsync"], HasSubstr("current false"));
  EXPECT_THAT(lines["gpu.frame_limit"], HasSubstr("range 0 .. 1000"));
  EXPECT_THAT(lines["gpu.frame_limit"], HasSubstr("Most presents per second, 0 for no limit"));
  EXPECT_THAT(r.out, Not(HasSubstr("starting: ")));
}

// Every bad number is refused on the command line, naming the option, before anything loads.
TEST_F(VekhostTest, BadNumbersAreRefusedNamingTheOption) {
  const struct {
    const char* option;
    const char* value;
    const char* said;
  } cases[] = {
      {"--seconds", "nan", "'nan' is not a finite number"},
      {"--seconds", "abc", "'abc' is not a number"},
      {"--seconds", "-1", "-1 is not within 0 .. 10000000"},
      {"--frame-ms", "nan", "'nan' is not a finite number"},
      {"--jitter-ms", "inf", "'inf' is not a finite number"},
      {"--refresh-hz", "nan", "'nan' is not a finite number"},
      {"--refresh-hz", "1e400", "'1e400' is not a finite number"},
      {"--family", "2.5", "'2.5' is not a whole number"},
      {"--window", "640", "'640' is not a size WxH of 16 .. 16384 pixels a side"},
      {"--window", "15x100", "'15x100' is not a size WxH of 16 .. 16384 pixels a side"},
      {"--window", "640x-1", "'640x-1' is not a size WxH of 16 .. 16384 pixels a side"},
      {"--title-size", "4096x720", "'4096x720' is not a size WxH of 64 .. 4095 pixels a side"},
      {"--title-size", "640x360x2", "'640x360x2' is not a size WxH of 64 .. 4095 pixels a side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const Result r = Run({c.option, c.value});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr(std::string(c.option) + ": " + c.said));
    EXPECT_THAT(r.out, Not(HasSubstr("module ")));
  }
}

// --help names every exit status the runner and its capture tools end with: a run (0, 1, 2) and
// analyze's capture too big for memory (3).
TEST_F(VekhostTest, HelpListsEveryExitStatus) {
  const Result r = Run({"--help"});
  ASSERT_EQ(r.exit_code, 0);
  const std::size_t at = r.out.find("Exit status:");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string listed = r.out.substr(at);
  for (const char* code :
       {"\n  0  done", "\n  1  the module, a file or a check failed", "\n  2  a bad command line",
        "\n  3  analyze: the capture does not fit"}) {
    EXPECT_THAT(listed, HasSubstr(code));
  }
}

// Two results on one path would leave only the second; an empty --module names no file.
TEST_F(VekhostTest, OutputsOnOnePathAndAnEmptyModuleAreRefused) {
  const std::string path = File("out.txt").string();
  const std::string same = (File(".") / "out.txt").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  };
  std::vector<Case> cases = {
      {"trace and csv", {"--trace", path, "--csv", same}, "--trace and --csv name one file"},
      {"csv and json", {"--csv", path, "--json", path}, "--csv and --json name one file"},
      {"empty module", {"--module", ""}, "--module: an empty path names no module file"},
  };
  // A link to a file not yet made: writing the link makes that file.
  std::error_code no_links;
  fs::create_symlink("out.txt", File("link.html"), no_links);
  if (!no_links) {
    cases.push_back({"json and a link to it",
                     {"--json", path, "--report", File("link.html").string()},
                     "--json and --report name one file"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--seconds", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_THAT(r.out, Not(HasSubstr("starting: ")));
    EXPECT_FALSE(fs::exists(path));
  }
}

// A PresentMon 1.x capture of two swap chains: one group each, numbers on the console and in the
// JSON summary; a bad capture is refused naming the line and the column.
TEST_F(VekhostTest, AnalyzeReadsACaptureByColumnName) {
  {
    std::ofstream capture(File("capture.csv"), std::ios::binary);
    capture << "\xEF\xBB\xBF"
               "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,Dropped,"
               "TimeInSeconds,msInPresentAPI,msBetweenPresents,AllowsTearing,PresentMode,"
               "msUntilRenderComplete,msUntilDisplayed,msBetweenDisplayChange\r\n"
               "a.exe,10,0xA,DXGI,1,0,0,1.000,0.1,20.0,0,Other,0.1,16.0,16.0\r\n"
               "b.exe,20,0xB,DXGI,1,0,0,1.001,0.1,50.0,0,Other,0.1,16.0,50.0\r\n"
               "a.exe,10,0xA,DXGI,1,0,1,1.010,0.1,10.0,0,Other,0.1,0.0,0.0\r\n"
               "a.exe,10,0xA,DXGI,1,0,0,1.030,0.1,20.0,0,Other,0.1,8.0,30.0\r\n";
  }
  const Result r =
      Run({"analyze", File("capture.csv").string(), "--json", File("s.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("(PresentMon 1.x): 4 frames in 2 groups"));
  EXPECT_THAT(r.out, HasSubstr("a.exe, process 10, swap chain 0xA\n  frames "));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("average FPS +60.00\n"));  // 1000 / 16.667 ms
  EXPECT_THAT(r.out, ::testing::ContainsRegex("average FPS +20.00\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("lateness")));
  const nlohmann::json summary = nlohmann::json::parse(ReadFile(File("s.json")));
  EXPECT_EQ(summary.at("source"), File("capture.csv").string());
  ASSERT_EQ(summary.at("groups").size(), 2u);
  EXPECT_EQ(summary.at("groups")[0].at("frames"), 3);
  EXPECT_EQ(summary.at("groups")[0].at("dropped"), 1);
  EXPECT_EQ(summary.at("groups")[0].at("display_interval_ms").at("max"), 30.0);
  EXPECT_EQ(summary.at("groups")[1].at("process_id"), 20);
  // `-` is standard output: it holds the same summary alone, for a pipe to read; the table and
  // the other lines go to stderr.
  const Result to_stdout = Run({"analyze", File("capture.csv").string(), "--json", "-"});
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(nlohmann::json::parse(to_stdout.out), summary) << to_stdout.out;
  EXPECT_THAT(to_stdout.err, HasSubstr("(PresentMon 1.x): 4 frames in 2 groups"));
  EXPECT_THAT(to_stdout.err, HasSubstr("summary: -\n"));

  {
    std::ofstream bad(File("bad.csv"), std::ios::binary);
    bad << "Application,ProcessID,SwapChainAddress,MsBetweenPresents,MsBetweenDisplayChange,"
           "MsUntilDisplayed\na.exe,1,0x1,16.6,16.6,1.0\na.exe,1,0x1,16.6,fast,1.0\n";
  }
  const Result bad = Run({"analyze", File("bad.csv").string()});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "error: " + File("bad.csv").string() +
                         ": line 3, column MsBetweenDisplayChange: 'fast' is not a number\n");

  // The run's options mean nothing here, and the summary may not replace the capture.
  EXPECT_EQ(Run({"--seconds", "3", "analyze", File("capture.csv").string()}).exit_code, 2);
  const Result over =
      Run({"analyze", File("capture.csv").string(), "--json", File("capture.csv").string()});
  EXPECT_EQ(over.exit_code, 2);
  EXPECT_THAT(over.err, HasSubstr("would overwrite the capture it reads"));
  EXPECT_THAT(ReadFile(File("capture.csv")), HasSubstr("a.exe,10,0xA"));
}

// --process and --swapchain take only some groups, in analyze and in compare; compare matches
// groups by name, exits 2 when none matches; the page names the capture by its file name alone.
TEST_F(VekhostTest, AnalyzeAndCompareTakeOneProcessOrSwapChain) {
  const auto write = [&](const char* name, const char* first, const char* second) {
    std::ofstream capture(File(name), std::ios::binary);
    capture << "Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents,"
               "MsBetweenDisplayChange,MsUntilDisplayed\n"
            << first << ",10,0x00A,1.000,20.0,20.0,1.0\n"
            << second << ",20,0x00B,1.001,50.0,50.0,1.0\n"
            << first << ",10,0x00A,1.020,20.0,20.0,1.0\n";
  };
  write("one.csv", "a.exe", "b.exe");
  write("two.csv", "b.exe", "c.exe");  // b.exe first, on swap chain 0xA
  const std::string one = File("one.csv").string(), two = File("two.csv").string();
  const Result all = Run({"analyze", one, "--json", File("one.json").string(), "--report",
                          File("one.html").string()});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  ASSERT_EQ(Run({"analyze", two, "--json", File("two.json").string()}).exit_code, 0);
  const std::string page = ReadFile(File("one.html"));
  EXPECT_THAT(page, HasSubstr("<span id=\"source\">one.csv</span>"));
  EXPECT_THAT(page, Not(HasSubstr(File("").string())));

  const struct {
    std::vector<std::string> filter;
    std::vector<std::string> applications;  // of the groups taken
  } taken[] = {
      {{"--process", "A.EXE"}, {"a.exe"}},
      {{"--process", "20"}, {"b.exe"}},
      {{"--swapchain", "0xb"}, {"b.exe"}},
      {{"--process", "a.exe", "--swapchain", "0x0000000A"}, {"a.exe"}},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.filter[1]);
    std::vector<std::string> args = {"analyze", one, "--json", File("f.json").string()};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const Result r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("3 frames in 2 groups; 1 of them of "));
    const nlohmann::json groups = nlohmann::json::parse(ReadFile(File("f.json"))).at("groups");
    ASSERT_EQ(groups.size(), c.applications.size());
    EXPECT_EQ(groups[0].at("application"), c.applications[0]);
  }
  // The stutter factor is the summary's; below 1 it is refused.
  ASSERT_EQ(Run({"analyze", one, "--stutter-factor", "3.5", "--json", File("f.json").string()})
                .exit_code,
            0);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(File("f.json"))).at("groups")[0].at("stutter").at("factor"),
            3.5);
  EXPECT_EQ(Run({"analyze", one, "--stutter-factor", "0.5"}).exit_code, 2);
  const Result none = Run({"analyze", one, "--process", "c.exe"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err, "error: " + one + ": none of its 2 groups is of process c.exe\n");

  // b.exe is in both, first in one and second in the other; a.exe and c.exe in one each.
  const Result compared = Run({"compare", File("one.json").string(), File("two.json").string(),
                               "--json", File("c.json").string()});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  const nlohmann::json comparison = nlohmann::json::parse(ReadFile(File("c.json")));
  EXPECT_EQ(comparison.at("groups").size(), 1u);
  EXPECT_EQ(comparison.at("groups")[0].at("groups")[1].at("matched_by"), "application");
  EXPECT_EQ(comparison.at("only_in_one_run").size(), 2u);
  EXPECT_THAT(compared.out, HasSubstr("  A: b.exe, process 20, swap chain 0x00B\n"
                                      "  B: b.exe, process 10, swap chain 0x00A (matched by "
                                      "application: another swap chain)\n"));
  EXPECT_THAT(compared.out, HasSubstr("only in one run\n  A: a.exe, process 10, swap chain 0x00A\n"
                                      "  B: c.exe, process 20, swap chain 0x00B\n"));
  const Result unmatched = Run({"compare", File("one.json").string(), File("two.json").string(),
                                "--process", "a.exe"});
  EXPECT_EQ(unmatched.exit_code, 2);
  EXPECT_THAT(unmatched.err, HasSubstr("no group of process a.exe in the first summary matches"));
  const Result paired = Run({"compare", File("one.json").string(), File("two.json").string(),
                             "--swapchain", "0xA", "--pair", "a.exe=b.exe"});
  ASSERT_EQ(paired.exit_code, 0) << paired.err;
  EXPECT_THAT(paired.out, HasSubstr("  A: a.exe, process 10, swap chain 0x00A\n"
                                    "  B: b.exe, process 10, swap chain 0x00A\n"));
  EXPECT_EQ(Run({"compare", File("one.json").string(), File("two.json").string(), "--pair",
                 "a.exe"})
                .exit_code,
            2);
}

// What analyze prints of a capture cannot drive the terminal; --from and --to limit the numbers to
// a time range, --series-limit the per-frame series; a v2 metrics capture says what its frame time
// measures.
TEST_F(VekhostTest, AnalyzeShowsCaptureTextSafelyAndLimitsTimeAndSeries) {
  {
    std::ofstream capture(File("capture.csv"), std::ios::binary);
    capture << "Application,ProcessID,SwapChainAddress,CPUStartTime,FrameTime,DisplayedTime\n";
    for (int i = 0; i < 10; ++i) {
      capture << "\"a\x1b[2J\x07.exe\",1,0x1\r," << i << "," << (i == 5 ? 50 : 10) << ",10\n";
    }
  }
  const Result r = Run({"analyze", File("capture.csv").string(), "--from", "2", "--to", "6",
                        "--series-limit", "3", "--json", File("s.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("a\\x1b[2J\\x07.exe, process 1, swap chain 0x1\\x0d\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(r.out, HasSubstr("10 frames in 1 group; the numbers are of the frames from 2 s to 6 s"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("\n  frames +5\n"));
  EXPECT_THAT(r.out, HasSubstr("frame time, ms between CPU starts"));
  const nlohmann::json group = nlohmann::json::parse(ReadFile(File("s.json"))).at("groups").at(0);
  EXPECT_EQ(group.at("frames"), 5);
  EXPECT_EQ(group.at("frame_time_ms").at("max"), 50.0);
  EXPECT_NEAR(group.at("average_fps").get<double>(), 1000.0 / 18.0, 1e-9);  // 10, 10, 10, 50, 10
  EXPECT_EQ(group.at("frame_time_kind"), "between_cpu_starts");
  EXPECT_EQ(group.at("series_decimated"), true);
  EXPECT_EQ(group.at("series").at("time_s").size(), 3u);
  EXPECT_EQ(group.at("series").at("time_s").at(0), 2.0);
  // The summary says which frames it is of; a --from nearer 0 than a double holds is 0.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(File("s.json"))).at("window_s"),
            (nlohmann::json{{"from", 2.0}, {"to", 6.0}}));
  for (const auto& [args, window] :
       {std::pair{std::vector<std::string>{"--from", "1e-400"},
                  nlohmann::json{{"from", 0.0}, {"to", nullptr}}},
        std::pair{std::vector<std::string>{},
                  nlohmann::json{{"from", nullptr}, {"to", nullptr}}}}) {
    std::vector<std::string> command = {"analyze", File("capture.csv").string(), "--json",
                                        File("w.json").string()};
    command.insert(command.end(), args.begin(), args.end());
    const Result windowed = Run(command);
    ASSERT_EQ(windowed.exit_code, 0) << windowed.err;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(File("w.json"))).at("window_s"), window);
  }

  {
    std::ofstream bad(File("bad.csv"), std::ios::binary);
    bad << "Application,ProcessID,SwapChainAddress,FrameTime,DisplayedTime\n"
           "a.exe,1,0x1,\"1\x1b]0;owned\x07\",10\n";
  }
  const Result refused = Run({"analyze", File("bad.csv").string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.err, HasSubstr("'1\\x1b]0;owned\\x07' is not a number"));
  EXPECT_THAT(refused.err, Not(HasSubstr("\x1b")));
  const Result backwards = Run({"analyze", File("capture.csv").string(), "--from", "3", "--to", "1"});
  EXPECT_EQ(backwards.exit_code, 2);
  EXPECT_THAT(backwards.err, HasSubstr("--to 1 is before --from 3"));
}

// --report of a run and of analyze: the page of the same summary that --json writes.
TEST_F(VekhostTest, ReportOfARunAndOfACapture) {
  const Result r = Run(
      {"--seconds", "2", "--json", File("s.json").string(), "--report", File("r.html").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("report: " + File("r.html").string()));
  const nlohmann::json summary = nlohmann::json::parse(ReadFile(File("s.json")));
  const std::string page = ReadFile(File("r.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  const nlohmann::json& group = summary.at("groups").at(0);
  EXPECT_THAT(page, HasSubstr("data-key=\"frames\" data-run=\"run\">" +
                              std::to_string(group.at("frames").get<long>()) + "</td>"));
  EXPECT_THAT(page, HasSubstr("id=\"group-0-lateness\""));
  EXPECT_EQ(CountOf(page, "class=\"curve r0\" data-series=\"frame_time_ms\" data-run=\"run\""), 1u);

  {
    std::ofstream capture(File("capture.csv"), std::ios::binary);
    capture << "Application,ProcessID,SwapChainAddress,MsBetweenPresents,MsBetweenDisplayChange,"
               "MsUntilDisplayed,TimeInSeconds\n"
               "<b>a.exe</b>,1,0x1,16.6,16.6,1.0,0.1\n<b>a.exe</b>,1,0x1,16.6,16.6,1.0,0.12\n";
  }
  const Result a =
      Run({"analyze", File("capture.csv").string(), "--report", File("a.html").string()});
  ASSERT_EQ(a.exit_code, 0) << a.out << a.err;
  const std::string capture_page = ReadFile(File("a.html"));
  EXPECT_THAT(capture_page, HasSubstr("<h2>&lt;b&gt;a.exe&lt;/b&gt;, process 1, swap chain 0x1"));
  EXPECT_THAT(capture_page, Not(HasSubstr("id=\"group-0-lateness\"")));

  const std::string unwritable = File("no_such_dir/r.html").string();
  const Result refused = Run({"--seconds", "2", "--report", unwritable});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "error: cannot write the report to '" + unwritable +
                             "': " + std::generic_category().message(ENOENT) + "\n");
}

// analyze and compare keep one rule for values: what analyze reads at the bounds, and frame times
// so near 0 that no rate a summary holds comes of them, make summaries compare reads.
TEST_F(VekhostTest, CompareReadsEverySummaryAnalyzeWrites) {
  const std::string header =
      "Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents,"
      "MsBetweenDisplayChange,MsUntilDisplayed\n";
  const std::pair<const char*, std::string> captures[] = {
      {"bounds.csv", header + "a,1,0x1,-1e12,1e15,1e15,1\na,1,0x1,1e12,1e15,-1e15,1\n"},
      {"near_zero.csv", header + "a,1,0x1,0,1e-30,1e-30,1\na,1,0x1,1e-30,1e-30,0,1\n"},
  };
  std::vector<std::string> summaries;
  for (const auto& [name, text] : captures) {
    std::ofstream(File(name), std::ios::binary) << text;
    summaries.push_back(File(name).string() + ".json");
    const Result r = Run({"analyze", File(name).string(), "--json", summaries.back()});
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
  }
  const Result compared = Run({"compare", summaries[0], summaries[1]});
  EXPECT_EQ(compared.exit_code, 0) << compared.err;
  const nlohmann::json near_zero = nlohmann::json::parse(ReadFile(summaries[1]));
  EXPECT_TRUE(near_zero.at("groups").at(0).at("average_fps").is_null());
}

// compare: summaries side by side against the first, and each way a summary can be wrong, exit 2.
TEST_F(VekhostTest, CompareShowsSummariesSideBySide) {
  const auto summary = [](double p95) {
    return nlohmann::json{
        {"source", "vekhost run"},
        {"groups",
         {{{"application", "vekhost"},
           {"process_id", 1},
           {"swap_chain", "0x1"},
           {"frames", 3},
           {"frame_time_ms", {{"p50", 16.0}, {"p95", p95}, {"p99", p95}, {"max", p95}}},
           {"series",
            {{"time_s", {0.0, 0.016, 0.032}}, {"frame_time_ms", {nullptr, 16.0, p95}}}}}}}};
  };
  const std::string a = File("a.json").string(), b = File("b.json").string(),
                    third = File("c.json").string();
  std::ofstream(a) << summary(20.0).dump();
  std::ofstream(b) << summary(25.0).dump();
  std::ofstream(third) << summary(15.0).dump();
  const Result r = Run({"compare", a, b, third, "--report", File("c.html").string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("A: " + a + " (vekhost run)\nB: " + b + " (vekhost run)\nC: " + third +
                               " (vekhost run)\n"));
  // Each run against the first.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("frame time p95, ms +20.000 +25.000 +\\+5.000 "
                                              "+\\+25.0% +15.000 +-5.000 +-25.0%"));
  EXPECT_THAT(r.out, HasSubstr("report: " + File("c.html").string()));
  const std::string page = ReadFile(File("c.html"));
  EXPECT_THAT(page, HasSubstr("<h1>Frame-time comparison</h1>"));
  EXPECT_THAT(page, HasSubstr("data-series=\"frame_time_ms\" data-run=\"c\""));

  std::ofstream(File("bad.json")) << "{\"groups\": [}";
  std::ofstream(File("huge.json")) << "{\"groups\": [\n  {\"frames\": 1e400}]}";
  std::ofstream(File("trace.json")) << "{\"traceEvents\": []}";
  const std::string missing = File("none.json").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {"missing", {"compare", a, missing}, "error: cannot read the summary '" + missing + "'\n"},
      {"not JSON",
       {"compare", File("bad.json").string(), b},
       "error: '" + File("bad.json").string() +
           "' is not JSON: parse error at line 1, column 13: syntax error while parsing value - "
           "unexpected '}'; expected '[', '{', or a literal\n"},
      {"a number beyond a double",
       {"compare", a, File("huge.json").string()},
       "error: '" + File("huge.json").string() +
           "' is not JSON: at line 2, column 18, a number beyond what a double holds\n"},
      {"not a summary",
       {"compare", a, File("trace.json").string()},
       "error: '" + File("trace.json").string() +
           "' is not a vekhost summary: groups is missing\n"},
      {"a run's option",
       {"--seconds", "3", "compare", a, b},
       "error: --seconds is an option of a run, not of compare\n"},
      {"the report over a summary",
       {"compare", a, b, "--report", b},
       "error: --report '" + b + "' would overwrite a summary it reads\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Result bad = Run(c.args);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err, c.err);
  }
  const Result one = Run({"compare", a});
  EXPECT_EQ(one.exit_code, 2);
  EXPECT_THAT(one.err, HasSubstr("SUMMARIES takes two or more files"));
  EXPECT_EQ(nlohmann::json::parse(ReadFile(b)), summary(25.0));
}

// A module file that does not load, or lacks the entry points, is named and refused.
TEST_F(VekhostTest, ModuleFileThatDoesNotServeIsRefused) {
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing file", File("nothing.so").string(), "cannot load module '"},
      {"no entry points", VEKBASE_PATH, "lacks the export 'VekCreateInterface'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run({"--module", c.path});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.err, HasSubstr(c.path));
  }
}

// Entry points that answer nonsense are named for what they did, not printed as they came.
TEST_F(VekhostTest, ModuleWithOddAnswersIsToldClearly) {
  const Result r = Run({"--module", ODD_MODULE_PATH, "--seconds", "2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr(", build unknown (VekBuildIdentity gave a null string)\n"));
  EXPECT_THAT(r.out, HasSubstr("interfaces offered: 4294967295, more than any module offers (256 "
                               "at most): none listed\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("(null)")));
  EXPECT_EQ(r.err, "error: the module answers no vek::IModule version 2\n");
}

// Results that could not be written are refused before the run, not after it.
TEST_F(VekhostTest, UnwritableOutputFileIsRefusedBeforeTheRun) {
  const std::string path = File("no_such_dir/trace.json").string();
  const Result r = Run({"--seconds", "2", "--trace", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: cannot write the trace to '" + path +
                       "': " + std::generic_category().message(ENOENT) + "\n");
  EXPECT_THAT(r.out, Not(HasSubstr("starting: ")));
}

#if !defined(_WIN32)
// A result that cannot be written after the run says the system's reason, as the runner's own
// error: not under a kind number of the host's or the module's.
TEST_F(VekhostTest, ResultWriteFailureAfterTheRunSaysWhy) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const Result r = Run({"--seconds", "1", "--csv", "/dev/full"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("error: writing the present CSV to '/dev/full' failed: " +
                               std::generic_category().message(ENOSPC) + "\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("kind")));
}
#endif

// SIGINT or SIGTERM (Ctrl+Break on Windows) during an open-ended run stops it cleanly: summary
// printed, exit 0.
#if !defined(_WIN32)
// A window asked for, or the vulkan driver (which needs one) taken by the module, where no X
// display can be opened: the run says so and fails (--window before it starts, the driver as the
// module starts), without a hang and without result files. A family that takes no driver runs
// without a window, whatever gpu.driver names.
TEST_F(VekhostTest, WindowWithoutAnXDisplayFailsClearly) {
  const char* saved = std::getenv("DISPLAY");
  const std::string display = saved != nullptr ? saved : "";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--window", "640x360"},
           {"--set", "gpu.driver=vulkan"},
           {"--family", "2", "--set", "gpu.driver=vulkan"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    for (const char* value : {static_cast<const char*>(nullptr), ":65000"}) {
      if (value == nullptr) {
        unsetenv("DISPLAY");
      } else {
        setenv("DISPLAY", value, 1);
      }
      std::vector<std::string> all = {"--seconds", "2", "--csv", File("presents.csv").string()};
      all.insert(all.end(), args.begin(), args.end());
      const Result r = Run(all);
      EXPECT_EQ(r.exit_code, 1);
#if VEKHOST_TEST_HAS_X11
      EXPECT_EQ(r.err, value == nullptr
                           ? "error (kind 6, unavailable): no X display: DISPLAY is not set\n"
                           : "error (kind 6, unavailable): no X display: cannot open ':65000'\n");
#else
      EXPECT_EQ(r.err,
                "error (kind 6, unavailable): this build has no window: libX11 was not found "
                "when it was configured\n");
#endif
      if (args.front() == "--window") {
        EXPECT_THAT(r.out, Not(HasSubstr("starting: ")));
      } else {
        EXPECT_THAT(r.out, HasSubstr("starting: "));
      }
      EXPECT_THAT(r.out, Not(HasSubstr("window: ")));
      EXPECT_FALSE(fs::exists(File("presents.csv")));
    }
  }
  unsetenv("DISPLAY");
  const Result none = Run({"--seconds", "1", "--family", "0", "--set", "gpu.driver=vulkan"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr("starting: family 0, gpu.driver=vulkan; "));
  EXPECT_THAT(none.out, HasSubstr("no graphics driver: the title runs on null graphics"));
  EXPECT_THAT(none.out, Not(HasSubstr("window")));
  if (saved != nullptr) {
    setenv("DISPLAY", display.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}
#endif

TEST_F(VekhostTest, StopSignalEndsAnOpenEndedRunCleanly) {
  if (!vek::vekhost_test::CanAskToStop()) GTEST_SKIP() << "no console to send Ctrl+Break through";
  for (const std::string& request : vek::vekhost_test::StopRequests()) {
    SCOPED_TRACE(request);
    const vek::vekhost_test::Process process = Spawn({"--seconds", "0"});
    // Wait for the first status line, so the title and the presentation thread run.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(File("stdout")).find("[") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    vek::vekhost_test::AskToStop(process, request);
    const Result r = Wait(process);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("stopping: interrupted"));
    EXPECT_THAT(r.out, HasSubstr("summary"));
    EXPECT_GT(NumberAfter(r.out, "frames "), 0);
  }
}

}  // namespace
