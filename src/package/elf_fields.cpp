// SPDX-License-Identifier: MIT
// The layouts come from the system's own ELF structures, so no offset is
// written out by hand; they are read from bytes, never by casting the
// structures onto them, since the file's byte order need not be ours.
#include "package/elf_fields.h"

#include <elf.h>
#include <stddef.h>

// clang-format off
#define ELF_LAYOUT(N)                                                   \
  {sizeof(Elf##N##_Ehdr), sizeof(Elf##N##_Off),                         \
   offsetof(Elf##N##_Ehdr, e_machine),                                  \
   offsetof(Elf##N##_Ehdr, e_phoff), offsetof(Elf##N##_Ehdr, e_phentsize), \
   offsetof(Elf##N##_Ehdr, e_phnum),                                    \
   offsetof(Elf##N##_Ehdr, e_shoff), offsetof(Elf##N##_Ehdr, e_shentsize), \
   offsetof(Elf##N##_Ehdr, e_shnum), offsetof(Elf##N##_Ehdr, e_shstrndx), \
   sizeof(Elf##N##_Shdr),                                               \
   offsetof(Elf##N##_Shdr, sh_offset), offsetof(Elf##N##_Shdr, sh_size)}
// clang-format on

static const elf_layout ELF32_LAYOUT = ELF_LAYOUT(32);
static const elf_layout ELF64_LAYOUT = ELF_LAYOUT(64);

const elf_layout *elf_layout_of(int elf_class) {
  return elf_class == ELFCLASS32   ? &ELF32_LAYOUT
         : elf_class == ELFCLASS64 ? &ELF64_LAYOUT
                                   : NULL;
}

uint64_t elf_get(const unsigned char *p, size_t width, int big_endian) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; i++)
    v |= (uint64_t)p[big_endian ? width - 1 - i : i] << (8 * i);
  return v;
}
