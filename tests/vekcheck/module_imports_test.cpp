// The readers of a module file's imports: a PE file laid out here byte by byte, the built
// module's own file, and every one of them cut short or with its tables pointing outside.
#include "tools/vekcheck/module_imports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vek::vekcheck {
namespace {

std::vector<std::byte> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

template <class T>
void Put(std::vector<std::byte>& file, std::size_t at, T value) {
  std::memcpy(file.data() + at, &value, sizeof value);
}
void PutText(std::vector<std::byte>& file, std::size_t at, const char* text) {
  std::memcpy(file.data() + at, text, std::strlen(text) + 1);
}

// A PE32+ file of one section (file offset 0x200, at 0x1000 in the image) holding the import
// directory: msvcrt.dll, by name "malloc" and by ordinal 7; kernel32.dll, "Sleep".
constexpr std::size_t kImportDirectory = 0x58 + 112 + 8;  // data directory 1
constexpr std::size_t kSectionRawPointer = 0x148 + 20;
std::vector<std::byte> SmallPe() {
  std::vector<std::byte> file(0x400);
  PutText(file, 0, "MZ");
  Put<std::uint32_t>(file, 0x3C, 0x40);
  PutText(file, 0x40, "PE");
  Put<std::uint16_t>(file, 0x44, 0x8664);  // x86-64
  Put<std::uint16_t>(file, 0x46, 1);       // one section
  Put<std::uint16_t>(file, 0x54, 240);     // the optional header's size
  Put<std::uint16_t>(file, 0x58, 0x20B);   // PE32+
  Put<std::uint32_t>(file, 0x58 + 108, 16);
  Put<std::uint32_t>(file, kImportDirectory, 0x1000);
  Put<std::uint32_t>(file, kImportDirectory + 4, 60);
  // The section header.
  PutText(file, 0x148, ".idata");
  Put<std::uint32_t>(file, 0x148 + 8, 0x200);
  Put<std::uint32_t>(file, 0x148 + 12, 0x1000);
  Put<std::uint32_t>(file, 0x148 + 16, 0x200);
  Put<std::uint32_t>(file, kSectionRawPointer, 0x200);
  // Two descriptors and the empty one; msvcrt.dll has a lookup table, kernel32.dll only the
  // table the loader binds.
  Put<std::uint32_t>(file, 0x200, 0x1040);
  Put<std::uint32_t>(file, 0x200 + 12, 0x1080);
  Put<std::uint32_t>(file, 0x200 + 16, 0x1040);
  Put<std::uint32_t>(file, 0x214 + 12, 0x10A0);
  Put<std::uint32_t>(file, 0x214 + 16, 0x1060);
  Put<std::uint64_t>(file, 0x240, 0x1090);
  Put<std::uint64_t>(file, 0x248, (std::uint64_t{1} << 63) | 7);
  Put<std::uint64_t>(file, 0x260, 0x10B0);
  PutText(file, 0x280, "msvcrt.dll");
  PutText(file, 0x292, "malloc");  // after its two-byte hint
  PutText(file, 0x2A0, "kernel32.dll");
  PutText(file, 0x2B2, "Sleep");
  return file;
}

std::string Listed(const std::vector<Import>& imports) {
  std::string text;
  for (const Import& i : imports) text += i.name + "@" + i.from + " ";
  return text;
}

TEST(ModuleImports, ReadsAPeImportTable) {
  const auto imports = ReadImports(SmallPe());
  ASSERT_TRUE(imports.has_value()) << imports.error();
  EXPECT_EQ(Listed(*imports), "malloc@msvcrt.dll #7@msvcrt.dll Sleep@kernel32.dll ");
}

TEST(ModuleImports, RefusesEveryCutOrMisplacedPe) {
  const std::vector<std::byte> whole = SmallPe();
  // Every shorter file: the tables run past its end.
  for (std::size_t size = 0; size < 0x2B8; ++size) {
    SCOPED_TRACE(size);
    const std::vector<std::byte> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    EXPECT_FALSE(ReadImports(cut).has_value());
  }
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"import directory outside every section", kImportDirectory, 0x9000},
      {"section data beyond the file", kSectionRawPointer, 0x380},
      {"DLL name outside the file", 0x200 + 12, 0x7FFFFFFF},
      {"lookup table outside every section", 0x200, 0x5000},
      {"name of an import beyond its section", 0x240, 0x11FF},
      {"optional header cut by its own size", 0x54, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> file = whole;
    Put(file, c.at, c.value);
    const auto imports = ReadImports(file);
    EXPECT_TRUE(!imports.has_value() || imports->empty()) << Listed(*imports);
  }
}

TEST(ModuleImports, ReadsTheBuiltModule) {
  const std::vector<std::byte> file = FileBytes(VEKGPU_PATH);
  ASSERT_FALSE(file.empty());
  const auto imports = ReadImports(file);
  ASSERT_TRUE(imports.has_value()) << imports.error();
  // It takes the block allocator from the base library, and nothing of the runtime's allocator.
  bool block_allocator = false;
  for (const Import& i : *imports) {
    block_allocator |= i.name.find("NewBlock") != std::string::npos;
    // A PE module's C heap imports serve the runtime linked into it.
    const bool c_heap_of_a_pe =
        !i.from.empty() && RuntimeAllocatorKind(i.name) == AllocatorKind::kC;
    EXPECT_TRUE(c_heap_of_a_pe || RuntimeAllocatorKind(i.name) == AllocatorKind::kNone) << i.name;
  }
  EXPECT_TRUE(block_allocator) << Listed(*imports);
  // Cut anywhere, it is refused or read within its bounds.
  for (std::size_t size = 0; size < file.size(); size += file.size() / 97 + 1) {
    const std::vector<std::byte> cut(file.begin(), file.begin() + static_cast<long>(size));
    const auto read = ReadImports(cut);
    if (read) {
      EXPECT_LE(read->size(), imports->size());
    }
  }
}

TEST(ModuleImports, KnowsTheRuntimeAllocators) {
  const struct {
    const char* name;
    AllocatorKind kind;
  } cases[] = {
      {"malloc", AllocatorKind::kC},
      {"free", AllocatorKind::kC},
      {"calloc", AllocatorKind::kC},
      {"realloc", AllocatorKind::kC},
      {"posix_memalign", AllocatorKind::kC},
      {"_Znwm", AllocatorKind::kCxx},
      {"_ZnamRKSt9nothrow_t", AllocatorKind::kCxx},
      {"_ZdlPvm", AllocatorKind::kCxx},
      {"_ZdaPv", AllocatorKind::kCxx},
      {"mallocx", AllocatorKind::kNone},
      {"freeaddrinfo", AllocatorKind::kNone},
      {"_ZN3vek6memory6detail8NewBlockEmmNS0_9AllocTypeEb", AllocatorKind::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuntimeAllocatorKind(c.name), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace vek::vekcheck
