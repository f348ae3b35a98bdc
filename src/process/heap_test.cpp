// SPDX-License-Identifier: MIT
#include "process/heap.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

// Every size class and its edges, the largest small block and the mapped
// ones: each block is aligned, holds its bytes apart from every other
// block's, and a freed block is taken again for its size.
TEST(Heap, BlocksHoldTheirBytesApartAndAreReused) {
  // With the 16-byte header, 16 and 48 bytes exactly fill blocks of 32 and 64, while 17 needs 33
  // and moves up to 64. 32752 + 16 = 32768 is the largest small block; 32753 gets a mapping of its
  // own.
  const size_t sizes[] = {0,     1,     15,    16,         17,     48,
                          100,   1000,  4080,  32768 - 16, 32753,  65536,
                          131072, 131073, 1 << 20};
  std::vector<unsigned char *> blocks;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    auto *block = (unsigned char *)heap_alloc(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ((uintptr_t)block % 16, 0u);
    memset(block, (int)(blocks.size() + 1), size);
    blocks.push_back(block);
  }
  for (size_t i = 0; i < blocks.size(); i++) {
    SCOPED_TRACE(sizes[i]);
    for (size_t j = 0; j < sizes[i]; j++)
      ASSERT_EQ(blocks[i][j], i + 1) << "byte " << j;
  }
  for (size_t i = 0; i < blocks.size(); i++) {
    heap_free(blocks[i]);
    // Freeing a mapped block unmaps it, so its address need not come back. A small one goes to the
    // head of its free list, where the next request of its class finds it.
    if (sizes[i] > 32752) continue;
    void *again = heap_alloc(sizes[i]);
    EXPECT_EQ(again, blocks[i]) << sizes[i];
    heap_free(again);
  }
  heap_free(nullptr);
}

// One round of the 300 sizes, 4 to 1200 bytes, takes 273024 bytes of blocks, more than an arena's
// 262144.
TEST(Heap, ThousandsOfBlocksSpanArenas) {
  std::vector<unsigned *> blocks;
  for (unsigned i = 0; i < 20000; i++) {
    auto *block = (unsigned *)heap_alloc(sizeof(unsigned) * (1 + i % 300));
    ASSERT_NE(block, nullptr);
    block[0] = i;
    blocks.push_back(block);
  }
  for (unsigned i = 0; i < blocks.size(); i++) ASSERT_EQ(blocks[i][0], i);
  for (unsigned *block : blocks) heap_free(block);
}

TEST(Heap, ZeroedAndResized) {
  auto *block = (unsigned char *)heap_alloc(40);
  // Both requests need 56 bytes and so a 64-byte block: the zeroed one is this dirtied one again,
  // and its zeros must come from heap_alloc_zeroed itself.
  memset(block, 0xAB, 40);
  heap_free(block);
  auto *zeroed = (unsigned char *)heap_alloc_zeroed(10, 4);
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 40; i++) ASSERT_EQ(zeroed[i], 0) << i;

  memcpy(zeroed, "abcdefghij", 10);
  EXPECT_EQ(heap_resize(zeroed, 20), zeroed);  // the block has the room
  auto *grown = (char *)heap_resize(zeroed, 100000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(memcmp(grown, "abcdefghij", 10), 0);
  auto *again = (char *)heap_resize(grown, 300000);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(memcmp(again, "abcdefghij", 10), 0);
  heap_free(again);
  void *fresh = heap_resize(nullptr, 5);
  EXPECT_NE(fresh, nullptr);
  heap_free(fresh);
}

TEST(Heap, SizesBeyondMemoryFailWithENOMEM) {
  struct {
    // SIZE_MAX - 15 plus the header would wrap to 0; the last two rows overflow in the
    // multiplication, before heap_alloc is called.
    size_t count, size;
  } rows[] = {{1, SIZE_MAX}, {1, SIZE_MAX - 15}, {1, SIZE_MAX / 2 + 1},
              {SIZE_MAX / 2, 3}, {(size_t)1 << 40, (size_t)1 << 40}};
  for (auto row : rows) {
    SCOPED_TRACE(row.size);
    errno = 0;
    EXPECT_EQ(heap_alloc_zeroed(row.count, row.size), nullptr);
    EXPECT_EQ(errno, ENOMEM);
  }
  errno = 0;
  EXPECT_EQ(heap_alloc(SIZE_MAX), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void *block = heap_alloc(8);
  EXPECT_EQ(heap_resize(block, SIZE_MAX - 8), nullptr);
  // A failed resize leaves the old block allocated, so it is still ours to free.
  heap_free(block);
}
