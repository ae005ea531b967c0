// Every input of each fuzz target's corpus (seeds, and every input that once failed), run through
// the target's own code: a fault that a fuzzer found and that was fixed stays fixed in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace vek::fuzz {
namespace {

// The name serves twice, as the corpus folder and as the test's suffix, so it must be valid in
// both.
struct Corpus {
  const char* name;
  void (*target)(std::span<const std::uint8_t>);
};

// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Corpus& corpus, std::ostream* out) { *out << corpus.name; }

class CorpusReplay : public ::testing::TestWithParam<Corpus> {};

TEST_P(CorpusReplay, EveryInputMatchesTheModel) {
  const std::filesystem::path folder = std::filesystem::path(VEK_FUZZ_CORPUS_DIR) / GetParam().name;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes failures appear in the same order on
  // every machine.
  std::sort(files.begin(), files.end());
  // An empty folder would otherwise pass without running the target once.
  ASSERT_FALSE(files.empty()) << "no inputs in " << folder;
  for (const std::filesystem::path& file : files) {
    std::ifstream stream(file, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes, and the extra parentheses stop this from
    // being parsed as a function declaration. An empty file gives an empty input, which still
    // runs.
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(stream)),
                                          std::istreambuf_iterator<char>());
    // Caught per file, so one mismatch is recorded and the remaining inputs still run.
    try {
      GetParam().target(input);
    } catch (const ModelMismatch& mismatch) {
      ADD_FAILURE() << file.filename().string() << ": " << mismatch.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay,
                         ::testing::Values(Corpus{"null_graphics", &FuzzNullGraphics},
                                           Corpus{"settings_text", &FuzzSettingsText},
                                           Corpus{"lifecycle", &FuzzLifecycle},
                                           Corpus{"report", &FuzzReport}),
                         [](const ::testing::TestParamInfo<Corpus>& target) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique.
                           return std::string(target.param.name);
                         });

}  // namespace
}  // namespace vek::fuzz
