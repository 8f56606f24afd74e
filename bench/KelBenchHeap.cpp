// The counting replacements of the global allocation functions of a bench
// binary, and the counts of KelBenchHeap.h.
#include "KelBenchHeap.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

long g_allocations = 0;

// Out of line, so that the compiler does not pair the inlined malloc and free
// of the replacements below and warn about a mismatch that is not one.
__attribute__((noinline)) void* AllocateBlock(std::size_t size) { return std::malloc(size ? size : 1); }
__attribute__((noinline)) void FreeBlock(void* p) { std::free(p); }

// Bytes of heap blocks, counted only while a byte count runs (KelBenchHeap.h).
bool g_countBytes = false;
long long g_bytes = 0, g_peakBytes = 0;

void CountNew(void* p) {
  if (!g_countBytes) return;
  g_bytes += static_cast<long long>(malloc_usable_size(p));
  if (g_bytes > g_peakBytes) g_peakBytes = g_bytes;
}
void CountDelete(void* p) {
  if (g_countBytes && p) g_bytes -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

void kel_bench_heap::Start() {
  g_bytes = g_peakBytes = 0;
  g_countBytes = true;
}
void kel_bench_heap::Stop() { g_countBytes = false; }
long long kel_bench_heap::Bytes() { return g_bytes; }
long long kel_bench_heap::PeakBytes() { return g_peakBytes; }
long long kel_bench_heap::Allocations() { return g_allocations; }

// Counting replacements of the global allocation functions (the other forms
// of operator new forward to these).
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = AllocateBlock(size)) {
    CountNew(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  CountDelete(p);
  FreeBlock(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountDelete(p);
  FreeBlock(p);
}
