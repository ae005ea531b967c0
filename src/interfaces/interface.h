// The root of every interface that the host and its modules hand each other.
//
// An interface is an abstract class found by its full name as text and an exact version. Once an
// interface has shipped it is frozen: a change is a new interface with a new version, and the old
// one keeps answering.
//
// ABI: every interface puts its virtual destructor in slot 0. Under the Itanium C++ ABI (GCC and
// clang on Linux, and mingw-w64 on Windows) that destructor takes two vtable entries (complete and
// deleting), so the host and every module must be built for that same ABI, and the methods of a
// shipped interface are never reordered.
#pragma once

namespace vek {

// Empty base that forbids copying and moving.
class NonCopyable {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;

 protected:
  constexpr NonCopyable() = default;
  ~NonCopyable() = default;
};

class IInterface : public NonCopyable {
 public:
  virtual ~IInterface() = default;
};

}  // namespace vek
