#include "tools/vekcheck/module_imports.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// ELF64, as the loader reads it: the program headers, the dynamic segment they name, and the
// symbol and string tables the dynamic entries give by their addresses in the image, mapped back
// to the file through the loadable segments. The section headers are not read: the loader does
// not need them, and a file may leave them out, cut them short or number them in another way.
// The number of symbols comes from the symbol hash table the loader looks them up in (DT_HASH
// or DT_GNU_HASH). A symbol of section index 0 (SHN_UNDEF) is one the file takes from elsewhere.
Imports ReadElf(const Bytes& file) {
  constexpr std::uint32_t kLoad = 1;     // PT_LOAD
  constexpr std::uint32_t kDynamic = 2;  // PT_DYNAMIC
  constexpr std::uint16_t kManyHeaders = 0xFFFF;  // PN_XNUM: the count is in section 0
  constexpr std::int64_t kHash = 4, kStrings = 5, kSymbols = 6, kStringsSize = 10,
                         kSymbolEntry = 11, kGnuHash = 0x6FFFFEF5;
  constexpr std::uint64_t kProgramHeaderSize = 56;
  constexpr std::uint64_t kSymbolSize = 24;
  // More symbols than any module has; a hash table that claims more is not believed.
  constexpr std::uint64_t kMaxSymbols = 1u << 24;
  if (file.Read<std::uint8_t>(4) != 2 || file.Read<std::uint8_t>(5) != 1) {
    return std::unexpected("not a 64-bit little-endian ELF file");
  }
  const auto table = file.Read<std::uint64_t>(0x20);
  const auto entry_size = file.Read<std::uint16_t>(0x36);
  auto count = file.Read<std::uint16_t>(0x38).transform([](auto n) { return std::uint64_t{n}; });
  if (!table || !entry_size || !count || *entry_size < kProgramHeaderSize) {
    return std::unexpected("the ELF header is cut short or names no program headers");
  }
  if (*count == kManyHeaders) {
    // The real count is section header 0's sh_info.
    const auto sections = file.Read<std::uint64_t>(0x28);
    count = sections && *sections != 0 ? file.Read<std::uint32_t>(*sections + 44).transform(
                           [](auto n) { return std::uint64_t{n}; })
                     : std::nullopt;
    if (!count) return std::unexpected("the count of program headers cannot be read");
  }
  if (*table > file.size() || *count > (file.size() - *table) / *entry_size) {
    return std::unexpected("the program headers lie outside the file");
  }
  struct Segment {
    std::uint64_t offset, address, size;  // in the file, in the image, bytes in the file
  };
  std::vector<Segment> loads;
  std::optional<Segment> dynamic;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t at = *table + i * *entry_size;
    const auto type = file.Read<std::uint32_t>(at);
    const auto offset = file.Read<std::uint64_t>(at + 8);
    const auto address = file.Read<std::uint64_t>(at + 16);
    const auto size = file.Read<std::uint64_t>(at + 32);  // p_filesz
    if (!type || !offset || !address || !size) return std::unexpected("a program header is cut");
    if (*type != kLoad && *type != kDynamic) continue;
    if (*offset > file.size() || *size > file.size() - *offset) {
      return std::unexpected("a segment lies outside the file");
    }
    if (*type == kLoad) loads.push_back({*offset, *address, *size});
    if (*type == kDynamic && !dynamic) dynamic = Segment{*offset, *address, *size};
  }
  if (!dynamic) return std::vector<Import>{};  // not linked dynamically: it imports nothing

  // The file offset of an address in the image, and the end of the file bytes behind it.
  const auto to_file = [&](std::uint64_t address) -> std::optional<std::pair<std::uint64_t,
                                                                             std::uint64_t>> {
    for (const Segment& load : loads) {
      if (address >= load.address && address - load.address < load.size) {
        return std::pair{load.offset + (address - load.address), load.offset + load.size};
      }
    }
    return std::nullopt;
  };

  std::optional<std::uint64_t> hash, gnu_hash, strings, strings_size, symbols;
  std::uint64_t symbol_size = kSymbolSize;
  for (std::uint64_t at = dynamic->offset; at + 16 <= dynamic->offset + dynamic->size; at += 16) {
    const auto tag = file.Read<std::int64_t>(at);
    const auto value = file.Read<std::uint64_t>(at + 8);
    if (!tag || !value) return std::unexpected("the dynamic segment is cut short");
    if (*tag == 0) break;  // DT_NULL
    if (*tag == kHash) hash = *value;
    if (*tag == kGnuHash) gnu_hash = *value;
    if (*tag == kStrings) strings = *value;
    if (*tag == kStringsSize) strings_size = *value;
    if (*tag == kSymbols) symbols = *value;
    if (*tag == kSymbolEntry) symbol_size = *value;
  }
  if (!symbols && !strings) return std::vector<Import>{};  // no dynamic symbols at all
  if (!symbols || !strings || !strings_size) {
    return std::unexpected("the dynamic segment lacks its symbol or string table");
  }
  if (symbol_size < kSymbolSize) return std::unexpected("the dynamic symbols are of a bad size");
  const auto symbols_at = to_file(*symbols);
  const auto strings_at = to_file(*strings);
  if (!symbols_at) return std::unexpected("the dynamic symbol table lies outside the file");
  if (!strings_at || *strings_size > strings_at->second - strings_at->first) {
    return std::unexpected("the dynamic string table lies outside the file");
  }

  // How many symbols the table holds: the old hash table's chain count, or one past the last
  // symbol the GNU hash table's chains reach.
  std::optional<std::uint64_t> symbol_count;
  if (hash) {
    const auto at = to_file(*hash);
    if (!at) return std::unexpected("the symbol hash table lies outside the file");
    symbol_count = file.Read<std::uint32_t>(at->first + 4).transform(
        [](auto n) { return std::uint64_t{n}; });
  } else if (gnu_hash) {
    const auto at = to_file(*gnu_hash);
    if (!at) return std::unexpected("the symbol hash table lies outside the file");
    const auto buckets = file.Read<std::uint32_t>(at->first);
    const auto first = file.Read<std::uint32_t>(at->first + 4);
    const auto bloom = file.Read<std::uint32_t>(at->first + 8);
    if (buckets && first && bloom && *buckets <= kMaxSymbols && *bloom <= kMaxSymbols) {
      const std::uint64_t bucket_at = at->first + 16 + std::uint64_t{*bloom} * 8;
      const std::uint64_t chain_at = bucket_at + std::uint64_t{*buckets} * 4;
      std::optional<std::uint64_t> last = 0;
      for (std::uint64_t b = 0; b < *buckets && last; ++b) {
        const auto start = file.Read<std::uint32_t>(bucket_at + b * 4);
        last = start ? std::optional<std::uint64_t>(std::max<std::uint64_t>(*last, *start))
                     : std::nullopt;
      }
      if (last && *last < *first) {
        symbol_count = *first;  // every hashed chain is empty
      } else if (last) {
        // Down the last chain to the entry that ends it (its low bit set).
        for (std::uint64_t index = *last; index < kMaxSymbols; ++index) {
          const auto chain = file.Read<std::uint32_t>(chain_at + (index - *first) * 4);
          if (!chain) break;
          if ((*chain & 1) != 0) {
            symbol_count = index + 1;
            break;
          }
        }
      }
    }
  } else {
    return std::unexpected("the dynamic segment has no symbol hash table to count symbols by");
  }
  if (!symbol_count || *symbol_count > kMaxSymbols) {
    return std::unexpected("the symbol hash table is cut short");
  }
  if (*symbol_count > (symbols_at->second - symbols_at->first) / symbol_size) {
    return std::unexpected("the dynamic symbol table lies outside the file");
  }

  std::vector<Import> imports;
  // Symbol 0 is the null symbol.
  for (std::uint64_t i = 1; i < *symbol_count; ++i) {
    const std::uint64_t at = symbols_at->first + i * symbol_size;
    const auto name = file.Read<std::uint32_t>(at);
    const auto section_index = file.Read<std::uint16_t>(at + 6);
    if (!name || !section_index) return std::unexpected("a dynamic symbol is cut short");
    if (*section_index != 0 || *name == 0) continue;
    auto text = file.Text(strings_at->first + *name, strings_at->first + *strings_size);
    if (!text) return std::unexpected("a symbol's name lies outside the dynamic string table");
    imports.push_back({std::move(*text), ""});
  }
  return imports;
}

