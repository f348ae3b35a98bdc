// SPDX-License-Identifier: MIT
#include "text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, Utf8CharactersAndTheirCodePoints) {
  struct row {
    std::string text;
    size_t length;
    uint32_t point;
  } rows[] = {
      {"a", 1, 'a'},           {"\xc3\xa9", 2, 0xe9},
      {"\xe4\xb8\xad", 3, 0x4e2d}, {"\xf0\x9f\x98\x80", 4, 0x1f600},
      {"\xc2\xa0", 2, 0xa0},   // the first past the C1 controls
      {"\xc2\x9f", 0, 0x9f},   // a C1 control
      {"\x1b", 0, 0x1b},       {"\x7f", 0, 0x7f},
      {"\x9b", 0, 0x9b},       // a lone byte
      {"\xc0\xaf", 0, 0x2f},   // overlong
      {"\xed\xa0\x80", 0, 0xd800},  // a surrogate
      {"\xe4\xb8", 0, 0xe4},   // cut short
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    uint32_t point = 0;
    EXPECT_EQ(printable_utf8((const unsigned char *)r.text.data(),
                             r.text.size(), &point),
              r.length);
    if (r.length != 0) {
      EXPECT_EQ(point, r.point);
    }
  }
}

// The line of the first byte a terminal would not show as text.
TEST(Printable, LicenceFaultNamesTheLine) {
  struct row {
    const char *name;
    std::string text;
    size_t line;
  } rows[] = {
      {"text", "Terms\n\tof use\r\n\fpage 2 \xc3\xa9\n", 0},
      {"no newline at the end", "Terms", 0},
      {"empty", "", 0},
      {"ESC", "Terms\nof \x1b[2J use\n", 2},
      {"NUL", std::string("a\n\nb\0", 5), 3},
      {"vertical tab", "\v", 1},
      {"DEL", "a\x7f", 1},
      {"a C1 control", "a\n\xc2\x9b" "2J", 2},
      {"a lone byte", "\x9b", 1},
      {"invalid UTF-8", "ok\nok\n\xff", 3},
      {"cut short at the end", "ok\n\xe4\xb8", 2},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(licence_fault(r.text.data(), r.text.size()), r.line);
  }
}

}  // namespace
