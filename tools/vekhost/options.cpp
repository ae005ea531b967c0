/*
 * Turns the command line into an Options value or an exit code, and holds the small text parsers
 * this needs. ParseOptions binds the CLI11 options to fields of one local Options, or to local
 * strings where the text is taken apart later, and then lets CLI11 parse. The checks built by
 * NumberWithin and SizeWithin run during that parse and judge one value at a time. Rules that join
 * several options, such as two results on one path or a time range that ends before it starts, are
 * tested after it, where each refusal prints one line to stderr and returns kExitUsage.
 * WindowRequested works on the finished Options and reads the --set texts again.
 */
#include "tools/vekhost/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "host/format.h"
#include "tools/vekhost/shared/platform.h"
#include "tools/vekhost/shared/result_file.h"

namespace vek::vekhost {

// Works on the text of the path alone, without touching the disk, so the result may name a file
// that does not exist. With ../lib/libvekgpu.so as the relative part, /opt/vek/bin/vekhost gives
// /opt/vek/lib/libvekgpu.so; a bare "vekhost" has an empty folder and gives ../lib/libvekgpu.so,
// relative to the working directory.
std::string DefaultModulePath(const std::string& executable) {
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  return (folder / platform::ModuleFromRunnerFolder()).lexically_normal().string();
}

// Further '=' signs stay in the value, and the value may be empty: "gpu.a=b=c" gives "gpu.a" and
// "b=c", and "gpu.a=" gives "gpu.a" and "".
bool SplitSetting(const std::string& assignment, std::string& key, std::string& value) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) {
    return false;
  }
  // Both outputs are written only here, after the refusals, so a caller's strings are unchanged
  // when the result is false.
  key = assignment.substr(0, eq);
  value = assignment.substr(eq + 1);
  return true;
}

namespace {

// A numeric option's check, before CLI11 converts the text: a number (a whole one when `whole`),
// finite, within min .. max. CLI11 puts the option's name in front of the message.
CLI::Validator NumberWithin(double min, double max, bool whole) {
  // CLI11 reads an empty returned string as a pass and anything else as the error message. The
  // text comes by reference, so a change made here is what CLI11 converts afterwards. The bounds
  // are captured by value because the lambda outlives this call.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // std::from_chars ignores the locale and skips neither leading blanks nor a '+', so " 5"
        // and "+5" are refused. Comparing its end with `last` also refuses trailing text such as
        // "5ms".
        const char* const first = text.data();
        const char* const last = text.data() + text.size();
        double value = 0.0;
        if (whole) {
          std::int64_t integer = 0;
          // "3.0" stops at the point and fails the end test. A value too large for 64 bits sets
          // `failed` and gets the same message.
          const auto [end, failed] = std::from_chars(first, last, integer);
          if (failed != std::errc() || end != last) {
            return Format("'{}' is not a whole number", text);
          }
          // The conversion is exact up to 2^53, far above the largest whole-number bound used
          // here, 1e9, so the range test below sees the number as typed.
          value = static_cast<double>(integer);
        } else {
          // Out of range is let through this test because from_chars reports it for a well-formed
          // number that is too large or too small, and leaves `value` as it was. The strtod call
          // below tells the two apart: "1e999" gives infinity, "1e-999" gives a value next to 0.
          const auto [end, failed] = std::from_chars(first, last, value);
          if (end != last || (failed != std::errc() && failed != std::errc::result_out_of_range)) {
            return Format("'{}' is not a number", text);
          }
          // Out of range either way: nearer 0 than a double holds is 0 (CLI11 then reads the 0),
          // beyond it is not finite.
          if (failed == std::errc::result_out_of_range &&
              std::fabs(std::strtod(text.c_str(), nullptr)) < 1.0) {
            // The text has to change along with `value`, since CLI11 converts the text and not
            // this double. The 0 still meets the range test: "1e-999" passes for --frame-ms, whose
            // minimum is 0, and is refused for --refresh-hz, whose minimum is 1.
            text = "0";
            value = 0.0;
          } else if (failed == std::errc::result_out_of_range || !std::isfinite(value)) {
            // from_chars also accepts "inf" and "nan", which end here. A NaN must not reach the
            // range test, where both comparisons would be false and let it pass.
            return Format("'{}' is not a finite number", text);
          }
        }
        // Both bounds are themselves allowed.
        if (value < min || value > max) {
          return Format("{} is not within {} .. {}", text, min, max);
        }
        return std::string();
      },
      "", "NUMBER");
}

