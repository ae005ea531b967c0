// The readers of a module file's imports: a PE file laid out here byte by byte, the built
// module's own file, and every one of them cut short or with its tables pointing outside.
#include "tools/vekcheck/module_imports.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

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

// A PE32+ file whose first section (at 0x1000 in the image) holds the import directory:
// msvcrt.dll, by name "malloc" and by ordinal 7; kernel32.dll, "Sleep". `fillers` more sections
// follow it in the table, higher in the image, all on one block of the file; with none, the
// import section's data is at file offset 0x200.
constexpr std::size_t kImportDirectory = 0x58 + 112 + 8;  // data directory 1
constexpr std::size_t kSectionRawPointer = 0x148 + 20;
std::vector<std::byte> SmallPe(std::uint32_t fillers = 0) {
  const std::size_t data = fillers == 0 ? 0x200 : (0x170 + fillers * 40 + 0x1FF) & ~0x1FFull;
  std::vector<std::byte> file(data + 0x200);
  const auto at = [&](std::size_t offset) { return data + offset - 0x200; };
  PutText(file, 0, "MZ");
  Put<std::uint32_t>(file, 0x3C, 0x40);
  PutText(file, 0x40, "PE");
  Put<std::uint16_t>(file, 0x44, 0x8664);  // x86-64
  Put<std::uint16_t>(file, 0x46, static_cast<std::uint16_t>(1 + fillers));
  Put<std::uint16_t>(file, 0x54, 240);     // the optional header's size
  Put<std::uint16_t>(file, 0x58, 0x20B);   // PE32+
  Put<std::uint32_t>(file, 0x58 + 108, 16);
  Put<std::uint32_t>(file, kImportDirectory, 0x1000);
  Put<std::uint32_t>(file, kImportDirectory + 4, 60);
  const auto section = [&](std::size_t header, std::uint32_t address) {
    Put<std::uint32_t>(file, header + 8, 0x200);
    Put<std::uint32_t>(file, header + 12, address);
    Put<std::uint32_t>(file, header + 16, 0x200);
    Put<std::uint32_t>(file, header + 20, static_cast<std::uint32_t>(data));
  };
  PutText(file, 0x148, ".idata");
  section(0x148, 0x1000);
  for (std::uint32_t i = 0; i < fillers; ++i) section(0x170 + i * 40, 0x100000 + i * 0x1000);
  // Two descriptors and the empty one; msvcrt.dll has a lookup table, kernel32.dll only the
  // table the loader binds.
  Put<std::uint32_t>(file, at(0x200), 0x1040);
  Put<std::uint32_t>(file, at(0x200 + 12), 0x1080);
  Put<std::uint32_t>(file, at(0x200 + 16), 0x1040);
  Put<std::uint32_t>(file, at(0x214 + 12), 0x10A0);
  Put<std::uint32_t>(file, at(0x214 + 16), 0x1060);
  Put<std::uint64_t>(file, at(0x240), 0x1090);
  Put<std::uint64_t>(file, at(0x248), (std::uint64_t{1} << 63) | 7);
  Put<std::uint64_t>(file, at(0x260), 0x10B0);
  PutText(file, at(0x280), "msvcrt.dll");
  PutText(file, at(0x292), "malloc");  // after its two-byte hint
  PutText(file, at(0x2A0), "kernel32.dll");
  PutText(file, at(0x2B2), "Sleep");
  return file;
}

