// Heap bytes counted by the bench binary's replacements of the global
// allocation functions (bench/KelBenchHeap.cpp): while a count runs,
// every block made or freed through operator new and delete is counted at
// its usable size.
#ifndef KEL_BENCH_KELBENCHHEAP_H
#define KEL_BENCH_KELBENCHHEAP_H

namespace kel_bench_heap {
// Starts a count from zero; blocks made before and freed during it count
// negative.
void Start();
void Stop();
// Bytes of the blocks made less those freed since Start, now and at most.
long long Bytes();
long long PeakBytes();
// Calls of operator new since the process started, counted at all times.
long long Allocations();
}  // namespace kel_bench_heap

#endif
