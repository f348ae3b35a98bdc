// SPDX-License-Identifier: MIT
// Fuzzes the ELF image measurement with arbitrary bytes as the own file,
// and the reading of a .norvane section in whatever it measures.
#include <stdint.h>
#include <stdio.h>

#include "package/elf_extent.h"
#include "package/meta_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FILE *stream = fmemopen((void *)data, size, "r");
  if (stream == NULL) return 0;
  package_meta meta;
  if (elf_image_end(stream, 0) >= 0) read_package_meta(stream, &meta);
  fclose(stream);
  return 0;
}
