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
#else
#define KEL_COMPONENT_POOL 1
#endif

#if KEL_COMPONENT_POOL

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kLargest = 512;
constexpr size_t kClasses = kLargest / kGrain;
constexpr size_t kBytesKept = 64 * 1024;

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

constexpr size_t ClassOf(size_t size) { return (size - 1) / kGrain; }
constexpr size_t SizeOfClass(size_t index) { return (index + 1) * kGrain; }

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
    ::operator delete(block, size);
    return;
  }
  const size_t index = ClassOf(size);
  SizeClass& sizeClass = g_classes[index];
  if (sizeClass.count >= kBytesKept / SizeOfClass(index)) {
    ::operator delete(block, SizeOfClass(index));
    return;
  }
  FreeBlock* kept = static_cast<FreeBlock*>(block);
  kept->next = sizeClass.head;
  sizeClass.head = kept;
  ++sizeClass.count;
}

#else

void* KelComponentAllocate(size_t size) { return ::operator new(size); }
void KelComponentFree(void* block, size_t size) noexcept { ::operator delete(block, size); }

#endif
