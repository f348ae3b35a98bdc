// SPDX-License-Identifier: MIT
#include "cli/program_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// Checks which component make_program_name picks, trailing slashes included: for "a//b//" the end
// moves back over two slashes, then the start stops right after the slash before b.
TEST(MakeProgramName, TakesTheLastComponent) {
  const char *rows[][2] = {{"/opt/x/pkg.run", "pkg.run"},
                           {"dir/", "dir"},
                           {"./pkg.run", "pkg.run"},
                           {"pkg.run", "pkg.run"},
                           {"/", "/"},
                           {"//", "/"},
                           {"a//b//", "b"}};
  for (const auto &r : rows) {
    char *name = make_program_name(r[0]);
    EXPECT_STREQ(name, r[1]) << r[0];
    free(name);
  }
}

}  // namespace
