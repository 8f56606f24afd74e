// Memory of the short-lived components: data extensions, bindings and the
// tables that list them.
//
// A query for a library interface on a feature makes an extension, a binding
// and (for the feature's first) a table, and the last release frees all
// three; listing a shader's parameters and dropping the list frees tens of
// blocks of one size in a row. The C library keeps only a few freed blocks of
// each size at hand and takes the slow path for the rest, so blocks of the
// sizes components have are kept here for reuse instead: a free list per
// 16-byte size class, each holding at most kBytesKept bytes (beyond that,
// and for larger sizes, blocks go back to the C library at once).
//
// Under the address sanitizer every block goes to the C library, so that its
// quarantine catches a use after free.
#include <new>

#include "platform/KelBaseUnknown.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEL_COMPONENT_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang's way of telling
#define KEL_COMPONENT_POOL 0
#endif
#endif
#ifndef KEL_COMPONENT_POOL
#define KEL_COMPONENT_POOL 1
#endif

namespace {

// Gives `block` of `size` bytes back to the C library: with its size where
// the compiler has sized deallocation (the address sanitizer then checks
// it), without where it has not (clang by default).
inline void GiveBack(void* block, size_t size) noexcept {
#if defined(__cpp_sized_deallocation)
  ::operator delete(block, size);
#else
  (void)size;
  ::operator delete(block);
#endif
}

}  // namespace

#if KEL_COMPONENT_POOL

namespace {

// A class is a size the C library hands out whole on 64-bit (16n + 8: the
// block and its 8-byte header fill a multiple of 16), so that a block of a
// class takes no more than one of the size asked would (a 152-byte feature
// stays in a 160-byte chunk rather than 176).
constexpr size_t kGrain = 16;
constexpr size_t kFirst = 24;
constexpr size_t kLargest = 512;
constexpr size_t kBytesKept = 64 * 1024;
constexpr size_t ClassOf(size_t size) { return size <= kFirst ? 0 : (size - kFirst - 1) / kGrain + 1; }
constexpr size_t SizeOfClass(size_t index) { return kFirst + index * kGrain; }
constexpr size_t kClasses = ClassOf(kLargest) + 1;
static_assert(SizeOfClass(ClassOf(kLargest)) >= kLargest && SizeOfClass(ClassOf(kFirst + 1)) == kFirst + kGrain,
              "every size up to kLargest has a class at least as large");

struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  FreeBlock* head;
  size_t count;
};

// Constant-initialised and never destroyed: components may come and go
// during static initialisation and destruction of any library. Blocks kept
// at exit stay reachable from here.
SizeClass g_classes[kClasses];

}  // namespace

void* KelComponentAllocate(size_t size) {
  if (size - 1 >= kLargest) return ::operator new(size);  // also size 0
  const size_t index = ClassOf(size);
  SizeClass& sizeClass = g_classes[index];
  FreeBlock* block = sizeClass.head;
  if (!block) return ::operator new(SizeOfClass(index));
  sizeClass.head = block->next;
  --sizeClass.count;
  return block;
}

void KelComponentFree(void* block, size_t size) noexcept {
  if (!block) return;
  if (size - 1 >= kLargest) {
    GiveBack(block, size);
    return;
  }
  const size_t index = ClassOf(size);
  SizeClass& sizeClass = g_classes[index];
  if (sizeClass.count >= kBytesKept / SizeOfClass(index)) {
    GiveBack(block, SizeOfClass(index));
    return;
  }
  FreeBlock* kept = static_cast<FreeBlock*>(block);
  kept->next = sizeClass.head;
  sizeClass.head = kept;
  ++sizeClass.count;
}

#else

void* KelComponentAllocate(size_t size) { return ::operator new(size); }
void KelComponentFree(void* block, size_t size) noexcept { GiveBack(block, size); }

#endif
