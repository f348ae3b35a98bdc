// SPDX-License-Identifier: MIT
// The armhf and ppc64le stubs' memcpy and memmove. Bulk data goes through
// read and write; what passes through these is stdio's buffers, tar
// headers and small records, so a plain word loop serves. On armhf it is
// some 1,700 bytes smaller than musl's ARM memcpy, and spares every
// installer that one's BSD notice; on ppc64le it saves 1,792 bytes of the
// stub with the least room; on x86-64 musl's is the smaller, and elsewhere
// the few hundred bytes are not worth a copy of our own. This file is built so
// that the compiler does not turn its loops back into calls to memcpy and
// memmove.
#include "libc/memory_copy.h"

#include <stdint.h>

// Words that may hold bytes of any type: the copies read and write memory
// that the program stored as anything.
typedef uintptr_t __attribute__((__may_alias__)) any_word;

enum { WORD = sizeof(any_word) };

static int aligned_alike(const unsigned char *a, const unsigned char *b) {
  return (((uintptr_t)a ^ (uintptr_t)b) & (WORD - 1)) == 0;
}

void *copy_memory(void *to, const void *from, size_t length) {
  unsigned char *d = (unsigned char *)to;
  const unsigned char *s = (const unsigned char *)from;

  if (aligned_alike(d, s)) {
    for (; ((uintptr_t)d & (WORD - 1)) != 0 && length > 0; length--)
      *d++ = *s++;
    for (; length >= WORD; length -= WORD, d += WORD, s += WORD)
      *(any_word *)d = *(const any_word *)s;
  }
  for (; length > 0; length--) *d++ = *s++;
  return to;
}

void *move_memory(void *to, const void *from, size_t length) {
  unsigned char *d = (unsigned char *)to;
  const unsigned char *s = (const unsigned char *)from;

  // Only a destination that starts inside the source needs the copy run
  // backwards: going forwards, each word is read before anything lands
  // on it. Below the source the difference wraps to a large number.
  if ((uintptr_t)d - (uintptr_t)s >= length)
    return copy_memory(to, from, length);
  d += length;
  s += length;
  if (aligned_alike(d, s)) {
    for (; ((uintptr_t)d & (WORD - 1)) != 0 && length > 0; length--)
      *--d = *--s;
    for (; length >= WORD; length -= WORD) {
      d -= WORD;
      s -= WORD;
      *(any_word *)d = *(const any_word *)s;
    }
  }
  for (; length > 0; length--) *--d = *--s;
  return to;
}
