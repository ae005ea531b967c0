// What the graphics module exports: the three entry points and the settings group class. Every
// other symbol of the module stays inside it.
#pragma once

#if defined(_WIN32)
#if defined(VEKGPU_BUILDING)
#define VEKGPU_API __declspec(dllexport)
#else
#define VEKGPU_API
#endif
#else
#define VEKGPU_API __attribute__((visibility("default")))
#endif
