// A module file for the loader's tests that exports two of the three entry points: it has
// VekCreateInterface and VekEnumerateInterfaces, but no VekBuildIdentity.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) void* VekCreateInterface(const char* name,
                                                                std::uint32_t version);
__attribute__((visibility("default"))) std::uint32_t VekEnumerateInterfaces(void* out,
                                                                            std::uint32_t capacity);
}

void* VekCreateInterface(const char*, std::uint32_t) { return nullptr; }
std::uint32_t VekEnumerateInterfaces(void*, std::uint32_t) { return 0; }
