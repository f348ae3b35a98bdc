// SPDX-License-Identifier: MIT
// The stub's memchr, strspn and strcspn held against the C library's, on
// every architecture: the same answer for every start, length and set.
#include <string.h>

#include "libc/libc_test.h"

#define memchr own_memchr
#define strspn own_strspn
#define strcspn own_strcspn
#include "libc/libc_string.cpp"
#undef memchr
#undef strspn
#undef strcspn

TEST(OwnString, AnswersAsTheLibraryDoes) {
  // High bytes and NUL inside the block, and sets that hold high bytes.
  static const char TEXT[] = "abc/def//g\xe9h ,,x\n\r\xff\x80z\0tail";
  static const char *const SETS[] = {"", "/", "a", "ab", ",\n", "\r\n", " \n",
                                     "\xe9", "\xff\x80", "zyx/", "*?"};
  static const int BYTES[] = {0, 'a', '/', 'z', 0xe9, 0xff, 0x80, 0x1e9, -1};
  const size_t size = sizeof TEXT;
  for (size_t start = 0; start < size; start++) {
    for (int c : BYTES)
      for (size_t length = 0; start + length <= size; length++)
        ASSERT_EQ(memchr(TEXT + start, c, length),
                  own_memchr(TEXT + start, c, length))
            << "memchr from " << (int)start << " for " << c << " in "
            << (int)length;
    for (const char *set : SETS) {
      ASSERT_EQ(strspn(TEXT + start, set), own_strspn(TEXT + start, set))
          << "strspn from " << (int)start << " of \"" << set << "\"";
      ASSERT_EQ(strcspn(TEXT + start, set), own_strcspn(TEXT + start, set))
          << "strcspn from " << (int)start << " of \"" << set << "\"";
    }
  }
}
