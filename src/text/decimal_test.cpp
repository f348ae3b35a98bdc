// SPDX-License-Identifier: MIT
#include "text/decimal.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

namespace {

// Runs read_decimal over a table of texts and limits, checking for each row both the number
// returned and how far the cursor moved. The two belong together: a digit left under the cursor is
// how a caller learns that the number went past its limit.
enum { STRING = -1 };  // no end: the text's NUL or another byte stops it

TEST(ReadDecimal, ReadsTheDigitsThatKeepItWithinTheLimit) {
  struct row {
    const char *name;
    const char *text;
    int length;  // of the text given, or STRING
    int64_t limit;
    // The number made by the digits that fit, or -1 when none was read: "1000000" under a limit of
    // 999999 gives 100000.
    int64_t value;
    // Zero goes with -1, as the cursor must then stay put. For "20000000000000000000" it is 19: by
    // then the value is 2000000000000000000, and ten times that would wrap 64 bits, so the last
    // digit stays unread.
    int read;  // bytes passed
  } rows[] = {
      {"digits", "1234", STRING, INT64_MAX, 1234, 4},
      {"zero", "0", STRING, INT64_MAX, 0, 1},
      {"empty", "", STRING, INT64_MAX, -1, 0},
      {"leading zeros", "000042", STRING, INT64_MAX, 42, 6},
      {"zeros past the limit's length", "0000000000000000000000007", STRING, 9,
       7, 25},
      {"a sign", "-5", STRING, INT64_MAX, -1, 0},
      {"a plus", "+5", STRING, INT64_MAX, -1, 0},
      {"a leading blank", " 5", STRING, INT64_MAX, -1, 0},
      {"stops at a blank", "12 34", STRING, INT64_MAX, 12, 2},
      {"stops at a dot", "1.28", STRING, INT64_MAX, 1, 1},
      {"stops at a letter", "7z", STRING, INT64_MAX, 7, 1},
      {"stops at an x", "0x1", STRING, INT64_MAX, 0, 1},
      {"the type's limit", "9223372036854775807", STRING, INT64_MAX, INT64_MAX,
       19},
      {"one past the type's limit", "9223372036854775808", STRING, INT64_MAX,
       922337203685477580, 18},
      {"twice the type's limit", "18446744073709551614", STRING, INT64_MAX,
       1844674407370955161, 19},
      {"would wrap 64 bits", "20000000000000000000", STRING, INT64_MAX,
       2000000000000000000, 19},
      {"a caller's limit", "999999", STRING, 999999, 999999, 6},
      {"one past a caller's limit", "1000000", STRING, 999999, 100000, 6},
      {"a limit of INT_MAX", "2147483648", STRING, INT_MAX, 214748364, 9},
      {"a first digit past the limit", "7", STRING, 5, -1, 0},
      {"a limit of zero", "00", STRING, 0, 0, 2},
      {"bounded", "123456", 3, INT64_MAX, 123, 3},
      {"bounded, nothing", "123", 0, INT64_MAX, -1, 0},
      {"bounded, stops before its end", "12 ", 3, INT64_MAX, 12, 2},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const char *at = r.text;
    // A length of 0 makes an end equal to the start, which is not the same as NULL: the first
    // reads nothing, the second reads on to a byte that is no digit.
    const char *end = r.length == STRING ? NULL : r.text + r.length;
    EXPECT_EQ(read_decimal(&at, end, r.limit), r.value);
    EXPECT_EQ(at - r.text, r.read);
  }
}

}  // namespace
