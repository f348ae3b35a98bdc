// SPDX-License-Identifier: MIT
// The shipped stub's malloc family: musl takes an allocator that the
// program defines in place of its own, and ours is the smaller.
#include <stdlib.h>

#include "process/heap.h"

extern "C" {
void *malloc(size_t size) { return heap_alloc(size); }
void free(void *block) { heap_free(block); }
void *calloc(size_t count, size_t size) {
  return heap_alloc_zeroed(count, size);
}
void *realloc(void *block, size_t size) { return heap_resize(block, size); }
}