// A PE32+ file of `dlls` import descriptors that all share one lookup table of `entries` names.
std::vector<std::byte> SharedLookupPe(std::uint32_t dlls, std::uint32_t entries) {
  std::vector<std::byte> file = SmallPe();
  const std::size_t lookup = 0x200 + (dlls + 1) * 20ull;
  const std::size_t names = lookup + (entries + 1) * 8ull;
  const std::size_t size = names + 0x20 - 0x200;
  file.resize(0x200 + size);
  std::memset(file.data() + 0x200, 0, size);
  Put<std::uint32_t>(file, 0x148 + 8, static_cast<std::uint32_t>(size));
  Put<std::uint32_t>(file, 0x148 + 16, static_cast<std::uint32_t>(size));
  const auto rva = [](std::size_t offset) { return static_cast<std::uint32_t>(offset + 0xE00); };
  for (std::uint32_t d = 0; d < dlls; ++d) {
    Put<std::uint32_t>(file, 0x200 + d * 20, rva(lookup));
    Put<std::uint32_t>(file, 0x200 + d * 20 + 12, rva(names));
  }
  for (std::uint32_t e = 0; e < entries; ++e) Put<std::uint64_t>(file, lookup + e * 8, rva(names + 8));
  PutText(file, names, "a.dll");
  PutText(file, names + 10, "f");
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

TEST(ModuleImports, ReadsAPeOfAsManySectionsAsTheFormatAllows) {
  const auto imports = ReadImports(SmallPe(65534));
  ASSERT_TRUE(imports.has_value()) << imports.error();
  EXPECT_EQ(Listed(*imports), "malloc@msvcrt.dll #7@msvcrt.dll Sleep@kernel32.dll ");
}

TEST(ModuleImports, RefusesMoreImportsThanAModuleHas) {
  // 4,095 DLLs of one 65,535-name table would be 268 million imports.
  const auto shared = ReadImports(SharedLookupPe(4095, 65535));
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error(), "more than 65536 imports");
  const auto few = ReadImports(SharedLookupPe(3, 2));
  ASSERT_TRUE(few.has_value()) << few.error();
  EXPECT_EQ(Listed(*few), "f@a.dll f@a.dll f@a.dll f@a.dll f@a.dll f@a.dll ");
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

// A 64-bit ELF file as the loader sees it: one loadable segment (the whole file, at 0x10000 in
// the image), the dynamic segment, a symbol hash table of either kind, the string table and
// four symbols: the null one, "malloc" and "calloc" taken from elsewhere, "free" defined here.
// No section headers unless a case adds them.
constexpr std::size_t kElfSize = 0x2A0;
constexpr std::uint64_t kImageBase = 0x10000;
std::vector<std::byte> SmallElf(bool gnu_hash) {
  std::vector<std::byte> file(kElfSize);
  PutText(file, 0, "\x7f" "ELF");
  Put<std::uint8_t>(file, 4, 2);             // 64-bit
  Put<std::uint8_t>(file, 5, 1);             // little-endian
  Put<std::uint16_t>(file, 0x10, 3);         // a shared object
  Put<std::uint64_t>(file, 0x20, 0x40);      // program headers
  Put<std::uint16_t>(file, 0x36, 56);
  Put<std::uint16_t>(file, 0x38, 2);
  Put<std::uint16_t>(file, 0x3A, 64);        // section header size, with none of them
  // PT_LOAD of the whole file, PT_DYNAMIC of six entries.
  const auto segment = [&](std::size_t at, std::uint32_t type, std::uint64_t offset,
                           std::uint64_t size) {
    Put<std::uint32_t>(file, at, type);
    Put<std::uint64_t>(file, at + 8, offset);
    Put<std::uint64_t>(file, at + 16, kImageBase + offset);
    Put<std::uint64_t>(file, at + 32, size);
    Put<std::uint64_t>(file, at + 40, size);
  };
  segment(0x40, 1, 0, kElfSize);
  segment(0x78, 2, 0x100, 6 * 16);
  const std::pair<std::int64_t, std::uint64_t> dynamic[] = {
      {gnu_hash ? 0x6FFFFEF5 : 4, kImageBase + 0x180},
      {5, kImageBase + 0x200},
      {6, kImageBase + 0x240},
      {10, 20},
      {11, 24},
      {0, 0}};
  for (std::size_t i = 0; i < std::size(dynamic); ++i) {
    Put(file, 0x100 + i * 16, dynamic[i].first);
    Put(file, 0x100 + i * 16 + 8, dynamic[i].second);
  }
  if (gnu_hash) {
    // One bucket starting at symbol 1, one bloom word; the chain ends at symbol 3.
    Put<std::uint32_t>(file, 0x180, 1);
    Put<std::uint32_t>(file, 0x184, 1);
    Put<std::uint32_t>(file, 0x188, 1);
    Put<std::uint32_t>(file, 0x198, 1);
    Put<std::uint32_t>(file, 0x19C + 8, 1);
  } else {
    Put<std::uint32_t>(file, 0x180, 1);  // nbucket
    Put<std::uint32_t>(file, 0x184, 4);  // nchain: the symbol count
  }
  PutText(file, 0x201, "malloc");
  PutText(file, 0x208, "free");
  PutText(file, 0x20D, "calloc");
  const std::pair<std::uint32_t, std::uint16_t> symbols[] = {{1, 0}, {8, 5}, {13, 0}};
  for (std::size_t i = 0; i < std::size(symbols); ++i) {
    const std::size_t at = 0x240 + (i + 1) * 24;
    Put(file, at, symbols[i].first);
    Put<std::uint8_t>(file, at + 4, 0x12);  // a global function
    Put(file, at + 6, symbols[i].second);
  }
  return file;
}

// Section 0's header appended to the file, as extended numbering uses it: the section count in
// sh_size, the program header count in sh_info.
void AppendSectionZero(std::vector<std::byte>& file, std::uint64_t sections,
                       std::uint32_t program_headers) {
  const std::size_t at = file.size();
  file.resize(at + 64);
  Put<std::uint64_t>(file, 0x28, at);
  Put<std::uint64_t>(file, at + 32, sections);
  Put<std::uint32_t>(file, at + 44, program_headers);
}

TEST(ModuleImports, ReadsAnElfFileAsTheLoaderDoes) {
  const struct {
    const char* what;
    bool gnu_hash;
    void (*change)(std::vector<std::byte>&);
  } cases[] = {
      {"no section headers", false, [](std::vector<std::byte>&) {}},
      {"a GNU hash table", true, [](std::vector<std::byte>&) {}},
      {"extended section numbering", false,
       [](std::vector<std::byte>& file) {
         Put<std::uint16_t>(file, 0x3E, 0xFFFF);  // SHN_XINDEX
         AppendSectionZero(file, 3, 0);
       }},
      {"extended program header numbering", true,
       [](std::vector<std::byte>& file) {
         Put<std::uint16_t>(file, 0x38, 0xFFFF);  // PN_XNUM
         AppendSectionZero(file, 1, 2);
       }},
      {"section headers cut short", false,
       [](std::vector<std::byte>& file) {
         Put<std::uint64_t>(file, 0x28, kElfSize - 8);
         Put<std::uint16_t>(file, 0x3C, 30);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> file = SmallElf(c.gnu_hash);
    c.change(file);
    const auto imports = ReadImports(file);
    ASSERT_TRUE(imports.has_value()) << imports.error();
    // "free" is defined in the file, so not an import.
    EXPECT_EQ(Listed(*imports), "malloc@ calloc@ ");
  }
}

TEST(ModuleImports, RefusesAnElfFileItCannotReadWhole) {
  for (const bool gnu_hash : {false, true}) {
    const std::vector<std::byte> whole = SmallElf(gnu_hash);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      SCOPED_TRACE(size);
      const std::vector<std::byte> cut(whole.begin(), whole.begin() + static_cast<long>(size));
      EXPECT_FALSE(ReadImports(cut).has_value());
    }
  }
  const struct {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int bytes;
  } cases[] = {
      {"program headers beyond the file", 0x20, 0x1000, 8},
      {"dynamic segment beyond the file", 0x78 + 32, 0x1000, 8},
      {"symbol table outside every loadable segment", 0x100 + 2 * 16 + 8, 0x90000, 8},
      {"string table outside every loadable segment", 0x100 + 16 + 8, 0x5, 8},
      {"no symbol hash table", 0x100, 0x7FFF0000, 8},
      {"more symbols than the table holds", 0x184, 40, 4},
      {"PN_XNUM without section 0", 0x38, 0xFFFF, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> file = SmallElf(false);
    std::memcpy(file.data() + c.at, &c.value, static_cast<std::size_t>(c.bytes));
    const auto imports = ReadImports(file);
    EXPECT_FALSE(imports.has_value()) << Listed(*imports);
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

#if !defined(_WIN32)
// The function that holds an address of the loaded module, by the module file's symbols: at its
// first byte, inside it, and nothing for a file of another kind.
TEST(ModuleSymbols, NamesTheFunctionThatHoldsAnOffset) {
  void* const module = dlopen(VEKGPU_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  void* const entry = dlsym(module, "VekEnumerateInterfaces");
  Dl_info info{};
  ASSERT_NE(dladdr(entry, &info), 0);
  const std::uint64_t offset =
      reinterpret_cast<std::uintptr_t>(entry) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  dlclose(module);
  const std::vector<std::byte> file = FileBytes(VEKGPU_PATH);
  EXPECT_EQ(SymbolAt(file, offset), "VekEnumerateInterfaces");
  EXPECT_EQ(SymbolAt(file, offset + 3), "VekEnumerateInterfaces+0x3");
  EXPECT_EQ(SymbolAt(SmallPe(), 0x1000), std::nullopt);
  EXPECT_EQ(SymbolAt(file, std::uint64_t{1} << 40), std::nullopt);
}
#endif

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
