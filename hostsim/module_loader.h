// Loading a module file into the host process and finding its three entry points.
//
// ModuleLoader::Load opens the file (on Linux with dlopen, RTLD_NOW | RTLD_LOCAL, so every symbol
// is bound at once and nothing of the module leaks into the process's global namespace), looks up
// VekCreateInterface, VekEnumerateInterfaces and VekBuildIdentity, and hands back a LoadedModule
// that owns the handle. The module is unloaded when that object is destroyed, or earlier by
// Unload. A file that does not load, or lacks one of the entry points, is an error whose message
// names the path and carries the system's own explanation.
//
// The platform's side (open, find a symbol, close) lives in module_loader_posix.cpp and, for a
// Windows build, module_loader_win32.cpp; everything here is the same on both.
//
// Threads: the host's control thread loads, calls and unloads; a LoadedModule is not shared.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "host/error.h"
#include "hostsim/host_errors.h"
#include "interfaces/interface.h"
#include "interfaces/module.h"
#include "interfaces/module_exports.h"

namespace vek::hostsim {

// The names under which a module exports its entry points.
inline constexpr const char* kCreateInterfaceExport = "VekCreateInterface";
inline constexpr const char* kEnumerateInterfacesExport = "VekEnumerateInterfaces";
inline constexpr const char* kBuildIdentityExport = "VekBuildIdentity";

namespace detail {

// The platform's side of loading, one small file per platform. Messages carry the system's text
// only; the caller adds the path.
// [control thread] The handle of the loaded file, or the system's message.
std::expected<void*, std::string> OpenModuleFile(const std::filesystem::path& path);
// [control thread] The address of the exported `name`, or the system's message.
std::expected<void*, std::string> FindModuleExport(void* handle, const char* name);
// [control thread] Unloads; the system's message when it refuses.
std::expected<void, std::string> CloseModuleFile(void* handle);

}  // namespace detail

// One loaded module file with its entry points. Move-only; the moved-from object holds nothing.
class LoadedModule {
 public:
  LoadedModule() = default;
  LoadedModule(LoadedModule&& other) noexcept { *this = std::move(other); }
  LoadedModule& operator=(LoadedModule&& other) noexcept {
    if (this != &other) {
      (void)Unload();
      path_ = std::move(other.path_);
      handle_ = std::exchange(other.handle_, nullptr);
      create_interface_ = std::exchange(other.create_interface_, nullptr);
      enumerate_interfaces_ = std::exchange(other.enumerate_interfaces_, nullptr);
      build_identity_ = std::exchange(other.build_identity_, nullptr);
    }
    return *this;
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  // [control thread] Unloads, if still loaded; an error of the system is dropped here.
  ~LoadedModule() { (void)Unload(); }

  // [control thread] Unloads now. Every pointer the module handed out dies with it. The handle is
  // let go even when the system reports an error (kErrorKindUnavailable naming the path), since
  // it cannot be used again either way. A second call does nothing.
  Result<> Unload() {
    void* const handle = std::exchange(handle_, nullptr);
    create_interface_ = nullptr;
    enumerate_interfaces_ = nullptr;
    build_identity_ = nullptr;
    if (handle == nullptr) return {};
    if (auto closed = detail::CloseModuleFile(handle); !closed) {
      return MakeError(kErrorKindUnavailable,
                       "cannot unload module '" + path_.string() + "': " + closed.error());
    }
    return {};
  }

  bool IsLoaded() const { return handle_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }

  // The entry points as the module exports them; null once unloaded.
  VekCreateInterfaceFn create_interface() const { return create_interface_; }
  VekEnumerateInterfacesFn enumerate_interfaces() const { return enumerate_interfaces_; }
  VekBuildIdentityFn build_identity() const { return build_identity_; }

  // [control thread] Calls of the entry points; the module must be loaded.
  IInterface* CreateInterface(const char* name, std::uint32_t version) const {
    return create_interface_(name, version);
  }
  std::uint32_t EnumerateInterfaces(InterfaceDescriptor* out, std::uint32_t capacity) const {
    return enumerate_interfaces_(out, capacity);
  }
  const char* BuildIdentity() const { return build_identity_(); }

  // [control thread] The interface T names itself with (kInterfaceName, kInterfaceVersion), cast
  // down, or null. Those names are literals, so their views are NUL-terminated.
  template <class T>
  T* CreateInterfaceAs() const {
    return static_cast<T*>(create_interface_(T::kInterfaceName.data(), T::kInterfaceVersion));
  }

 private:
  friend class ModuleLoader;

  std::filesystem::path path_;
  void* handle_ = nullptr;  // the platform's handle; null when nothing is loaded
  VekCreateInterfaceFn create_interface_ = nullptr;
  VekEnumerateInterfacesFn enumerate_interfaces_ = nullptr;
  VekBuildIdentityFn build_identity_ = nullptr;
};

class ModuleLoader {
 public:
  // [control thread; blocks while the file loads and its initialisers run] The module at `path`
  // with its three entry points. A file that does not load is kErrorKindUnavailable, "cannot load
  // module '<path>': <system's message>"; a loaded file without one of the entry points is
  // kErrorKindNotFound, "module '<path>' lacks the export 'VekBuildIdentity': <system's message>",
  // and is unloaded again.
  static Result<LoadedModule> Load(const std::filesystem::path& path) {
    auto handle = detail::OpenModuleFile(path);
    if (!handle) {
      return MakeError(kErrorKindUnavailable,
                       "cannot load module '" + path.string() + "': " + handle.error());
    }
    LoadedModule module;
    module.path_ = path;
    module.handle_ = *handle;
    // Converting an object pointer to a function pointer is conditionally supported; both
    // platforms hand exports out this way.
    auto find = [&module]<class Fn>(const char* name, Fn& out) -> Result<> {
      auto found = detail::FindModuleExport(module.handle_, name);
      if (!found) {
        return MakeError(kErrorKindNotFound, "module '" + module.path_.string() +
                                                 "' lacks the export '" + name +
                                                 "': " + found.error());
      }
      out = reinterpret_cast<Fn>(*found);
      return {};
    };
    if (auto found = find(kCreateInterfaceExport, module.create_interface_); !found) {
      return std::unexpected(std::move(found.error()));
    }
    if (auto found = find(kEnumerateInterfacesExport, module.enumerate_interfaces_); !found) {
      return std::unexpected(std::move(found.error()));
    }
    if (auto found = find(kBuildIdentityExport, module.build_identity_); !found) {
      return std::unexpected(std::move(found.error()));
    }
    return module;
  }
};

}  // namespace vek::hostsim
