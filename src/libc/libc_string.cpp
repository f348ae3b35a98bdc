// SPDX-License-Identifier: MIT
// The shipped stub's memchr, strspn and strcspn. musl's read a word at a
// time and build a bitmap of the set, which pays on long strings; here
// they only ever scan a line of a small file, a word of the command line,
// a path or a stub, and a byte at a time takes a fraction of the bytes.
#include <string.h>

extern "C" {
void *memchr(const void *from, int c, size_t length) {
  for (const unsigned char *at = (const unsigned char *)from; length > 0;
       length--, at++)
    if (*at == (unsigned char)c) return (void *)at;
  return NULL;
}

size_t strspn(const char *s, const char *set) {
  size_t n = 0;
  while (s[n] != '\0' && strchr(set, s[n]) != NULL) n++;
  return n;
}

size_t strcspn(const char *s, const char *set) {
  size_t n = 0;
  while (s[n] != '\0' && strchr(set, s[n]) == NULL) n++;
  return n;
}
}
