// The system's side of loading D3D12: d3d12.dll and dxgi.dll opened at run time, and the two entry
// points the driver needs of them. Neither is linked, so that the runner's imports stay those of
// every other build. [control thread]
#pragma once

#include <d3d12.h>
#include <dxgi1_6.h>

#include "host/error.h"

namespace vek::hostsim::d3d12 {

using CreateFactory2Fn = HRESULT(WINAPI*)(UINT flags, REFIID iid, void** factory);

struct D3d12Library {
  PFN_D3D12_CREATE_DEVICE create_device = nullptr;  // d3d12.dll's D3D12CreateDevice
  CreateFactory2Fn create_factory = nullptr;        // dxgi.dll's CreateDXGIFactory2
};

// Opens both libraries for the rest of the process (never freed: the system's own threads of a
// device may outlive the driver). Without one: kErrorKindUnavailable, "no D3D12: d3d12.dll could
// not be loaded (error 126)" and the like, naming the library and the system's reason.
Result<D3d12Library> OpenD3d12Library();

}  // namespace vek::hostsim::d3d12
