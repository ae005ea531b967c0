// vekhost: runs the built graphics module in a simulated host. See --help.
#include <cstdio>
#include <exception>
#include <iostream>

#include "tools/vekhost/captures/analyze.h"
#include "tools/vekhost/captures/compare.h"
#include "tools/vekhost/options.h"
#include "tools/vekhost/run/run.h"
#include "tools/vekhost/shared/console.h"
#include "tools/vekhost/shared/platform.h"
#include "tools/vekhost/shared/result_file.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang's word for an AddressSanitizer build
#define VEKHOST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VEKHOST_ASAN)
// Blocks cross the module's boundary by design: the base library's driver list, made with this
// host's operator new, is released by the module's, which hands it to the block allocator; both
// sides sit on the C heap. AddressSanitizer would report each such release as a mismatch of
// operator new and free, which here it is not.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif

int main(int argc, char** argv) {
  using namespace vek::vekhost;
  // First of all: a stop asked for at any moment from here on ends the run with its summary.
  platform::InstallStopSignals();
  ParsedOptions parsed =
      ParseOptions(argc, argv, DefaultModulePath(platform::ExecutablePath(argv[0])));
  if (const int* exit_code = std::get_if<int>(&parsed)) {
    return *exit_code;
  }
  // A result written to standard output has it to itself: the console's lines go to stderr.
  const Options& options = std::get<Options>(parsed);
  bool result_on_stdout = false;
  for (const std::string* path :
       {&options.trace_path, &options.csv_path, &options.json_path, &options.report_path}) {
    result_on_stdout = result_on_stdout || *path == kStandardOutputPath;
  }
  std::FILE* const console = result_on_stdout ? stderr : stdout;
  Console out(console, platform::IsTerminal(console));
  try {
    switch (options.command) {
      case Command::kAnalyze:
        return Analyze(options, out);
      case Command::kCompare:
        return Compare(options, out);
      case Command::kRun:
        break;
    }
    return Run(options, out);
  } catch (const std::exception& e) {
    out.EndStatus();
    std::cerr << "error: " << e.what() << "\n";
    return kExitFailure;
  }
}
