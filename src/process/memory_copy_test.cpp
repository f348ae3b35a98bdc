// SPDX-License-Identifier: MIT
#include "process/memory_copy.h"

#include <gtest/gtest.h>
#include <stddef.h>

#include <vector>

namespace {

// Bytes that differ from their neighbours and from the guard.
std::vector<unsigned char> pattern(size_t size) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = (unsigned char)(i * 7 + 1);
  return bytes;
}

const unsigned char GUARD = 0xEE;
const size_t LONGEST = 70;
const size_t ALIGNMENTS = 8;

}  // namespace

// Every length up to a few words past the largest alignment, with the
// source and the destination at every offset from a word boundary: the
// bytes land where they should and nothing around them is touched.
TEST(MemoryCopy, CopiesEveryLengthAndAlignment) {
  alignas(16) unsigned char source[LONGEST + 2 * ALIGNMENTS];
  alignas(16) unsigned char target[LONGEST + 2 * ALIGNMENTS];
  std::vector<unsigned char> bytes = pattern(sizeof source);
  for (size_t i = 0; i < sizeof source; i++) source[i] = bytes[i];
  for (size_t length = 0; length <= LONGEST; length++)
    for (size_t from = 0; from < ALIGNMENTS; from++)
      for (size_t to = 0; to < ALIGNMENTS; to++) {
        SCOPED_TRACE(testing::Message() << "length " << length << " from "
                                        << from << " to " << to);
        for (unsigned char &byte : target) byte = GUARD;
        ASSERT_EQ(copy_memory(target + to, source + from, length), target + to);
        for (size_t i = 0; i < sizeof target; i++) {
          int inside = i >= to && i < to + length;
          ASSERT_EQ(target[i], inside ? source[from + i - to] : GUARD)
              << "byte " << i;
        }
      }
}

// A range moved by a shift within one word and past it, down and up, and
// clear of itself: the result is what a copy through a buffer of its own
// gives, and every other byte is as it was.
TEST(MemoryCopy, MovesOverlappingRangesBothWays) {
  const long clear = (long)LONGEST + 5;
  const long shifts[] = {-clear, -17, -16, -9, -8, -7, -4, -1,   0,
                         1,      4,   7,   8,  9,  16, 17, clear};
  const size_t base = (size_t)clear;
  alignas(16) unsigned char area[base + ALIGNMENTS + clear + LONGEST];
  std::vector<unsigned char> before = pattern(sizeof area);
  for (size_t length = 0; length <= LONGEST; length++)
    for (size_t from = base; from < base + ALIGNMENTS; from++)
      for (long shift : shifts) {
        size_t to = (size_t)((long)from + shift);
        SCOPED_TRACE(testing::Message() << "length " << length << " from "
                                        << from << " to " << to);
        for (size_t i = 0; i < sizeof area; i++) area[i] = before[i];
        std::vector<unsigned char> expected = before;
        std::vector<unsigned char> moved(before.begin() + from,
                                         before.begin() + from + length);
        for (size_t i = 0; i < length; i++) expected[to + i] = moved[i];
        ASSERT_EQ(move_memory(area + to, area + from, length), area + to);
        for (size_t i = 0; i < sizeof area; i++)
          ASSERT_EQ(area[i], expected[i]) << "byte " << i;
      }
}
