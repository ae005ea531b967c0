// What a module file imports, and which of its functions holds a code address, read from the file
// itself. Imports: the undefined symbols of an ELF file's
// dynamic symbol table, or the functions a PE file's import table names, each with its DLL.
// Both readers are small and check every offset and size against the file before they use it;
// a file of another kind, or one whose tables do not fit in it, is an error saying so.
//
// Only 64-bit little-endian ELF files, and PE32 and PE32+ files, are read: the platforms the
// module is built for.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::vekcheck {

struct Import {
  std::string name;  // "malloc", "_Znwm"; for an import by ordinal, "#12"
  std::string from;  // the DLL of a PE import ("msvcrt.dll"); empty for an ELF file
};

// [any thread] The imports of the file in `bytes`.
std::expected<std::vector<Import>, std::string> ReadImports(std::span<const std::byte> bytes);
// [any thread] The imports of the file at `path`.
std::expected<std::vector<Import>, std::string> ReadImportsOfFile(const std::string& path);

// [any thread] The function of the ELF file in `bytes` that holds the code `offset` bytes from
// the start of the loaded file, as a sanitizer names it ("vek::gpu::Core::Run()+0x1f"), from its
// symbol table (or its dynamic one); nothing where the file does not say.
std::optional<std::string> SymbolAt(std::span<const std::byte> bytes, std::uint64_t offset);

enum class AllocatorKind : std::uint8_t {
  kNone,
  kC,    // malloc, free, calloc, realloc and their aligned forms
  kCxx,  // any operator new or delete (the Itanium names, which MinGW uses too)
};

// [any thread] Whether `name` is one of the C or C++ runtime's own allocation functions, which a
// module must not call in place of the host's block allocator.
AllocatorKind RuntimeAllocatorKind(std::string_view name);

}  // namespace vek::vekcheck
