// Loads the installed graphics module by path and asks it what it offers, through its three entry
// points only: prints "<module name> <interface count> <build identity>".
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/log.h"
#include "interfaces/module.h"
#include "interfaces/module_exports.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
void* Open(const char* path) {
  // Its base library lies beside the module and is found there; that search wants a full path
  // (under Wine the package's path is a Unix one, rooted in the current drive).
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
void* Find(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
#else
void* Open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Find(void* module, const char* name) { return dlsym(module, name); }
#endif

}  // namespace

int main() {
  void* const module = Open(VEKGPU_MODULE_FILE);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", VEKGPU_MODULE_FILE);
    return 1;
  }
  const auto create =
      reinterpret_cast<vek::VekCreateInterfaceFn>(Find(module, "VekCreateInterface"));
  const auto enumerate =
      reinterpret_cast<vek::VekEnumerateInterfacesFn>(Find(module, "VekEnumerateInterfaces"));
  const auto identity = reinterpret_cast<vek::VekBuildIdentityFn>(Find(module, "VekBuildIdentity"));
  if (create == nullptr || enumerate == nullptr || identity == nullptr) {
    std::fprintf(stderr, "an entry point is missing\n");
    return 1;
  }
  auto* const graphics = static_cast<vek::IModule*>(
      create(vek::IModule::kInterfaceName.data(), vek::IModule::kInterfaceVersion));
  if (graphics == nullptr) {
    std::fprintf(stderr, "no vek::IModule 2\n");
    return 1;
  }
  const std::uint32_t count = enumerate(nullptr, 0);
  const std::string line = vek::Format("{} {} {}", graphics->Name(), count, identity());
  std::puts(line.c_str());
  return 0;
}
