/*
 * Loads each system library by name and looks up one exported function in it, stopping at the
 * first failure, so a caller gets both entry points or an error.
 */
#include "hostsim/d3d12/d3d12_library.h"

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim::d3d12 {

namespace {

// The returned address is valid only while its library stays loaded, so the module handle must not
// be freed here.
Result<FARPROC> Entry(const char* library_name, const char* entry_name) {
  HMODULE library = LoadLibraryA(library_name);
  if (library == nullptr) {
    // GetLastError must be read before another system call can overwrite it.
    return MakeError(kErrorKindUnavailable,
                     Format("no D3D12: {} could not be loaded (error {})", library_name,
                            static_cast<unsigned long>(GetLastError())));
  }
  FARPROC entry = GetProcAddress(library, entry_name);
  if (entry == nullptr) {
    return MakeError(kErrorKindUnavailable,
                     Format("no D3D12: {} has no {}", library_name, entry_name));
  }
  return entry;
}

}  // namespace

Result<D3d12Library> OpenD3d12Library() {
  Result<FARPROC> create_device = Entry("d3d12.dll", "D3D12CreateDevice");
  if (!create_device) return std::unexpected(create_device.error());
  Result<FARPROC> create_factory = Entry("dxgi.dll", "CreateDXGIFactory2");
  if (!create_factory) return std::unexpected(create_factory.error());
  D3d12Library library;
  // Nothing checks the signature behind these casts, so each pointer type must match its export
  // exactly.
  library.create_device =
      reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(reinterpret_cast<void*>(*create_device));
  library.create_factory =
      reinterpret_cast<CreateFactory2Fn>(reinterpret_cast<void*>(*create_factory));
  return library;
}

}  // namespace vek::hostsim::d3d12