// Two result files on one path would overwrite each other: refuses that, and a result written over
// the capture being read. Paths are compared as the files they end in (a link followed also where
// it names nothing yet), absolute and normalised.
bool SamePath(const std::string& a, const std::string& b) {
  // Selects the overloads that report through an error code, so a path the file system cannot
  // resolve does not throw out of the option checks.
  std::error_code ignored;
  const auto normal = [&](const std::string& p) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(ResultTarget(p), ignored),
                                             ignored)
        .lexically_normal();
  };
  return normal(a) == normal(b);
}

// "WxH" as two whole numbers within min .. max each, or false.
bool ParseSize(const std::string& text, std::uint32_t min, std::uint32_t max, std::uint32_t& width,
               std::uint32_t& height) {
  // Splits at the first lower-case 'x', so "1280X720" is no size, and "1280x720x2" fails because
  // "720x2" is not a whole number. On false, `width` or `height` may already have been
  // overwritten: "1280x" stores 1280 before the empty height fails.
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const auto whole = [&](std::string_view part, std::uint32_t& value) {
    // Parsing into an unsigned type refuses a minus sign, and an empty part fails as no number at
    // all. The value is written before the range is tested, so callers must not use it after
    // false.
    const auto [end, failed] = std::from_chars(part.data(), part.data() + part.size(), value);
    return failed == std::errc() && end == part.data() + part.size() && value >= min &&
           value <= max;
  };
  const std::string_view all(text);
  return whole(all.substr(0, x), width) && whole(all.substr(x + 1), height);
}

// The sizes, as CLI11 checks: a window up to what X11 and Vulkan devices take; a front buffer
// wide enough for the frame code and at most what the title's display registers hold.
constexpr std::uint32_t kWindowMin = 16, kWindowMax = 16384;
constexpr std::uint32_t kTitleMin = 64, kTitleMax = 4095;

// Only judges the text and drops the numbers. ParseOptions parses the same text again after the
// CLI11 parse, which relies on the bounds being the same in both places.
CLI::Validator SizeWithin(std::uint32_t min, std::uint32_t max) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // Scratch values that ParseSize needs as targets; they are gone once the check returns.
        std::uint32_t w = 0, h = 0;
        if (!ParseSize(text, min, max, w, h)) {
          return Format("'{}' is not a size WxH of {} .. {} pixels a side", text, min, max);
        }
        return std::string();
      },
      "", "WxH");
}

// CLI11 keeps references to both strings and fills them during the parse, so they must outlive it.
// A string that stays empty means the option was not given.
void AddWindowOptions(CLI::App& app, std::string& window_size, std::string& title_size) {
  app.add_option("--window", window_size,
                 "Opens a window of WxH pixels for the driver to present into (the vulkan "
                 "driver opens one of 1280x720 without it)")
      ->type_name("WxH")
      ->check(SizeWithin(kWindowMin, kWindowMax));
  // The default string is shown in the help only and does not fill `title_size`. The size used
  // without the option is the one in Options, so the two have to be changed together.
  app.add_option("--title-size", title_size,
                 "The title's front buffer, WxH pixels; drawn into with a window")
      ->type_name("WxH")
      ->check(SizeWithin(kTitleMin, kTitleMax))
      ->default_str("1280x720");
}

