// SPDX-License-Identifier: MIT
#include "builder/tar_header.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

namespace {

// Base-256 overflow is decided before each shift: with 0x7f leading the last eight bytes, the
// value still fits 55 bits before the final byte and ends as INT64_MAX; with 0x80 there it has
// reached 2^55, so -1 comes back.
TEST(TarReadNumber, ReadsOctalOrBase256AndRefusesTheRest) {
  using std::string;
  struct row {
    const char *name;
    // Built with an explicit length where NULs occur, since a plain literal would end at the first
    // one and shorten the field.
    string field;
    int64_t value;
  } rows[] = {
      {"octal, NUL ended", string("0000644\0", 8), 0644},
      {"octal, blank ended", "0000644 ", 0644},
      {"leading blanks", "    644 ", 0644},
      {"all NULs", string(8, '\0'), 0},
      {"all blanks", string(8, ' '), 0},
      {"twelve digits", "777777777777", 0777777777777},
      {"base-256", string("\x80\0\0\0\0\0\0\0\0\0\x02\0", 12), 512},
      {"base-256, the largest",
       string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 12), INT64_MAX},
      {"base-256, too large", string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12), -1},
      {"base-256, negative", string(12, '\xff'), -1},
      {"a digit past 7", "0000648 ", -1},
      {"a letter", "00006x4 ", -1},
      {"a sign", "-0000001", -1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(
        tar_read_number((const unsigned char *)r.field.data(), r.field.size()),
        r.value);
  }
}

// In "a/../../b" the first ".." empties the path and the second finds nothing left to drop, which
// gives 0.
TEST(TarNameHash, HashesTheNameAsItLiesInTheTree) {
  struct row {
    const char *name;
    std::string path;
    std::string same_as;  // empty: the path leaves the tree, hash 0
  } rows[] = {
      {"dots and empty steps", "./a//b/../c", "a/c"},
      {"a trailing slash", "a/c/", "a/c"},
      {"back to the top", "a/..", "."},
      {"above the top", "../a", ""},
      {"above the top, later", "a/../../b", ""},
      {"too long", std::string(5000, 'x'), ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    uint64_t hash = tar_name_hash(r.path.c_str());
    // An empty string cannot be hashed for comparison: it yields FNV's starting value, as "."
    // does, not 0.
    if (r.same_as.empty())
      EXPECT_EQ(hash, 0u);
    else
      EXPECT_EQ(hash, tar_name_hash(r.same_as.c_str()));
  }
  // A function that returned 0 for every path would pass all the rows above; these two checks
  // catch it.
  EXPECT_NE(tar_name_hash("a/b"), tar_name_hash("a/c"));
  EXPECT_NE(tar_name_hash("a/c"), 0u);
}

}  // namespace
