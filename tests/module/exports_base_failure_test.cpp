// The entry points when the base library fails with an error of its own, not an allocation failure:
// the exception reaches the caller as it was thrown, through VekCreateInterface as through
// IModule::QueryInterface, and the graphics system the module had is kept. The module object and
// the entry points are linked into this process with a stand-in of the base library's block
// allocator, defined here in place of the base library's, that throws on request.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "host/memory.h"
#include "hostsim/host.h"
#include "interfaces/module_exports.h"
#include "module/graphics_module.h"
#include "module/module_instance.h"

namespace {

// What the stand-in throws: an error of the base library's own, which no caller is told to expect
// by type.
struct BaseLibraryFailure : std::runtime_error {
  BaseLibraryFailure() : std::runtime_error("the base library's heap is corrupt") {}
};

// [test thread] The stand-in throws at its next call while set; the test makes no threads of its
// own before it clears it.
constinit bool fail_next_block = false;

}  // namespace

namespace vek::memory::detail {

void* NewBlock(std::size_t size, std::size_t alignment, AllocType, bool throw_on_failure) {
  if (fail_next_block) {
    fail_next_block = false;
    throw BaseLibraryFailure();
  }
  void* block = nullptr;
  const std::size_t bytes = size == 0 ? 1 : size;
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&block, alignment, bytes) != 0) block = nullptr;
  } else {
    block = std::malloc(bytes);
  }
  if (block == nullptr && throw_on_failure) throw std::bad_alloc();
  return block;
}

void DeleteBlock(void* block, std::size_t, AllocType) { std::free(block); }

}  // namespace vek::memory::detail

namespace vek::gpu {
namespace {

TEST(ModuleBaseLibraryFailure, EntryPointAndQueryPassItOnAndKeepTheSystem) {
  // The one-time registration first, so that the failure hits the graphics system.
  ASSERT_EQ(VekEnumerateInterfaces(nullptr, 0), 3u);
  GraphicsModule& module = detail::ModuleInstance();
  auto* const graphics = static_cast<IModule*>(VekCreateInterface("vek::IModule", 2));
  ASSERT_EQ(graphics, &module);

  // Making the first system.
  fail_next_block = true;
  EXPECT_THROW(VekCreateInterface("vek::gpu::IGraphicsSystem", 1), BaseLibraryFailure);
  EXPECT_EQ(module.System(), nullptr);
  fail_next_block = true;
  EXPECT_THROW(graphics->QueryInterface("vek::gpu::IGraphicsControl", 1), BaseLibraryFailure);
  EXPECT_EQ(module.System(), nullptr);

  // Replacing a stale one: the old system stays, stale.
  hostsim::Host host;
  ASSERT_TRUE(graphics->Attach(host.factory()).has_value());
  graphics->Detach();
  GraphicsSystem* const old_system = module.System();
  ASSERT_NE(old_system, nullptr);
  for (const bool through_entry_point : {true, false}) {
    SCOPED_TRACE(through_entry_point ? "VekCreateInterface" : "IModule::QueryInterface");
    fail_next_block = true;
    if (through_entry_point) {
      EXPECT_THROW(VekCreateInterface("vek::gpu::IGraphicsControl", 1), BaseLibraryFailure);
    } else {
      EXPECT_THROW(graphics->QueryInterface("vek::gpu::IGraphicsControl", 1), BaseLibraryFailure);
    }
    EXPECT_EQ(module.System(), old_system);
    EXPECT_TRUE(module.SystemStale());
  }
  fail_next_block = false;

  // Without the failure the same call answers.
  EXPECT_NE(VekCreateInterface("vek::gpu::IGraphicsControl", 1), nullptr);
  EXPECT_NE(module.System(), old_system);
  detail::TeardownModuleInstance();
}

}  // namespace
}  // namespace vek::gpu