// The Vulkan driver's options. Mailbox by default: the module paces its presents itself, and
// FIFO would add the display's own wait to each on a real screen (docs/drivers.md, "A real
// Vulkan driver").
void AddVulkanOptions(CLI::App& app, Options& o) {
  // IsMember compares the case as well, so "FIFO" is refused. capture_default_str copies the
  // field's value at the time of this call into the help, so `o` must hold its defaults by then.
  app.add_option("--present-mode", o.present_mode,
                 "The Vulkan driver's present mode: fifo, fifo_relaxed, mailbox or immediate "
                 "(fifo where the window does not offer it); the D3D12 driver's sync interval: "
                 "1 for the fifo modes, 0 otherwise, with tearing for immediate")
      ->type_name("MODE")
      ->check(CLI::IsMember({"fifo", "fifo_relaxed", "mailbox", "immediate"}))
      ->capture_default_str();
  app.add_option("--images", o.images,
                 "Swapchain images the Vulkan driver asks for (the window may give more); the "
                 "D3D12 driver's buffers, 2 .. 16")
      ->type_name("N")
      ->check(NumberWithin(1, 16, true))
      ->capture_default_str();
  app.add_flag("--vk-validation", o.vk_validation,
               "The Khronos validation layer on the Vulkan driver: every message is counted and "
               "shown, and any error makes the exit status 1");
  // Any text is accepted, since whether it is an index or part of a name that fits can be told
  // only against the instance's device list.
  app.add_option("--vk-device", o.vk_device,
                 "The Vulkan device: its index in the instance's list or a part of its name "
                 "(the best by default: discrete, integrated, virtual, then CPU)")
      ->type_name("N|NAME");
  app.add_option("--vk-read-back", o.vk_read_back_path,
                 "Reads the top rows of each image the Vulkan driver presents back, decodes the "
                 "frame code they show and writes one CSV row per present that copied a frame: "
                 "Present, Frame (the frame it took), Shown (-1: no code readable); the D3D12 "
                 "driver reads back every back buffer it presents")
      ->type_name("FILE.csv");
}

#if defined(_WIN32)
// The D3D12 driver's own options (Windows builds); it shares --present-mode and --images.
void AddD3d12Options(CLI::App& app, Options& o) {
  app.add_option("--dx-adapter", o.dx_adapter,
                 "The D3D12 driver's DXGI adapter: its index in the factory's list or a part of "
                 "its name (the first hardware one that makes a device by default)")
      ->type_name("N|NAME");
  app.add_option("--dx-latency", o.dx_latency,
                 "Frames the D3D12 driver's swapchain queues before its frame-latency wait holds "
                 "the next (SetMaximumFrameLatency)")
      ->type_name("N")
      ->check(NumberWithin(1, 16, true))
      ->capture_default_str();
  app.add_flag("--dx-readback", o.dx_readback,
               "The D3D12 driver reads each presented back buffer back and checks its frame "
               "code against the frame presented");
}
#endif

}  // namespace

// Reads the --set texts directly and skips those that do not split, so it gives an answer even for
// an Options that did not come through ParseOptions.
bool WindowRequested(const Options& options) {
  std::string driver;
  for (const std::string& assignment : options.sets) {
    std::string key, value;
    // The loop goes on after a match so that the last assignment wins: "gpu.driver=vulkan"
    // followed by "gpu.driver=null" leaves "null", and then only --window asks for a window.
    if (SplitSetting(assignment, key, value) && key == "gpu.driver") driver = value;
  }
#if defined(_WIN32)
  // The D3D12 driver, which needs a window too, is the Windows build's.
  if (driver == "d3d12") return true;
#endif
  return options.window || driver == "vulkan";
}

