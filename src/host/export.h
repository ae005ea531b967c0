// Symbol visibility of the base library `vekbase`.
//
// Every library of the runtime is built with hidden symbols; what `vekbase` offers its users is
// marked VEKBASE_API.
#pragma once

#if defined(_WIN32)
#if defined(VEKBASE_BUILDING)
#define VEKBASE_API __declspec(dllexport)
#else
#define VEKBASE_API __declspec(dllimport)
#endif
#else
#define VEKBASE_API __attribute__((visibility("default")))
#endif
