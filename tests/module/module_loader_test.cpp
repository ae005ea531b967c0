// hostsim's module loader: loading a module file by path, its entry points, unloading, and the
// errors of files that do not load or lack an entry point.
#include "hostsim/module_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "hostsim/host_errors.h"
#include "library_test_platform.h"

namespace vek::hostsim {
namespace {

constexpr std::string_view kLibraryPath = VEKGPU_LIBRARY_PATH;
constexpr std::string_view kPartialModulePath = VEK_PARTIAL_MODULE_PATH;

using library_test::IsMapped;

TEST(ModuleLoader, LoadsAModuleWithItsEntryPointsAndUnloadsOnRequest) {
  Result<LoadedModule> loaded = ModuleLoader::Load(std::string(kLibraryPath));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  LoadedModule& module = *loaded;
  EXPECT_TRUE(module.IsLoaded());
  EXPECT_EQ(module.path(), std::filesystem::path(kLibraryPath));
  ASSERT_NE(module.create_interface(), nullptr);
  ASSERT_NE(module.enumerate_interfaces(), nullptr);
  ASSERT_NE(module.build_identity(), nullptr);
  EXPECT_NE(module.BuildIdentity(), nullptr);
  // With no buffer and a capacity of 0 the call still answers how many interfaces there are.
  EXPECT_EQ(module.EnumerateInterfaces(nullptr, 0), 3u);
  // Seeing the file mapped here gives the check after Unload its meaning: the mapping went away
  // because of that call.
  EXPECT_TRUE(IsMapped(kLibraryPath));

  ASSERT_TRUE(module.Unload().has_value());
  EXPECT_FALSE(module.IsLoaded());
  EXPECT_EQ(module.create_interface(), nullptr);
  EXPECT_EQ(module.enumerate_interfaces(), nullptr);
  EXPECT_EQ(module.build_identity(), nullptr);
  EXPECT_FALSE(IsMapped(kLibraryPath));
  // Unloading an object that holds nothing succeeds, so a caller may repeat it.
  EXPECT_TRUE(module.Unload().has_value());
}

// Ownership passes from `loaded` to `moved` by construction and on to `assigned` by assignment. At
// the end of the inner scope only `assigned` still holds the library, and its destructor alone has
// to unmap it.
TEST(ModuleLoader, TheLastOwnerUnloadsOnDestruction) {
  {
    Result<LoadedModule> loaded = ModuleLoader::Load(std::string(kLibraryPath));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    LoadedModule moved = std::move(*loaded);
    // Reading the moved-from object is intended: it must report itself unloaded and hand out no
    // entry point.
    EXPECT_FALSE(loaded->IsLoaded());
    EXPECT_EQ(loaded->create_interface(), nullptr);
    ASSERT_TRUE(moved.IsLoaded());

    LoadedModule assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsLoaded());
    ASSERT_TRUE(assigned.IsLoaded());
    EXPECT_EQ(assigned.EnumerateInterfaces(nullptr, 0), 3u);
    EXPECT_TRUE(IsMapped(kLibraryPath));
  }
  EXPECT_FALSE(IsMapped(kLibraryPath));
}

TEST(ModuleLoader, NamesThePathAndTheSystemsReasonWhenAFileDoesNotServe) {
  const std::filesystem::path folder = testing::TempDir();
  const std::filesystem::path missing = folder / "no-such-module.so";
  const std::filesystem::path not_a_library = folder / "not-a-module.so";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the loader opens it.
  std::ofstream(not_a_library) << "this is text, not a shared object\n";

  // The first two files fail in the system's loader and give kErrorKindUnavailable. The third
  // loads but lacks an export, which gives kErrorKindNotFound.
  const struct {
    std::string path;
    std::uint8_t kind;
    // The loader's own words, up to the colon and space before the system's text.
    std::string prefix;
    std::string reason;  // a part of the system's message
  } cases[] = {
      {missing.string(), kErrorKindUnavailable, "cannot load module '" + missing.string() + "': ",
       std::string(library_test::MissingFileReason())},
      {not_a_library.string(), kErrorKindUnavailable,
       "cannot load module '" + not_a_library.string() + "': ", not_a_library.string()},
      {std::string(kPartialModulePath), kErrorKindNotFound,
       "module '" + std::string(kPartialModulePath) + "' lacks the export 'VekBuildIdentity': ",
       "VekBuildIdentity"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    const Result<LoadedModule> loaded = ModuleLoader::Load(row.path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, row.kind);
    const std::string& message = loaded.error().message;
    // substr stops at the end of a shorter message, which then compares unequal instead of
    // throwing.
    EXPECT_EQ(message.substr(0, row.prefix.size()), row.prefix) << message;
    // The system's own words follow.
    EXPECT_GT(message.size(), row.prefix.size()) << message;
    // The search starts behind the prefix because the prefix of the last two rows already contains
    // their reason. Searched from 0, 'VekBuildIdentity' would be found even if the system's text
    // were missing.
    EXPECT_NE(message.find(row.reason, row.prefix.size()), std::string::npos) << message;
  }
  // The file that lacked an entry point was unloaded again.
  EXPECT_FALSE(IsMapped(kPartialModulePath));
}

}  // namespace
}  // namespace vek::hostsim
