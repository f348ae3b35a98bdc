// SPDX-License-Identifier: MIT
// One decimal parser for the whole program, so that every number it reads
// is checked against overflow the same way.
#include "text/decimal.h"

#include <stddef.h>

int64_t read_decimal(const char **at, const char *end, int64_t limit) {
  const char *p = *at;
  uint64_t value = 0;

  for (; p != end && *p >= '0' && *p <= '9'; p++) {
    // Past this, ten times |value| would pass any limit, or wrap.
    if (value > (UINT64_MAX - 9) / 10) break;
    uint64_t next = value * 10 + (uint64_t)(*p - '0');
    if (next > (uint64_t)limit) break;
    value = next;
  }
  if (p == *at) return -1;
  *at = p;
  return (int64_t)value;
}
