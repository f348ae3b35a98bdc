// SPDX-License-Identifier: MIT
// Reading the fields of ELF headers in the file's own class and byte order,
// for all who look into a stub: a builder may be given any architecture's.
#ifndef NORVANE_PACKAGE_ELF_FIELDS_H
#define NORVANE_PACKAGE_ELF_FIELDS_H

#include <stddef.h>
#include <stdint.h>

// Where the fields lie in the headers of one class. The two classes
// differ only in widths and offsets, and e_machine, e_phentsize, e_phnum,
// e_shentsize, e_shnum, e_shstrndx and p_type are as wide in both.
struct elf_layout {
  unsigned char header_size;  // of the ELF header
  unsigned char field_width;  // of an offset, an address or a size
  unsigned char machine_at;
  unsigned char phoff_at, phentsize_at, phnum_at;
  unsigned char shoff_at, shentsize_at, shnum_at, shstrndx_at;
  unsigned char entry_size;          // of a section header
  unsigned char offset_at, size_at;  // sh_offset, sh_size
};

// The layout of ELFCLASS32 or ELFCLASS64, or null for another class.
const elf_layout *elf_layout_of(int elf_class);

// The |width|-byte field at |p|, in either byte order.
uint64_t elf_get(const unsigned char *p, size_t width, int big_endian);

#endif
