// SPDX-License-Identifier: MIT
// Measuring where the ELF image at the front of the installer file ends.
#ifndef NORVANE_PACKAGE_ELF_EXTENT_H
#define NORVANE_PACKAGE_ELF_EXTENT_H

#include <stdint.h>
#include <stdio.h>

// Returns the offset of the first byte after the ELF image of |stream|
// (stub_end), or -1 after printing why it cannot be measured. Moves the
// stream's position.
int64_t elf_image_end(FILE *stream);

// Returns 0 when the 16 identification bytes are acceptable, otherwise
// prints "ELF ident error" and returns -1.
int elf_check_ident(const unsigned char *ident);

// Measure an image of class 32 or 64; the stream must be at the file's start.
int64_t elf32_image_end(FILE *stream);
int64_t elf64_image_end(FILE *stream);

#endif
