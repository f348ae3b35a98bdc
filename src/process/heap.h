// SPDX-License-Identifier: MIT
// The stub's allocator: what malloc, calloc, realloc and free are in the
// shipped program, in place of the C library's.
#ifndef NORVANE_PROCESS_HEAP_H
#define NORVANE_PROCESS_HEAP_H

#include <stddef.h>

// A block of at least |size| bytes, aligned for any type, or null with
// errno ENOMEM. Released with heap_free.
void *heap_alloc(size_t size);

// Releases a block of heap_alloc's; null is ignored.
void heap_free(void *block);

// |count| * |size| bytes, all zero, or null with errno ENOMEM when the
// product does not fit or the memory is not there.
void *heap_alloc_zeroed(size_t count, size_t size);

// |block|'s bytes moved to a block of at least |size| bytes (the same one
// when it has the room). Null when there is no memory, |block| untouched.
void *heap_resize(void *block, size_t size);

#endif
