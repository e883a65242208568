#include "util/alloc.h"

#include <malloc.h>

namespace util {

void tune_allocator() {
  // The largest mapping threshold the C library accepts on 64-bit systems; blocks below it
  // come from the heap and are reused.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // Give memory back only when a quarter of a gigabyte lies free at the top of the heap.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  // The main thread's heap and one for every other thread: with a heap per thread, what the
  // chunk workers and one-shot bakes free while the ring streams stays resident in heaps no
  // one else allocates from (a hundred megabytes and more until the settled ring's trim).
  mallopt(M_ARENA_MAX, 2);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace util
