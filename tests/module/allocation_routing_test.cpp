// The module's global allocation forms against a block allocator that records what each form hands
// it. The base library's allocator keeps sizes of its own and ignores the allocation type, so only
// a recording stand-in can tell whether every form passes on the right size, alignment, type and
// throwing flag. This process links the routing with the stand-in below instead of the base
// library; every allocation of the process, the test framework's included, goes through it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string_view>

#include "host/memory.h"

namespace {

using vek::memory::AllocType;

// The defaulted comparison checks all four arguments in one EXPECT_EQ. An alignment of 0 means the
// form was given none, as the tables below expect from the plain forms.
struct NewCall {
  std::size_t size;
  std::size_t alignment;
  AllocType type;
  bool throw_on_failure;
  friend bool operator==(const NewCall&, const NewCall&) = default;
};

// Carries no alignment because DeleteBlock is not given one. A size of 0 stands for a form that
// was not told the size.
struct DeleteCall {
  void* block;
  std::size_t size;
  AllocType type;
  friend bool operator==(const DeleteCall&, const DeleteCall&) = default;
};

// What the stand-in saw while recording; [test thread] only, as the test makes no threads.
struct Recorder {
  // False outside Record, so the test framework's own allocations are served but not counted.
  bool recording = false;
  int calls = 0;
  // Empty until NewBlock is reached. An empty optional equals no NewCall, so a form that went
  // elsewhere fails the comparison.
  std::optional<NewCall> new_call;
  std::optional<DeleteCall> delete_call;
};
// Other static initializers may allocate before this file's would run, so the recorder has to be
// constant-initialized to be readable from the first allocation on.
constinit Recorder recorder;

}  // namespace

namespace vek::memory::detail {

// Records the arguments before it allocates, so even a request that then fails is noted. The
// record is stored inside the optional itself; storing it on the heap would call this function
// again.
void* NewBlock(std::size_t size, std::size_t alignment, AllocType type, bool throw_on_failure) {
  if (recorder.recording) {
    ++recorder.calls;
    recorder.new_call = NewCall{size, alignment, type, throw_on_failure};
  }
  void* block = nullptr;
  // malloc(0) may return null, which would look like a failure and throw. The recorder still holds
  // the 0 that was passed.
  const std::size_t bytes = size == 0 ? 1 : size;
  // An alignment of 0, or any up to that of max_align_t, is already met by malloc. Only larger
  // ones, such as 256, need posix_memalign. Blocks from both branches go back through free, so
  // DeleteBlock need not know which one made them.
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&block, alignment, bytes) != 0) block = nullptr;
  } else {
    block = std::malloc(bytes);
  }
  if (block == nullptr && throw_on_failure) throw std::bad_alloc();
  return block;
}

void DeleteBlock(void* block, std::size_t size, AllocType type) {
  if (recorder.recording) {
    ++recorder.calls;
    recorder.delete_call = DeleteCall{block, size, type};
  }
  // Size and type matter only to the record; free needs neither and accepts null.
  std::free(block);
}

}  // namespace vek::memory::detail

