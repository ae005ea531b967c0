// Every global allocation form of the module goes to the base library's block allocator.
//
// These definitions replace the global operators only inside the binary they are linked into: the
// module's export list keeps them local, so the host process's own allocator is never replaced.
//
// [any thread] The block allocator takes care of its own locking.
#include <cstddef>
#include <new>

#include "host/memory.h"

namespace {

using vek::memory::AllocType;
using vek::memory::detail::DeleteBlock;
using vek::memory::detail::NewBlock;

std::size_t Alignment(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size) { return NewBlock(size, 0, AllocType::kObject, true); }
void* operator new[](std::size_t size) { return NewBlock(size, 0, AllocType::kArray, true); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NewBlock(size, 0, AllocType::kObject, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return NewBlock(size, 0, AllocType::kArray, false);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return NewBlock(size, Alignment(alignment), AllocType::kObject, true);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return NewBlock(size, Alignment(alignment), AllocType::kArray, true);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlock(size, Alignment(alignment), AllocType::kObject, false);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlock(size, Alignment(alignment), AllocType::kArray, false);
}

void operator delete(void* block) noexcept { DeleteBlock(block, 0, AllocType::kObject); }
void operator delete[](void* block) noexcept { DeleteBlock(block, 0, AllocType::kArray); }
void operator delete(void* block, std::size_t size) noexcept {
  DeleteBlock(block, size, AllocType::kObject);
}
void operator delete[](void* block, std::size_t size) noexcept {
  DeleteBlock(block, size, AllocType::kArray);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  DeleteBlock(block, 0, AllocType::kObject);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  DeleteBlock(block, 0, AllocType::kArray);
}
void operator delete(void* block, std::align_val_t) noexcept {
  DeleteBlock(block, 0, AllocType::kObject);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  DeleteBlock(block, 0, AllocType::kArray);
}
void operator delete(void* block, std::size_t size, std::align_val_t) noexcept {
  DeleteBlock(block, size, AllocType::kObject);
}
void operator delete[](void* block, std::size_t size, std::align_val_t) noexcept {
  DeleteBlock(block, size, AllocType::kArray);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  DeleteBlock(block, 0, AllocType::kObject);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  DeleteBlock(block, 0, AllocType::kArray);
}
