// SPDX-License-Identifier: MIT
// The stub's allocator is musl's mallocng, which keeps its bookkeeping
// away from the blocks it hands out and stops the program when a block
// comes back twice or its header was written over. Built like the stub
// (libc_tests), these probes show that it does; the unit tests show the
// same of glibc's and of AddressSanitizer's. An allocator that trusts
// what it finds beside a block goes on, as the stub's own did: it handed
// one block out twice, or unmapped what was not its own.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "libc/libc_test.h"

namespace {

// The compiler sees neither the frees nor the writes for what they are.
void *volatile kept;

void free_twice_and_allocate() {
  char *block = (char *)malloc(40);
  kept = block;
  free(kept);
  free(kept);
  char *first = (char *)malloc(40);
  char *second = (char *)malloc(40);
  kept = first;
  kept = second;
  // Only an allocator that did not stop gets here, and ours got here with
  // first == second.
  exit(0);
}

void free_with_a_damaged_header() {
  char *block = (char *)malloc(40);
  kept = block;
  memset((char *)kept - 16, 0x41, 16);
  free(kept);
  exit(0);
}

}  // namespace

TEST(Allocator, DoubleFreeStopsTheProgram) {
  EXPECT_DEATH(free_twice_and_allocate(), "");
}

TEST(Allocator, DamagedHeaderStopsTheProgram) {
  EXPECT_DEATH(free_with_a_damaged_header(), "");
}
