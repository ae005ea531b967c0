// The POSIX side of module loading: dlopen, dlsym and dlclose.
#include <dlfcn.h>

#include <string>

#include "hostsim/module_loader.h"

namespace vek::hostsim::detail {
namespace {

// dlerror() gives the message of the last failure of this thread once, then null.
std::string LastError(const char* fallback) {
  const char* message = dlerror();
  return message != nullptr ? std::string(message) : std::string(fallback);
}

}  // namespace

std::expected<void*, std::string> OpenModuleFile(const std::filesystem::path& path) {
  // Every symbol bound now, so that a broken module fails here and not at its first call; local,
  // so that two modules (or the host) never resolve against each other's symbols.
  dlerror();
  void* const handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(LastError("dlopen failed"));
  return handle;
}

std::expected<void*, std::string> FindModuleExport(void* handle, const char* name) {
  dlerror();
  void* const address = dlsym(handle, name);
  // An export may in principle sit at address 0, so the error state decides, not the address.
  if (const char* message = dlerror(); message != nullptr) {
    return std::unexpected(std::string(message));
  }
  if (address == nullptr) return std::unexpected(std::string("the symbol's address is null"));
  return address;
}

std::expected<void, std::string> CloseModuleFile(void* handle) {
  dlerror();
  if (dlclose(handle) != 0) return std::unexpected(LastError("dlclose failed"));
  return {};
}

}  // namespace vek::hostsim::detail