namespace {

using vek::memory::detail::NewBlock;

// Differs from kAlignment and is no multiple of it, so swapped or rounded arguments show up in the
// comparison.
constexpr std::size_t kSize = 40;
constexpr std::size_t kAlignment = 256;
// The align_val_t type is what selects the aligned overloads; a plain integer would not.
constexpr std::align_val_t kAligned{kAlignment};

// Runs `call` with the recorder on; it must reach the block allocator exactly once.
void Record(const std::function<void()>& call) {
  // Clears the previous row's calls, which could otherwise satisfy this row's expectations.
  recorder = Recorder{};
  recorder.recording = true;
  call();
  // Switched off before the check below, since a failing expectation allocates for its message and
  // would add calls to the record.
  recorder.recording = false;
  EXPECT_EQ(recorder.calls, 1);
}

// Calls the operator functions by name, so each row fixes the exact overload, which a new
// expression would leave to the compiler. The lambdas capture nothing and convert to plain
// function pointers.
TEST(AllocationRouting, EveryNewFormPassesItsSizeAlignmentTypeAndFlag) {
  const struct {
    std::string_view form;
    void* (*allocate)();
    void (*release)(void*);
    NewCall expected;
  } cases[] = {
      {"new",
       [] { return ::operator new(kSize); },
       [](void* p) { ::operator delete(p); },
       {kSize, 0, AllocType::kObject, true}},
      {"new[]",
       [] { return ::operator new[](kSize); },
       [](void* p) { ::operator delete[](p); },
       {kSize, 0, AllocType::kArray, true}},
      {"new nothrow",
       [] { return ::operator new(kSize, std::nothrow); },
       [](void* p) { ::operator delete(p); },
       {kSize, 0, AllocType::kObject, false}},
      {"new[] nothrow",
       [] { return ::operator new[](kSize, std::nothrow); },
       [](void* p) { ::operator delete[](p); },
       {kSize, 0, AllocType::kArray, false}},
      {"new aligned",
       [] { return ::operator new(kSize, kAligned); },
       [](void* p) { ::operator delete(p, kAligned); },
       {kSize, kAlignment, AllocType::kObject, true}},
      {"new[] aligned",
       [] { return ::operator new[](kSize, kAligned); },
       [](void* p) { ::operator delete[](p, kAligned); },
       {kSize, kAlignment, AllocType::kArray, true}},
      {"new aligned nothrow",
       [] { return ::operator new(kSize, kAligned, std::nothrow); },
       [](void* p) { ::operator delete(p, kAligned); },
       {kSize, kAlignment, AllocType::kObject, false}},
      {"new[] aligned nothrow",
       [] { return ::operator new[](kSize, kAligned, std::nothrow); },
       [](void* p) { ::operator delete[](p, kAligned); },
       {kSize, kAlignment, AllocType::kArray, false}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.form);
    void* block = nullptr;
    Record([&] { block = row.allocate(); });
    ASSERT_NE(block, nullptr);
    // Where no alignment was asked for, the block must still suit any ordinary type: with a
    // max_align_t alignment of 16, the address must be a multiple of 16.
    const std::size_t alignment =
        row.expected.alignment != 0 ? row.expected.alignment : alignof(std::max_align_t);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
    EXPECT_EQ(recorder.new_call, row.expected);
    // Runs with the recorder off, as the delete forms have a test of their own. It still has to
    // match the new form in array and alignment.
    row.release(block);
  }
}

// The block is 40 bytes in every row, yet the unsized forms must report 0, as they have no way to
// know. Alignment is given to the aligned forms but goes no further.
TEST(AllocationRouting, EveryDeleteFormPassesTheBlockItsSizeOrZeroAndItsType) {
  const struct {
    std::string_view form;
    void (*release)(void*);
    std::size_t size;  // what DeleteBlock must be given
    AllocType type;
  } cases[] = {
      {"delete", [](void* p) { ::operator delete(p); }, 0, AllocType::kObject},
      {"delete[]", [](void* p) { ::operator delete[](p); }, 0, AllocType::kArray},
      {"delete sized", [](void* p) { ::operator delete(p, kSize); }, kSize, AllocType::kObject},
      {"delete[] sized", [](void* p) { ::operator delete[](p, kSize); }, kSize, AllocType::kArray},
      {"delete nothrow", [](void* p) { ::operator delete(p, std::nothrow); }, 0,
       AllocType::kObject},
      {"delete[] nothrow", [](void* p) { ::operator delete[](p, std::nothrow); }, 0,
       AllocType::kArray},
      {"delete aligned", [](void* p) { ::operator delete(p, kAligned); }, 0, AllocType::kObject},
      {"delete[] aligned", [](void* p) { ::operator delete[](p, kAligned); }, 0, AllocType::kArray},
      {"delete sized aligned", [](void* p) { ::operator delete(p, kSize, kAligned); }, kSize,
       AllocType::kObject},
      {"delete[] sized aligned", [](void* p) { ::operator delete[](p, kSize, kAligned); }, kSize,
       AllocType::kArray},
      {"delete aligned nothrow", [](void* p) { ::operator delete(p, kAligned, std::nothrow); }, 0,
       AllocType::kObject},
      {"delete[] aligned nothrow", [](void* p) { ::operator delete[](p, kAligned, std::nothrow); },
       0, AllocType::kArray},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.form);
    // Straight from the stand-in, so that no new form is involved; aligned for the aligned forms.
    void* const block = NewBlock(kSize, kAlignment, AllocType::kObject, true);
    Record([&] { row.release(block); });
    // Compares the freed block's address only and never reads through it. The extra parentheses
    // keep the macro from splitting the braces at their commas.
    EXPECT_EQ(recorder.delete_call, (DeleteCall{block, row.size, row.type}));
  }
}

TEST(AllocationRouting, ExpressionsReachTheirForms) {
  // The 40 bytes are padded to a multiple of the alignment, so sizeof is 256, and that is the size
  // expected below rather than kSize. The alignment exceeds the default for new, so the
  // expressions pick the aligned forms.
  struct alignas(kAlignment) OverAligned {
    unsigned char bytes[kSize];
  };
  OverAligned* one = nullptr;
  Record([&] { one = new OverAligned; });
  EXPECT_EQ(recorder.new_call,
            (NewCall{sizeof(OverAligned), kAlignment, AllocType::kObject, true}));
  Record([&] { delete one; });
  EXPECT_EQ(recorder.delete_call, (DeleteCall{one, sizeof(OverAligned), AllocType::kObject}));

  int* many = nullptr;
  // An int needs no destructor, so no element count is stored in front of the array and the
  // request is exactly 5 * sizeof(int), 20 bytes with a 4-byte int.
  Record([&] { many = new (std::nothrow) int[5]; });
  EXPECT_EQ(recorder.new_call, (NewCall{5 * sizeof(int), 0, AllocType::kArray, false}));
  Record([&] { delete[] many; });
  // Stops here if nothing was recorded, before the optional is dereferenced. The size is left
  // unchecked because the language does not specify whether delete[] on such a type calls the
  // sized form.
  ASSERT_TRUE(recorder.delete_call.has_value());
  EXPECT_EQ(recorder.delete_call->block, many);
  EXPECT_EQ(recorder.delete_call->type, AllocType::kArray);
}

}  // namespace
