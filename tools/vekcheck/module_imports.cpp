/*
 * Lists what an ELF or PE image takes from elsewhere by reading its bytes, without loading it.
 * ReadImportsOfFile pulls the whole file into memory and passes it to ReadImports, which chooses
 * ReadElf or ReadPe from the first bytes. Both fetch their fields through Bytes, so an offset
 * found in the file cannot lead outside it: such a read comes back empty, and the reader then
 * passes the entry over or stops with an error text. RuntimeAllocatorKind is separate and sorts a
 * symbol name as a C allocation function, a C++ one or neither.
 */
#include "tools/vekcheck/module_imports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "host/format.h"

namespace vek::vekcheck {
namespace {

// The file, read with every access bounds-checked; a read past the end gives nothing.
class Bytes {
 public:
  explicit Bytes(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }

  template <class T>
  std::optional<T> Read(std::uint64_t offset) const {
    // The subtraction runs only once the offset is known to fit, so it cannot wrap. Testing offset
    // + sizeof(T) instead would wrap for an offset near the top of 64 bits and let it through.
    // With 10 bytes, a four-byte read at 6 passes (10 - 6 = 4) and one at 7 is refused.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return std::nullopt;
    // Every field read is little-endian, as are both platforms.
    T value{};
    // Copied rather than read through a cast pointer, because an offset from the file need not be
    // aligned for T.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  // The NUL-terminated text at `offset`, no further than `limit`.
  std::optional<std::string> Text(std::uint64_t offset, std::uint64_t limit) const {
    // The limit is itself computed from fields of the file, so it is cut down to the real size
    // first.
    limit = std::min<std::uint64_t>(limit, bytes_.size());
    if (offset >= limit) return std::nullopt;
    const auto* const begin = reinterpret_cast<const char*>(bytes_.data()) + offset;
    const auto* const end = reinterpret_cast<const char*>(bytes_.data()) + limit;
    const auto* const nul = std::find(begin, end, '\0');
    // A name that runs into the limit without its NUL is refused, not returned cut short.
    if (nul == end) return std::nullopt;
    return std::string(begin, nul);
  }

 private:
  // Borrowed, not copied: the caller's buffer must outlive this object.
  std::span<const std::byte> bytes_;
};

using Imports = std::expected<std::vector<Import>, std::string>;

// ELF64: the dynamic symbol table (SHT_DYNSYM) and the string table it links; a symbol of
// section index 0 (SHN_UNDEF) is one the file takes from elsewhere.
Imports ReadElf(const Bytes& file) {
  constexpr std::uint32_t kDynamicSymbols = 11;  // SHT_DYNSYM
  constexpr std::uint64_t kSectionHeaderSize = 64;
  constexpr std::uint64_t kSymbolSize = 24;
  // Byte 4 is the class (2 for 64-bit) and byte 5 the byte order (1 for little-endian). An empty
  // read compares unequal to any number, so a file too short to hold them ends here too.
  if (file.Read<std::uint8_t>(4) != 2 || file.Read<std::uint8_t>(5) != 1) {
    return std::unexpected("not a 64-bit little-endian ELF file");
  }
  const auto table = file.Read<std::uint64_t>(0x28);
  const auto entry_size = file.Read<std::uint16_t>(0x3A);
  const auto count = file.Read<std::uint16_t>(0x3C);
  // Headers larger than 64 bytes are accepted, since the file's own entry size is the stride
  // below. Index and entry size both come from 16-bit fields, so with the table inside the file
  // the sum in `section` cannot wrap.
  if (!table || !entry_size || !count || *entry_size < kSectionHeaderSize || *table > file.size()) {
    return std::unexpected("the ELF header is cut short or names no section headers");
  }
  const auto section = [&](std::uint64_t index) { return *table + index * *entry_size; };
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (file.Read<std::uint32_t>(section(i) + 4) != kDynamicSymbols) continue;
    const auto offset = file.Read<std::uint64_t>(section(i) + 24);
    const auto size = file.Read<std::uint64_t>(section(i) + 32);
    const auto link = file.Read<std::uint32_t>(section(i) + 40);
    // The size is compared with what is left after the offset, so offset + size in the loop below
    // stays within the file and cannot wrap.
    if (!offset || !size || !link || *link >= *count || *offset > file.size() ||
        *size > file.size() - *offset) {
      return std::unexpected("the dynamic symbol table lies outside the file");
    }
    const auto names = file.Read<std::uint64_t>(section(*link) + 24);
    const auto names_size = file.Read<std::uint64_t>(section(*link) + 32);
    if (!names || !names_size || *names > file.size() || *names_size > file.size() - *names) {
      return std::unexpected("the dynamic string table lies outside the file");
    }
    std::vector<Import> imports;
    // Symbol 0 is the null symbol.
    for (std::uint64_t at = *offset + kSymbolSize; at + kSymbolSize <= *offset + *size;
         at += kSymbolSize) {
      const auto name = file.Read<std::uint32_t>(at);
      const auto section_index = file.Read<std::uint16_t>(at + 6);
      // The name's offset sits at +0 of a symbol and its section index at +6. Symbols the file
      // defines itself and symbols without a name are passed over.
      if (!name || !section_index || *section_index != 0 || *name == 0) continue;
      auto text = file.Text(*names + *name, *names + *names_size);
      if (!text) return std::unexpected("a symbol's name lies outside the dynamic string table");
      imports.push_back({std::move(*text), ""});
    }
    // The first dynamic symbol table settles the answer; later sections are not looked at.
    return imports;
  }
  return std::vector<Import>{};  // a file without dynamic symbols imports nothing
}

// PE: the import directory (data directory 1), each descriptor's DLL name and its lookup table
// of names or ordinals, every address relative to the image mapped back to the file through the
// section table.
Imports ReadPe(const Bytes& file) {
  // PE import tables end with a zero entry instead of carrying a count, so these bounds stop a
  // table that never ends. The zero entry uses up a turn as well: a DLL can have at most 65535
  // functions before the error.
  constexpr std::uint32_t kMaxDlls = 4096;
  constexpr std::uint32_t kMaxPerDll = 65536;
  const auto pe = file.Read<std::uint32_t>(0x3C);
  if (!pe || file.Read<std::uint32_t>(*pe) != 0x00004550u) {
    return std::unexpected("an MZ file without a PE header");
  }
  const std::uint64_t coff = *pe + 4;
  const auto section_count = file.Read<std::uint16_t>(coff + 2);
  const auto optional_size = file.Read<std::uint16_t>(coff + 16);
  const std::uint64_t optional = coff + 20;
  const auto magic = file.Read<std::uint16_t>(optional);
  if (!section_count || !optional_size || !magic || (*magic != 0x10B && *magic != 0x20B)) {
    return std::unexpected("the PE header is cut short or of an unknown kind");
  }
  const bool wide = *magic == 0x20B;  // PE32+: 64-bit lookup entries
  // The 64-bit header is 16 bytes longer before its directories (112 against 96). In both kinds
  // the directory count is the four bytes just before them, at 108 or 92.
  const std::uint64_t directories = optional + (wide ? 112 : 96);
  const auto directory_count = file.Read<std::uint32_t>(optional + (wide ? 108 : 92));
  if (!directory_count) return std::unexpected("the PE header is cut short");
  // A directory entry takes 8 bytes, so entry 1 lies from +8 to +16 and needs a count of at least
  // 2.
  if (*directory_count < 2 || directories + 16 > optional + *optional_size) {
    return std::vector<Import>{};  // no import directory
  }
  const auto import_rva = file.Read<std::uint32_t>(directories + 8);
  if (!import_rva) return std::unexpected("the PE header is cut short");
  if (*import_rva == 0) return std::vector<Import>{};

  const std::uint64_t sections = optional + *optional_size;
  // The file offset of an address relative to the image, and how far its section's data goes.
  const auto to_file =
      [&](std::uint64_t rva) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    for (std::uint32_t i = 0; i < *section_count; ++i) {
      const std::uint64_t header = sections + i * 40ull;
      const auto virtual_size = file.Read<std::uint32_t>(header + 8);
      const auto address = file.Read<std::uint32_t>(header + 12);
      const auto raw_size = file.Read<std::uint32_t>(header + 16);
      const auto raw = file.Read<std::uint32_t>(header + 20);
      if (!virtual_size || !address || !raw_size || !raw) return std::nullopt;
      // The larger size decides which section an address belongs to; the raw size then decides
      // whether the file holds it. Take a section at 0x1000 with virtual size 0x300, raw size
      // 0x200 and file offset 0x400: address 0x1010 maps to 0x410 with limit 0x600, while 0x1250
      // is 0x250 in, past the raw data, and gives nothing.
      const std::uint64_t extent = std::max(*virtual_size, *raw_size);
      if (rva < *address || rva >= *address + extent) continue;
      const std::uint64_t into = rva - *address;
      if (into >= *raw_size) return std::nullopt;  // in the section, but not in the file
      return std::pair{*raw + into, std::uint64_t{*raw} + *raw_size};
    }
    return std::nullopt;
  };
  const auto text_at = [&](std::uint64_t rva) -> std::optional<std::string> {
    const auto at = to_file(rva);
    if (!at) return std::nullopt;
    return file.Text(at->first, at->second);
  };

