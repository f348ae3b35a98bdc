// SPDX-License-Identifier: MIT
// Fuzzes the ELF image measurement with arbitrary bytes as the own file.
#include <stdint.h>
#include <stdio.h>

#include "package/elf_extent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FILE *stream = fmemopen((void *)data, size, "r");
  if (stream == NULL) return 0;
  elf_image_end(stream);
  fclose(stream);
  return 0;
}
