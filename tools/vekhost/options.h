// The runner's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/vekhost/stats/group_filter.h"
#include "tools/vekhost/stats/summary_json.h"

namespace vek::vekhost {

// Names under which the runner's host registers its two simulated graphics drivers.
inline constexpr const char* kXenosDriverName = "null";     // Xenos interface, renders nothing
inline constexpr const char* kPlainDriverName = "noxenos";  // no Xenos interface

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;      // the module, a file or a check failed
inline constexpr int kExitUsage = 2;        // the command line or a --set was refused
inline constexpr int kExitOutOfMemory = 3;  // analyze: the capture does not fit in memory

// What the runner was asked to do: run the module (no subcommand), or read a capture.
enum class Command : std::uint8_t {
  kRun,      // vekhost [options]
  kAnalyze,  // vekhost analyze CAPTURE.csv [--json FILE] [--report FILE] [--series-limit N]
             //   [--from S] [--to S] [--process NAME] [--swapchain ADDRESS] [--stutter-factor F]
  kCompare,  // vekhost compare A.json B.json [C.json ...] [--report FILE] [--json FILE]
             //   [--process NAME] [--swapchain ADDRESS] [--pair A_NAME=B_NAME ...]
};

struct Options {
  Command command = Command::kRun;
  std::string capture_path;  // analyze: the capture to read
  std::string json_path;     // run and analyze: the frame summary as JSON, compare: the
                             // comparison; none when empty
  std::string report_path;   // run, analyze and compare: the HTML report; none when empty
  std::vector<std::string> summary_paths;  // compare: A.json (the baseline), B.json, ...
  // analyze: frames per group up to which the JSON series is per frame (0: no limit); the default
  // is summary_json.h's kDefaultSeriesLimit.
  std::size_t series_limit = kDefaultSeriesLimit;
  // analyze: the time range of frames it reads, in seconds; none: from the start, to the end.
  std::optional<double> from_s, to_s;
  // analyze: the stutter count's factor (frame_stats.h).
  double stutter_factor = kDefaultStutterFactor;
  // analyze and compare: only the groups of this application (or process ID) and swap chain.
  GroupFilter filter;
  // compare: application names taken as one in matching groups, from --pair A_NAME=B_NAME.
  std::vector<std::pair<std::string, std::string>> same_application;

  std::string module_path;        // the module file to load
  double seconds = 10.0;          // 0: until SIGINT or SIGTERM
  int family = 1;                 // the title's graphics family
  std::vector<std::string> sets;  // "gpu.KEY=VALUE", in command-line order
  double frame_ms = 8.0;          // mean of the simulated title's frame time
  double jitter_ms = 1.0;         // its spread: frame times are uniform in mean +- jitter
  double refresh_hz = 60.0;       // the simulated guest vblank rate
  unsigned load = 0;              // spinning threads beside the title for the run
  int log_level = 3;              // the lowest level written
  std::string trace_path;
  std::string csv_path;
  bool list_settings = false;
  bool list_interfaces = false;

  // The window and the guest front buffer (run/window.h).
  bool window = false;                                     // --window was given
  std::uint32_t window_width = 1280, window_height = 720;  // --window WxH: the client area
  std::uint32_t title_width = 1280, title_height = 720;    // --title-size WxH: the front buffer

  // The Vulkan driver (run/vulkan.h).
  std::string present_mode = "mailbox";  // --present-mode: fifo, fifo_relaxed, mailbox, immediate
  std::uint32_t images = 3;              // --images: swapchain images asked for
  bool vk_validation = false;            // --vk-validation: the Khronos validation layer
  std::string vk_device;                 // --vk-device: an index or a part of a name; empty: best
  std::string vk_read_back_path;         // --vk-read-back: what each present's image showed

  // The D3D12 driver (run/d3d12.h), with --present-mode and --images (its buffers) above.
  std::string dx_adapter;        // --dx-adapter: an index or a part of a name; empty: the first
  std::uint32_t dx_latency = 1;  // --dx-latency: SetMaximumFrameLatency
  bool dx_readback = false;      // --dx-readback: each presented back buffer read back
};

// The title of the runner's window, by which tests find it.
inline constexpr const char* kWindowTitle = "vekhost";

// Whether the run opens a window: asked for with --window, or for the vulkan driver or (in the
// Windows build) the d3d12 driver, the last gpu.driver of the --set values.
bool WindowRequested(const Options& options);

// What parsing the command line gave: options to run with, or an exit code (after --help, or
// after a refused command line whose message has been printed).
using ParsedOptions = std::variant<Options, int>;

// [control thread] Parses argv; prints --help and errors itself. A single-valued option given
// twice takes the last value, so a script's defaults can come before its caller's arguments. Every
// number is refused unless finite and within its option's range, naming the option. Two result
// files on one path are refused. `default_module` is the module
// path used without --module.
ParsedOptions ParseOptions(int argc, const char* const* argv, const std::string& default_module);

// The module file beside a runner at `executable`: ../lib/libvekgpu.so from its folder, vekgpu.dll
// in it on Windows.
std::string DefaultModulePath(const std::string& executable);

// Splits "gpu.KEY=VALUE" at its first '='. False when there is no '=' or the key is empty.
bool SplitSetting(const std::string& assignment, std::string& key, std::string& value);

}  // namespace vek::vekhost