  const auto descriptors = to_file(*import_rva);
  if (!descriptors) return std::unexpected("the import directory lies outside the file");
  std::vector<Import> imports;
  for (std::uint32_t d = 0;; ++d) {
    if (d == kMaxDlls) return std::unexpected("the import directory does not end");
    // Only the directory's start is mapped through the sections; the 20-byte descriptors after it
    // are taken to follow one another in the file.
    const std::uint64_t at = descriptors->first + d * 20ull;
    const auto lookup = file.Read<std::uint32_t>(at);
    const auto name = file.Read<std::uint32_t>(at + 12);
    const auto bound = file.Read<std::uint32_t>(at + 16);
    if (!lookup || !name || !bound) return std::unexpected("the import directory is cut short");
    if (*lookup == 0 && *name == 0 && *bound == 0) break;
    const auto dll = text_at(*name);
    if (!dll) return std::unexpected("an imported DLL's name lies outside the file");
    // Without a lookup table, the bound table holds the same entries before binding.
    const auto entries = to_file(*lookup != 0 ? *lookup : *bound);
    if (!entries) return std::unexpected(Format("the imports from {} lie outside the file", *dll));
    const std::uint64_t entry_size = wide ? 8 : 4;
    for (std::uint32_t e = 0;; ++e) {
      if (e == kMaxPerDll) return std::unexpected(Format("the imports from {} do not end", *dll));
      const std::uint64_t entry_at = entries->first + e * entry_size;
      std::optional<std::uint64_t> entry;
      if (wide) {
        entry = file.Read<std::uint64_t>(entry_at);
      } else if (const auto narrow = file.Read<std::uint32_t>(entry_at)) {
        // Widened so that both kinds share the code below. A zero entry still counts as read,
        // which keeps the end of the table apart from a file cut short.
        entry = *narrow;
      }
      if (!entry) return std::unexpected(Format("the imports from {} are cut short", *dll));
      if (*entry == 0) break;
      // The entry's top bit marks an import by ordinal, and its low 16 bits are the number:
      // 0x8000000C in a PE32 file becomes "#12".
      const std::uint64_t by_ordinal = wide ? 1ull << 63 : 1ull << 31;
      if ((*entry & by_ordinal) != 0) {
        imports.push_back({Format("#{}", *entry & 0xFFFF), *dll});
        continue;
      }
      // A hint of two bytes, then the name.
      auto function = text_at((*entry & 0x7FFFFFFF) + 2);
      if (!function)
        return std::unexpected(Format("an import from {} lies outside the file", *dll));
      imports.push_back({std::move(*function), *dll});
    }
  }
  return imports;
}

}  // namespace

