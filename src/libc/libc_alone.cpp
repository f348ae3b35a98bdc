// SPDX-License-Identifier: MIT
// The main of libc_tests, the C library parts' tests built like the stub
// (libc_test.h): runs every test, says which failed, and exits 1 if any
// did.
#include <stdio.h>

#include "libc/libc_test.h"

namespace alone {
test *first_test, *last_test;
int failed;
const char *traces[8];
int trace_depth;
}  // namespace alone

int main() {
  int ran = 0, failures = 0;
  for (alone::test *t = alone::first_test; t != nullptr; t = t->next) {
    alone::failed = 0;
    alone::trace_depth = 0;
    t->run();
    ran++;
    if (alone::failed) {
      failures++;
      fprintf(stderr, "FAILED %s.%s\n", t->suite, t->name);
    }
  }
  printf("libc_tests: %d tests, %d failed\n", ran, failures);
  return failures == 0 && ran > 0 ? 0 : 1;
}
