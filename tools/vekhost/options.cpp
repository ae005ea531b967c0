#include "tools/vekhost/options.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <map>

#include "host/format.h"
#include "tools/vekhost/platform.h"

namespace vek::vekhost {

std::string DefaultModulePath(const std::string& executable) {
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  return (folder / platform::ModuleFromRunnerFolder()).lexically_normal().string();
}

bool SplitSetting(const std::string& assignment, std::string& key, std::string& value) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) {
    return false;
  }
  key = assignment.substr(0, eq);
  value = assignment.substr(eq + 1);
  return true;
}

ParsedOptions ParseOptions(int argc, const char* const* argv, const std::string& default_module) {
  Options o;
  o.module_path = default_module;

  CLI::App app(
      "vekhost: loads the graphics module vekgpu through its exported functions, runs it in a "
      "simulated host with a simulated title, and shows how presents are paced.",
      "vekhost");
  app.footer(Format(
      "Graphics drivers of this host, chosen with --set gpu.driver=NAME:\n"
      "  {:<9} a simulated Xenos driver: renders nothing, keeps guest vblank time\n"
      "  {:<9} a simulated driver without a Xenos interface\n"
      "There is no vulkan or d3d12 driver here, so gpu.driver={} is set before the --set values.\n"
      "Without a driver (--family 0, or gpu.driver=none with a family other than 1) the title "
      "runs\n"
      "on the module's null graphics.\n"
      "Exit status: {} done, {} the module, a file or a check failed, {} bad command line or "
      "--set.",
      kXenosDriverName, kPlainDriverName, kXenosDriverName, kExitOk, kExitFailure, kExitUsage));
  app.get_formatter()->column_width(30);

  app.add_option("--module", o.module_path, "The module file to load")
      ->type_name("PATH")
      ->capture_default_str();
  app.add_option("--seconds", o.seconds, "How long to run; 0 runs until SIGINT or SIGTERM")
      ->type_name("N")
      ->check(CLI::Range(0.0, 1e7).description(""))
      ->capture_default_str();
  app.add_option("--family", o.family,
                 "The title's graphics family: 0 none, 1 Xenos, others another")
      ->type_name("N")
      ->check(CLI::Range(0, 255).description(""))
      ->capture_default_str();
  app.add_option("--set", o.sets, "Sets a module setting before start; repeatable, in order")
      ->type_name("gpu.KEY=VALUE")
      ->take_all();
  app.add_option("--frame-ms", o.frame_ms, "Mean frame time of the simulated title, ms")
      ->type_name("MEAN")
      ->check(CLI::Range(0.0, 1000.0).description(""))
      ->capture_default_str();
  app.add_option("--jitter-ms", o.jitter_ms, "Spread of the title's frame time, ms: MEAN +- J")
      ->type_name("J")
      ->check(CLI::Range(0.0, 1000.0).description(""))
      ->capture_default_str();
  app.add_option("--refresh-hz", o.refresh_hz, "Rate of the simulated guest vblank, Hz")
      ->type_name("HZ")
      ->check(CLI::Range(1.0, 1000.0).description(""))
      ->capture_default_str();
  app.add_option("--load", o.load,
                 "Spinning threads beside the title for the run, to show a busy machine")
      ->type_name("N")
      ->check(CLI::Range(0u, 1024u).description(""))
      ->capture_default_str();
  const std::map<std::string, int> levels = {{"trace", 0}, {"debug", 1},   {"verbose", 2},
                                             {"info", 3},  {"warning", 4}, {"error", 5}};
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
                 "Writes one CSV row per present (PresentMon's columns); none by default")
      ->type_name("FILE.csv");
  app.add_flag("--list-settings", o.list_settings,
               "Lists the \"gpu\" settings, after any --set, and exits");
  app.add_flag("--list-interfaces", o.list_interfaces,
               "Lists the interfaces the module offers, and exits");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    app.exit(e, std::cout, std::cerr);
    return kExitUsage;
  }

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
