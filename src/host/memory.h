// The base library's block allocator, behind every allocation the module makes.
//
// Blocks come from the platform's C heap, so an object allocated on one side of a library boundary
// (a std::string in an Error, a driver list) may be released on the other side by the standard
// allocator, and a block of the standard allocator may be released through DeleteBlock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/export.h"

namespace vek::memory {

enum class AllocType : std::uint8_t {
  kObject = 0,  // operator new / delete
  kArray = 1,   // operator new[] / delete[]
};

namespace detail {

// [any thread] A block of at least `size` bytes. `alignment` is 0 for the default alignment, else
// the alignment asked for. With `throw_on_failure` true the call throws std::bad_alloc rather than
// return null (the throwing forms of operator new); false only in the no-throw forms.
VEKBASE_API void* NewBlock(std::size_t size, std::size_t alignment, AllocType type,
                           bool throw_on_failure);

// [any thread] Releases a block; null is ignored. `size` is the block's size in the sized forms of
// operator delete and 0 otherwise.
VEKBASE_API void DeleteBlock(void* block, std::size_t size, AllocType type);

}  // namespace detail
}  // namespace vek::memory