// PE: the import directory (data directory 1), each descriptor's DLL name and its lookup table
// of names or ordinals, every address relative to the image mapped back to the file through the
// section table.
Imports ReadPe(const Bytes& file) {
  constexpr std::uint32_t kMaxDlls = 4096;
  constexpr std::uint32_t kMaxPerDll = 65536;
  // More imports than any module has, all DLLs together: descriptors that share one long lookup
  // table would otherwise list it again for each.
  constexpr std::size_t kMaxImports = 65536;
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
  const std::uint64_t directories = optional + (wide ? 112 : 96);
  const auto directory_count = file.Read<std::uint32_t>(optional + (wide ? 108 : 92));
  if (!directory_count) return std::unexpected("the PE header is cut short");
  if (*directory_count < 2 || directories + 16 > optional + *optional_size) {
    return std::vector<Import>{};  // no import directory
  }
  const auto import_rva = file.Read<std::uint32_t>(directories + 8);
  if (!import_rva) return std::unexpected("the PE header is cut short");
  if (*import_rva == 0) return std::vector<Import>{};

  // The section table, read once and ordered by address: a file may have up to 65,535 sections.
  const std::uint64_t sections = optional + *optional_size;
  struct Section {
    std::uint64_t address, extent, raw, raw_size;
  };
  std::vector<Section> table;
  table.reserve(*section_count);
  for (std::uint32_t i = 0; i < *section_count; ++i) {
    const std::uint64_t header = sections + i * 40ull;
    const auto virtual_size = file.Read<std::uint32_t>(header + 8);
    const auto address = file.Read<std::uint32_t>(header + 12);
    const auto raw_size = file.Read<std::uint32_t>(header + 16);
    const auto raw = file.Read<std::uint32_t>(header + 20);
    if (!virtual_size || !address || !raw_size || !raw) {
      return std::unexpected("the section table is cut short");
    }
    table.push_back({*address, std::max(*virtual_size, *raw_size), *raw, *raw_size});
  }
  std::sort(table.begin(), table.end(),
            [](const Section& a, const Section& b) { return a.address < b.address; });
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i - 1].address + table[i - 1].extent > table[i].address) {
      return std::unexpected("two sections overlap in the image");
    }
  }
  // The file offset of an address relative to the image, and how far its section's data goes.
  const auto to_file =
      [&](std::uint64_t rva) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    auto after = std::upper_bound(table.begin(), table.end(), rva,
                                  [](std::uint64_t a, const Section& s) { return a < s.address; });
    if (after == table.begin()) return std::nullopt;
    const Section& section = *(after - 1);
    if (rva >= section.address + section.extent) return std::nullopt;
    const std::uint64_t into = rva - section.address;
    if (into >= section.raw_size) return std::nullopt;  // in the section, but not in the file
    return std::pair{section.raw + into, section.raw + section.raw_size};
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
        entry = *narrow;
      }
      if (!entry) return std::unexpected(Format("the imports from {} are cut short", *dll));
      if (*entry == 0) break;
      if (imports.size() == kMaxImports) {
        return std::unexpected(Format("more than {} imports", kMaxImports));
      }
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

