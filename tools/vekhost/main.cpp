// vekhost: runs the built graphics module in a simulated host. See --help.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "tools/vekhost/console.h"
#include "tools/vekhost/options.h"
#include "tools/vekhost/run.h"

int main(int argc, char** argv) {
  using namespace vek::vekhost;
  std::error_code failed;
  std::string executable = std::filesystem::read_symlink("/proc/self/exe", failed).string();
  if (failed) {
    executable = argv[0];
  }
  ParsedOptions parsed = ParseOptions(argc, argv, DefaultModulePath(executable));
  if (const int* exit_code = std::get_if<int>(&parsed)) {
    return *exit_code;
  }
  Console out(stdout, isatty(fileno(stdout)) == 1);
  try {
    return Run(std::get<Options>(parsed), out);
  } catch (const std::exception& e) {
    out.EndStatus();
    std::cerr << "error: " << e.what() << "\n";
    return kExitFailure;
  }
}
