// SPDX-License-Identifier: MIT
// The shipped stub's memcpy and memmove: musl's and the code it calls use
// the program's when it defines them, and ours are the smaller; on armhf
// they also keep out musl's ARM memcpy, whose licence asks every binary
// to carry its notice.
#include <string.h>

#include "process/memory_copy.h"

extern "C" {
void *memcpy(void *to, const void *from, size_t length) {
  return copy_memory(to, from, length);
}
void *memmove(void *to, const void *from, size_t length) {
  return move_memory(to, from, length);
}
}
