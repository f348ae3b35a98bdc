// SPDX-License-Identifier: MIT
// The armhf and ppc64le stubs' memcpy and memmove: musl's and the code it
// calls use the program's when it defines them. There ours are the
// smaller, and on armhf keep out musl's ARM memcpy, whose licence asks
// every binary to carry its notice; the other stubs keep musl's
// (cmake/musl_stub.cmake).
#include <string.h>

#include "libc/memory_copy.h"

extern "C" {
void *memcpy(void *to, const void *from, size_t length) {
  return copy_memory(to, from, length);
}
void *memmove(void *to, const void *from, size_t length) {
  return move_memory(to, from, length);
}
}