std::optional<std::string> SymbolAt(std::span<const std::byte> bytes, std::uint64_t offset) {
  constexpr std::uint32_t kSymbols = 2;         // SHT_SYMTAB
  constexpr std::uint32_t kDynamicSymbols = 11;  // SHT_DYNSYM
  constexpr std::uint8_t kFunction = 2;         // STT_FUNC
  const Bytes file(bytes);
  if (file.Read<std::uint32_t>(0) != 0x464C457Fu || file.Read<std::uint8_t>(4) != 2 ||
      file.Read<std::uint8_t>(5) != 1) {
    return std::nullopt;
  }
  // Offsets into the loaded file count from its lowest loadable segment.
  const auto headers = file.Read<std::uint64_t>(0x20);
  const auto header_size = file.Read<std::uint16_t>(0x36);
  const auto header_count = file.Read<std::uint16_t>(0x38);
  if (!headers || !header_size || !header_count) return std::nullopt;
  std::optional<std::uint64_t> base;
  for (std::uint64_t i = 0; i < *header_count; ++i) {
    const std::uint64_t at = *headers + i * *header_size;
    if (file.Read<std::uint32_t>(at) != 1) continue;  // PT_LOAD
    const auto address = file.Read<std::uint64_t>(at + 16);
    if (address && (!base || *address < *base)) base = *address;
  }
  if (!base) return std::nullopt;
  const std::uint64_t address = *base + offset;

  const auto sections = file.Read<std::uint64_t>(0x28);
  const auto section_size = file.Read<std::uint16_t>(0x3A);
  const auto section_count = file.Read<std::uint16_t>(0x3C);
  if (!sections || !section_size || !section_count || *section_size < 64) return std::nullopt;
  // The full symbol table where the file has one, else the dynamic one.
  for (const std::uint32_t wanted : {kSymbols, kDynamicSymbols}) {
    for (std::uint64_t i = 0; i < *section_count; ++i) {
      const std::uint64_t header = *sections + i * *section_size;
      if (file.Read<std::uint32_t>(header + 4) != wanted) continue;
      const auto table = file.Read<std::uint64_t>(header + 24);
      const auto size = file.Read<std::uint64_t>(header + 32);
      const auto link = file.Read<std::uint32_t>(header + 40);
      if (!table || !size || !link || *link >= *section_count) return std::nullopt;
      const std::uint64_t names_header = *sections + std::uint64_t{*link} * *section_size;
      const auto names = file.Read<std::uint64_t>(names_header + 24);
      const auto names_size = file.Read<std::uint64_t>(names_header + 32);
      if (!names || !names_size) return std::nullopt;
      for (std::uint64_t at = *table; at + 24 <= *table + *size && at + 24 <= file.size();
           at += 24) {
        const auto info = file.Read<std::uint8_t>(at + 4);
        const auto value = file.Read<std::uint64_t>(at + 8);
        const auto extent = file.Read<std::uint64_t>(at + 16);
        if (!info || !value || !extent || (*info & 0xF) != kFunction) continue;
        if (address < *value || address - *value >= std::max<std::uint64_t>(*extent, 1)) continue;
        const auto name = file.Read<std::uint32_t>(at);
        auto text = name ? file.Text(*names + *name, *names + *names_size) : std::nullopt;
        if (!text || text->empty()) continue;
        int status = 0;
        char* const readable = abi::__cxa_demangle(text->c_str(), nullptr, nullptr, &status);
        std::string symbol = status == 0 && readable != nullptr ? readable : *text;
        std::free(readable);
        if (address != *value) symbol += Format("+0x{:x}", address - *value);
        return symbol;
      }
    }
  }
  return std::nullopt;
}

std::expected<std::vector<Import>, std::string> ReadImports(std::span<const std::byte> bytes) {
  const Bytes file(bytes);
  const auto magic = file.Read<std::uint32_t>(0);
  if (magic == 0x464C457Fu) return ReadElf(file);                 // "\x7f" "ELF"
  if (magic && (*magic & 0xFFFF) == 0x5A4D) return ReadPe(file);  // "MZ"
  return std::unexpected("neither an ELF nor a PE file");
}

std::expected<std::vector<Import>, std::string> ReadImportsOfFile(const std::string& path) {
  // Opening a FIFO would wait for its writer.
  std::error_code failed;
  if (!std::filesystem::is_regular_file(path, failed)) {
    return std::unexpected(Format("{} is not a regular file", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Format("cannot open {}", path));
  const std::vector<char> text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(Format("cannot read {}", path));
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
