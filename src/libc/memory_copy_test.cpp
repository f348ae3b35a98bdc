// SPDX-License-Identifier: MIT
#include "libc/memory_copy.h"

#include <stddef.h>
#include <stdio.h>

#include "libc/libc_test.h"

namespace {

const unsigned char GUARD = 0xEE;
const size_t LONGEST = 70;
const size_t ALIGNMENTS = 8;

// Bytes that differ from their neighbours and from the guard.
void fill_pattern(unsigned char *bytes, size_t size) {
  for (size_t i = 0; i < size; i++) bytes[i] = (unsigned char)(i * 7 + 1);
}

}  // namespace

// Every length up to a few words past the largest alignment, with the
// source and the destination at every offset from a word boundary: the
// bytes land where they should and nothing around them is touched.
TEST(MemoryCopy, CopiesEveryLengthAndAlignment) {
  alignas(16) unsigned char source[LONGEST + 2 * ALIGNMENTS];
  alignas(16) unsigned char target[LONGEST + 2 * ALIGNMENTS];
  fill_pattern(source, sizeof source);
  for (size_t length = 0; length <= LONGEST; length++)
    for (size_t from = 0; from < ALIGNMENTS; from++)
      for (size_t to = 0; to < ALIGNMENTS; to++) {
        char trace[64];
        snprintf(trace, sizeof trace, "length %zu from %zu to %zu", length,
                 from, to);
        SCOPED_TRACE(trace);
        for (unsigned char &byte : target) byte = GUARD;
        ASSERT_EQ(copy_memory(target + to, source + from, length),
                  (void *)(target + to));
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
  enum { AREA = (LONGEST + 5) * 2 + ALIGNMENTS + LONGEST };
  alignas(16) unsigned char area[AREA], before[AREA], expected[AREA];
  fill_pattern(before, sizeof before);
  for (size_t length = 0; length <= LONGEST; length++)
    for (size_t from = base; from < base + ALIGNMENTS; from++)
      for (long shift : shifts) {
        size_t to = (size_t)((long)from + shift);
        char trace[64];
        snprintf(trace, sizeof trace, "length %zu from %zu to %zu", length,
                 from, to);
        SCOPED_TRACE(trace);
        for (size_t i = 0; i < sizeof area; i++)
          area[i] = expected[i] = before[i];
        for (size_t i = 0; i < length; i++) expected[to + i] = before[from + i];
        ASSERT_EQ(move_memory(area + to, area + from, length),
                  (void *)(area + to));
        for (size_t i = 0; i < sizeof area; i++)
          ASSERT_EQ(area[i], expected[i]) << "byte " << i;
      }
}
