// SPDX-License-Identifier: MIT
// Measuring where the ELF image at the front of the installer file ends,
// from its ELF header and section header table, which those who look for
// a section of the image read the same way.
#ifndef NORVANE_PACKAGE_ELF_EXTENT_H
#define NORVANE_PACKAGE_ELF_EXTENT_H

#include <stdint.h>
#include <stdio.h>

// Where the fields that the image's extent depends on lie, in the file's
// own byte order: the two classes differ only in widths and offsets, so
// that a stub for a big-endian machine measures itself wherever it runs.
struct elf_layout {
  size_t header_size;
  size_t shoff_at, shoff_width;
  size_t shentsize_at, shnum_at, shstrndx_at;
  size_t entry_size;                       // of a section header
  size_t offset_at, size_at, field_width;  // sh_offset, sh_size
};

// The layout of ELFCLASS32 or ELFCLASS64, or null for another class.
const elf_layout *elf_layout_of(int elf_class);

// The |width|-byte field at |p|, in either byte order.
uint64_t elf_get(const unsigned char *p, size_t width, int big_endian);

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

// Reads the ELF header and the section header table of |stream| into |t|,
// moving the stream's position. Returns the offset of the first byte after
// the ELF image (stub_end), or -1 after printing why it cannot be
// measured; |t->table| is to be freed either way.
int64_t elf_read_tables(FILE *stream, elf_tables *t);

// Returns stub_end as elf_read_tables does, and keeps nothing; |quiet|,
// it says nothing of an image it cannot measure.
int64_t elf_image_end(FILE *stream, int quiet);

#endif
