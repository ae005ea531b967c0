// The libFuzzer entry of one target, chosen by VEK_FUZZ_TARGET: a model mismatch aborts, so that
// libFuzzer keeps the input as a crash and prints what differed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vek::fuzz::VEK_FUZZ_TARGET({data, size});
  } catch (const vek::fuzz::ModelMismatch& mismatch) {
    std::fprintf(stderr, "model mismatch: %s\n", mismatch.what());
    std::abort();
  }
  return 0;
}
