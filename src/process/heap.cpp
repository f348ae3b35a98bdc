// SPDX-License-Identifier: MIT
// The stub's allocator. The C library's general one costs every installer
// several kilobytes; this program runs on one thread and keeps a few dozen
// blocks at a time, so blocks of a power of two kept on free lists, and
// large ones mapped and unmapped on their own, serve it.
#include "process/heap.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

enum {
  // Each block starts with its size; what follows stays aligned for any type.
  HEADER = 16,
  SMALLEST_SHIFT = 5,
  CLASSES = 11,  // 32 bytes to 32 KiB
  LARGEST_SMALL = 1 << (SMALLEST_SHIFT + CLASSES - 1),
  ARENA_SIZE = 1 << 18,
};

static char *free_lists[CLASSES];
static char *arena_next;
static char *arena_end;

static char *map_memory(size_t size) {
  void *memory = mmap(NULL, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? NULL : (char *)memory;
}

static char **next_free(char *block) { return (char **)(block + sizeof(size_t)); }

void *heap_alloc(size_t size) {
  if (size > SIZE_MAX / 2) {
    errno = ENOMEM;
    return NULL;
  }
  size_t need = size + HEADER;
  size_t block_size = (size_t)1 << SMALLEST_SHIFT;
  int index = 0;
  while (block_size < need && index < CLASSES - 1) {
    block_size <<= 1;
    index++;
  }
  char *block;
  if (need > LARGEST_SMALL) {
    block_size = need;
    block = map_memory(need);
  } else if (free_lists[index] != NULL) {
    block = free_lists[index];
    free_lists[index] = *next_free(block);
  } else {
    // What is left of a used-up arena stays unused: at most one block.
    if ((size_t)(arena_end - arena_next) < block_size) {
      char *arena = map_memory(ARENA_SIZE);
      if (arena == NULL) return NULL;
      arena_next = arena;
      arena_end = arena + ARENA_SIZE;
    }
    block = arena_next;
    arena_next += block_size;
  }
  if (block == NULL) return NULL;
  *(size_t *)block = block_size;
  return block + HEADER;
}

void heap_free(void *memory) {
  if (memory == NULL) return;
  char *block = (char *)memory - HEADER;
  size_t block_size = *(size_t *)block;
  if (block_size > LARGEST_SMALL) {
    munmap(block, block_size);
    return;
  }
  int index = 0;
  while (((size_t)1 << (SMALLEST_SHIFT + index)) < block_size) index++;
  *next_free(block) = free_lists[index];
  free_lists[index] = block;
}

void *heap_alloc_zeroed(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return NULL;
  }
  void *memory = heap_alloc(total);
  if (memory != NULL) memset(memory, 0, total);
  return memory;
}

void *heap_resize(void *memory, size_t size) {
  if (memory == NULL) return heap_alloc(size);
  size_t room = *(size_t *)((char *)memory - HEADER) - HEADER;
  if (size <= room) return memory;
  void *bigger = heap_alloc(size);
  if (bigger == NULL) return NULL;
  memcpy(bigger, memory, room);
  heap_free(memory);
  return bigger;
}
