// vekcheck: checks a graphics module from outside, the way a host meets it. See --help.
#include <exception>
#include <iostream>
#include <variant>

#include "tools/vekcheck/runner.h"

#if defined(__SANITIZE_ADDRESS__)
// Blocks cross the module's boundary by design: the base library's driver list, made with this
// program's operator new, is released by the module's, which hands it to the block allocator; both
// sides sit on the C heap. AddressSanitizer would report each such release as a mismatch of
// operator new and free, which here it is not.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif

int main(int argc, char** argv) {
  using namespace vek::vekcheck;
  std::variant<Options, int> parsed = ParseOptions(argc, argv);
  if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
  const Options& options = std::get<Options>(parsed);
  try {
    if (!options.run_check.empty()) return RunChild(options);
    if (options.identity) return PrintIdentity(options);
    return RunAll(options);
  } catch (const std::exception& e) {
    std::cerr << "vekcheck: " << e.what() << "\n";
    return kExitFailed;
  }
}
