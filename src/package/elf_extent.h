// SPDX-License-Identifier: MIT
// Measuring where the ELF image at the front of the installer file ends,
// from its ELF header and section header table, which those who look for
// a section of the image read the same way.
#ifndef NORVANE_PACKAGE_ELF_EXTENT_H
#define NORVANE_PACKAGE_ELF_EXTENT_H

#include <stdint.h>
#include <sys/types.h>

#include "package/elf_fields.h"

// The ELF header of an image and its section header table, in the file's
// own byte order.
struct elf_tables {
  const elf_layout *layout;
  int big;  // big-endian
  unsigned char header[64];
  uint64_t shoff, shnum;
  unsigned char *table;  // shnum entries on the heap, or null
  int quiet;             // says nothing of an image it cannot measure
};

// Reads |length| bytes at |offset| of |fd|, over short reads and
// interrupted ones, leaving its position alone. Returns how many it read,
// fewer only where the file ends, or -1 with errno set.
ssize_t read_at(int fd, void *buffer, size_t length, int64_t offset);

// Reads the ELF header and the section header table of the file open as
// |fd| into |t|. Returns the offset of the first byte after the ELF image
// (stub_end), or -1 after printing why it cannot be measured; |t->table|
// is to be freed either way.
int64_t elf_read_tables(int fd, elf_tables *t);

// Returns stub_end as elf_read_tables does, and keeps nothing; |quiet|,
// it says nothing of an image it cannot measure.
int64_t elf_image_end(int fd, int quiet);

#endif
