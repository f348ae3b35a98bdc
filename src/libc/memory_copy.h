// SPDX-License-Identifier: MIT
// The armhf stub's memcpy and memmove: what they are there, in place of
// the C library's.
#ifndef NORVANE_LIBC_MEMORY_COPY_H
#define NORVANE_LIBC_MEMORY_COPY_H

#include <stddef.h>

// Copies |length| bytes from |from| to |to|, a word at a time where both
// are aligned alike. The two must not overlap, unless |to| lies below
// |from|. Returns |to|.
void *copy_memory(void *to, const void *from, size_t length);

// Copies |length| bytes from |from| to |to| as if through a buffer of
// their own: the two may overlap either way. Returns |to|.
void *move_memory(void *to, const void *from, size_t length);

#endif