std::expected<std::vector<Import>, std::string> ReadImports(std::span<const std::byte> bytes) {
  const Bytes file(bytes);
  const auto magic = file.Read<std::uint32_t>(0);
  if (magic == 0x464C457Fu) return ReadElf(file);                 // "\x7f" "ELF"
  if (magic && (*magic & 0xFFFF) == 0x5A4D) return ReadPe(file);  // "MZ"
  return std::unexpected("neither an ELF nor a PE file");
}

std::expected<std::vector<Import>, std::string> ReadImportsOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Format("cannot open {}", path));
  const std::vector<char> text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(Format("cannot read {}", path));
  // The imports own their strings, so the result stays valid after `text` is gone.
  auto imports = ReadImports(std::as_bytes(std::span(text)));
  if (!imports) return std::unexpected(Format("{}: {}", path, imports.error()));
  return imports;
}

AllocatorKind RuntimeAllocatorKind(std::string_view name) {
  static constexpr std::string_view kC[] = {
      "malloc",          "free",           "calloc",          "realloc", "reallocarray",
      "aligned_alloc",   "posix_memalign", "memalign",        "valloc",  "pvalloc",
      "_aligned_malloc", "_aligned_free",  "_aligned_realloc"};
  if (std::find(std::begin(kC), std::end(kC), name) != std::end(kC)) return AllocatorKind::kC;
  // The prefixes are operator new, new[], delete and delete[]. The parameter types follow them in
  // the mangled name, so matching the start catches each overload, such as "_Znwm" and
  // "_ZnwmSt11align_val_t". The C names above must match whole: "malloc_usable_size" is not one of
  // them.
  if (name.starts_with("_Znw") || name.starts_with("_Zna") || name.starts_with("_Zdl") ||
      name.starts_with("_Zda")) {
    return AllocatorKind::kCxx;
  }
  return AllocatorKind::kNone;
}

}  // namespace vek::vekcheck