// Runs in a fixed order: declare the options, parse, reject run options given to a subcommand,
// test rules across options, convert the sizes, and check the form of each --set. It opens no
// result file, so a refused command line leaves existing files untouched.
ParsedOptions ParseOptions(int argc, const char* const* argv, const std::string& default_module) {
  // The CLI11 options hold references into this object, so it must stay in place until the parse
  // is over. It is returned by value, and nothing may parse through `app` after that.
  Options o;
  o.module_path = default_module;

  CLI::App app(
      "vekhost: loads the graphics module vekgpu through its exported functions, runs it in a "
      "simulated host with a simulated title, and shows how presents are paced.",
      "vekhost");
#if defined(_WIN32)
  // These texts are pieces of the footer below. Whichever variant of `vulkan` is built, it has to
  // end in a comma and a line break, because the footer goes on with "so gpu.driver=... is set
  // before the --set values".
  const std::string d3d12 =
      "  d3d12     the D3D12 driver: the title's frames through a DXGI flip-model swapchain\n"
      "            into the window; chosen by name it opens one (1280x720 without --window);\n"
      "            with a window it is also what gpu.driver=any selects, the module's default\n";
#else
  const std::string d3d12;
#endif
#if defined(VEK_HAVE_VULKAN_DRIVER) && defined(_WIN32)
  const std::string vulkan =
      d3d12 +
      "  vulkan    the Vulkan driver: the title's frames through a swapchain into the window;\n"
      "            chosen by name it opens one (1280x720 without --window). Without a window,\n";
#elif defined(VEK_HAVE_VULKAN_DRIVER)
  const std::string vulkan =
      "  vulkan    the Vulkan driver: the title's frames through a swapchain into the window;\n"
      "            chosen by name it opens one (1280x720 without --window); with a window it is\n"
      "            also what gpu.driver=any selects on Linux. There is no d3d12 driver here,\n";
#elif defined(_WIN32)
  const std::string vulkan = d3d12 + "There is no vulkan driver here; without a window,\n";
#else
  const std::string vulkan =
      "There is no vulkan (this build has no Vulkan headers) or d3d12 driver here,\n";
#endif
  // The names are padded to 9 columns plus a blank, which lines their descriptions up with the
  // hand-spaced "d3d12" and "vulkan" entries, whose text also starts 10 columns after the name
  // does.
  app.footer(Format(
      "Graphics drivers of this host, chosen with --set gpu.driver=NAME:\n"
      "  {:<9} a simulated Xenos driver: renders nothing, keeps guest vblank time\n"
      "  {:<9} a simulated driver without a Xenos interface\n"
      "{}so gpu.driver={} is set before the --set values.\n"
      "Without a driver (--family 0, or gpu.driver=none with a family other than 1) the title "
      "runs\n"
      "on the module's null graphics.\n"
      "Exit status:\n"
      "  {}  done\n"
      "  {}  the module, a file or a check failed (or the Vulkan or D3D12 driver's device was\n"
      "     lost, or a validation layer reported an error), or a result file could not be\n"
      "     written\n"
      "  {}  a bad command line or --set; analyze: a capture that cannot be read, or no group\n"
      "     of the --process/--swapchain asked for; compare: a summary that cannot be read, or\n"
      "     no group of the others that matches one of the first\n"
      "  {}  analyze: the capture does not fit in the memory there is",
      kXenosDriverName, kPlainDriverName, vulkan, kXenosDriverName, kExitOk, kExitFailure,
      kExitUsage, kExitOutOfMemory));
  app.get_formatter()->column_width(30);
  // A later value of a single-valued option wins: scripts put their defaults first.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // Options are added only from here on because CLI11 applies option_defaults to options created
  // after it; one added earlier would refuse a second value instead of taking the last.
  // Subcommands created below inherit the same policy.
  app.add_option("--module", o.module_path, "The module file to load")
      ->type_name("PATH")
      ->capture_default_str();
  app.add_option("--seconds", o.seconds, "How long to run; 0 runs until SIGINT or SIGTERM")
      ->type_name("N")
      ->check(NumberWithin(0.0, 1e7, false))
      ->capture_default_str();
  app.add_option("--family", o.family,
                 "The title's graphics family: 0 none, 1 Xenos, others another")
      ->type_name("N")
      ->check(NumberWithin(0, 255, true))
      ->capture_default_str();
  // take_all overrides the TakeLast default. Without it, only the last --set would survive, and
  // the order that lets a later assignment of one key win would be lost.
  app.add_option("--set", o.sets, "Sets a module setting before start; repeatable, in order")
      ->type_name("gpu.KEY=VALUE")
      ->take_all();
  app.add_option("--frame-ms", o.frame_ms, "Mean frame time of the simulated title, ms")
      ->type_name("MEAN")
      ->check(NumberWithin(0.0, 1000.0, false))
      ->capture_default_str();
  app.add_option("--jitter-ms", o.jitter_ms, "Spread of the title's frame time, ms: MEAN +- J")
      ->type_name("J")
      ->check(NumberWithin(0.0, 1000.0, false))
      ->capture_default_str();
  app.add_option("--refresh-hz", o.refresh_hz, "Rate of the simulated guest vblank, Hz")
      ->type_name("HZ")
      ->check(NumberWithin(1.0, 1000.0, false))
      ->capture_default_str();
  app.add_option("--load", o.load,
                 "Spinning threads beside the title for the run, to show a busy machine")
      ->type_name("N")
      ->check(NumberWithin(0, 1024, true))
      ->capture_default_str();
  const std::map<std::string, int> levels = {{"trace", 0}, {"debug", 1},   {"verbose", 2},
                                             {"info", 3},  {"warning", 4}, {"error", 5}};
  // The transformer replaces a name by its number before the conversion to int, so "Debug" becomes
  // 1. It also accepts the numbers of the map as they are and refuses others, such as 6. The
  // emptied description keeps the whole map out of the help.
  app.add_option("--log-level", o.log_level,
                 "Lowest log level shown: 0 trace, 1 debug, 2 verbose, 3 info, "
                 "4 warning, 5 error (a number or a name)")
      ->type_name("LEVEL")
      ->transform(CLI::CheckedTransformer(levels, CLI::ignore_case).description(""))
      ->capture_default_str();
  app.add_option("--trace", o.trace_path,
                 "Writes a Chrome trace of the run (open in ui.perfetto.dev); none by default")
      ->type_name("FILE.json");
  app.add_option("--csv", o.csv_path,
                 "Writes one CSV row per title frame (PresentMon 1.x's layout); none by default")
      ->type_name("FILE.csv");
  app.add_option("--json", o.json_path,
                 "Writes the frame summary and every frame's numbers as JSON; none by default")
      ->type_name("FILE.json");
  app.add_option("--report", o.report_path,
                 "Writes the frame-time report, one self-contained HTML page; none by default")
      ->type_name("FILE.html");
  // Sizes are collected as text because one option fills two fields. Both strings must live until
  // the parse is done.
  std::string window_size, title_size;
  AddWindowOptions(app, window_size, title_size);
  AddVulkanOptions(app, o);
#if defined(_WIN32)
  AddD3d12Options(app, o);
#endif
  app.add_flag("--list-settings", o.list_settings,
               "Lists the \"gpu\" settings, after any --set, and exits");
  app.add_flag("--list-interfaces", o.list_interfaces,
               "Lists the interfaces the module offers, and exits");

  CLI::App* analyze = app.add_subcommand(
      "analyze",
      "Reads a PresentMon capture (its 1.x, 2.x or v2 metrics CSV, or a --csv of this runner) and "
      "prints the frame-time numbers of each application, process and swap chain in it");
  analyze->add_option("CAPTURE", o.capture_path, "The capture to read")
      ->type_name("CAPTURE.csv")
      ->required();
  // Binds the same field as the run's --json, as --report below does with its own, so the result
  // path lands in one place whether the option stands before or after the word "analyze".
  analyze->add_option("--json", o.json_path, "Writes the summary as JSON")->type_name("FILE.json");
  analyze
      ->add_option("--report", o.report_path,
                   "Writes the frame-time report, one self-contained HTML page")
      ->type_name("FILE.html");
  analyze
      ->add_option("--series-limit", o.series_limit,
                   "Frames per group up to which the JSON series holds every frame; a longer "
                   "series is decimated into N columns of min, max and median (0: no limit)")
      ->type_name("N")
      ->check(NumberWithin(0, 1e9, true))
      ->capture_default_str();
  analyze
      ->add_option("--stutter-factor", o.stutter_factor,
                   "A stutter is a frame time above this many times the median of its 20 "
                   "neighbours' (10 before, 10 after)")
      ->type_name("F")
      ->check(NumberWithin(1, 1000, false))
      ->capture_default_str();
  // The target is an optional, so a missing --from stays distinct from --from 0. Negative times
  // are within the range.
  analyze->add_option("--from", o.from_s, "Reads only the frames from this time on, in seconds")
      ->type_name("S")
      ->check(NumberWithin(-1e12, 1e12, false));
  analyze->add_option("--to", o.to_s, "Reads only the frames up to this time, in seconds")
      ->type_name("S")
      ->check(NumberWithin(-1e12, 1e12, false));

  // Both subcommands bind the same o.filter, so the code that selects groups need not know which
  // command was given.
  const auto add_filter = [&](CLI::App* command) {
    command
        ->add_option("--process", o.filter.process,
                     "Takes only the groups of this application (its name, in either case, or a "
                     "process ID)")
        ->type_name("NAME");
    command
        ->add_option("--swapchain", o.filter.swap_chain,
                     "Takes only the groups of this swap chain (its address, 0x1C0 and "
                     "0x00000000000001C0 alike)")
        ->type_name("ADDRESS");
  };
  add_filter(analyze);

  CLI::App* compare = app.add_subcommand(
      "compare",
      "Puts frame summaries (--json files of runs or of analyze) side by side, the first the "
      "baseline A: every number, each other run's difference from A and the change");
  // TakeAll is needed against the inherited TakeLast, which would drop the leading files. The
  // order is kept, and the first entry is the baseline.
  compare
      ->add_option("SUMMARIES", o.summary_paths,
                   "Two or more summaries: the baseline A, then B, C, ...")
      ->type_name("FILE.json")
      ->expected(2, CLI::detail::expected_max_vector_size)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->required();
  compare
      ->add_option("--report", o.report_path,
                   "Writes the comparison as one self-contained HTML page")
      ->type_name("FILE.html");
  compare
      ->add_option("--json", o.json_path,
                   "Writes the comparison as JSON: every number, difference and change, and "
                   "whether it is within the runs' noise")
      ->type_name("FILE.json");
  // Holds the raw A_NAME=B_NAME texts for the parse; they are split into o.same_application once
  // it has succeeded.
  std::vector<std::string> pairs;
  compare
      ->add_option("--pair", pairs,
                   "Takes two application names as one in matching groups (the same game under "
                   "two builds' names); may be given more than once")
      ->type_name("A_NAME=B_NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add_filter(compare);

  try {
    // CallForHelp derives from ParseError, so it has to be caught first. Otherwise --help would
    // end with kExitUsage instead of the 0 that app.exit returns for it.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints. CLI11's own exit code is dropped so that every refused
    // command line ends with kExitUsage.
    app.exit(e, std::cout, std::cerr);
    return kExitUsage;
  }

  // With neither subcommand, o.command keeps its default, kRun.
  if (analyze->parsed() || compare->parsed()) {
    o.command = analyze->parsed() ? Command::kAnalyze : Command::kCompare;
    // The run's options mean nothing to a capture's analysis or to a comparison; the results
    // both share with a run may come before the command's name.
    for (const CLI::Option* option : app.get_options()) {
      // app.get_options() lists the top-level options only, so an option written after the
      // subcommand's name is not counted here. "--seconds 5 analyze c.csv" is refused, while
      // "--report r.html analyze c.csv" passes.
      const std::string name = option->get_name();
      const bool shared = name == "--report" || (name == "--json" && analyze->parsed());
      if (option->count() > 0 && !shared && name != "--help") {
        std::cerr << Format("error: {} is an option of a run, not of {}\n", name,
                            analyze->parsed() ? "analyze" : "compare");
        return kExitUsage;
      }
    }
  }
  for (const std::string& pair : pairs) {
    // Splits at the first '=', and unlike SplitSetting also refuses an empty right side, since
    // both halves must be names. "a=b=c" pairs "a" with "b=c".
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
      std::cerr << Format("error: compare: --pair '{}' is not of the form A_NAME=B_NAME\n", pair);
      return kExitUsage;
    }
    o.same_application.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  // Tested only when both ends are given. Equal ends are accepted and leave a range of one
  // instant.
  if (o.from_s && o.to_s && *o.to_s < *o.from_s) {
    std::cerr << Format("error: analyze: --to {} is before --from {}\n", *o.to_s, *o.from_s);
    return kExitUsage;
  }
  // Past this point a comparison has its baseline and at least one other summary.
  if (compare->parsed() && o.summary_paths.size() < 2) {
    std::cerr << Format(
        "error: compare: SUMMARIES takes two or more files, A.json B.json ...; "
        "got {}\n",
        o.summary_paths.size());
    return kExitUsage;
  }
  // Reached by an explicit empty --module, which has no check of its own, and equally by an empty
  // `default_module`.
  if (o.module_path.empty()) {
    std::cerr << "error: --module: an empty path names no module file\n";
    return kExitUsage;
  }
  // Pairs each result option with its path so that the loop below can name the option in its
  // messages. The pointers lead into `o` and are used only while it is in scope. An option that
  // writes a file belongs in this table, or its path goes unchecked.
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--trace", &o.trace_path},
      {"--csv", &o.csv_path},
      {"--json", &o.json_path},
      {"--report", &o.report_path},
      {"--vk-read-back", &o.vk_read_back_path}};
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    const auto& [name, path] = outputs[i];
    if (path->empty()) {
      continue;
    }
    // Comparing only with earlier entries meets each pair once and never a path with itself:
    // --report, at index 3, is compared with --trace, --csv and --json.
    for (std::size_t j = 0; j < i; ++j) {
      if (!outputs[j].second->empty() && SamePath(*outputs[j].second, *path)) {
        std::cerr << Format("error: {} and {} name one file, '{}': each needs its own\n",
                            outputs[j].first, name, *path);
        return kExitUsage;
      }
    }
    // The capture path is filled by analyze alone and the summary list by compare alone, so for a
    // run neither this test nor the next one applies.
    if (!o.capture_path.empty() && SamePath(o.capture_path, *path)) {
      std::cerr << Format("error: {} '{}' would overwrite the capture it reads\n", name, *path);
      return kExitUsage;
    }
    for (const std::string& summary : o.summary_paths) {
      if (SamePath(summary, *path)) {
        std::cerr << Format("error: {} '{}' would overwrite a summary it reads\n", name, *path);
        return kExitUsage;
      }
    }
  }

  if (!window_size.empty()) {
    o.window = true;
    // The result can be ignored because SizeWithin accepted this text with the same bounds during
    // the parse. If the bounds differed, a failed split could leave one side new and the other at
    // its default.
    ParseSize(window_size, kWindowMin, kWindowMax, o.window_width, o.window_height);
  }
  // Without --title-size the 1280 by 720 defaults in Options stand.
  if (!title_size.empty()) {
    ParseSize(title_size, kTitleMin, kTitleMax, o.title_width, o.title_height);
  }

  // Checks the form only and drops the parts. o.sets keeps the full texts in command-line order,
  // and the key is not compared with any list of settings here.
  for (const std::string& assignment : o.sets) {
    std::string key, value;
    if (!SplitSetting(assignment, key, value)) {
      std::cerr << Format("error: --set '{}' is not of the form gpu.KEY=VALUE\n", assignment);
      return kExitUsage;
    }
  }
  return o;
}

}  // namespace vek::vekhost
