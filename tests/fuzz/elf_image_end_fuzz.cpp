// SPDX-License-Identifier: MIT
// Fuzzes the ELF image measurement with arbitrary bytes as the own file,
// and the reading of a .norvane section in whatever it measures.
#include <stdint.h>
#include <unistd.h>

#include "memory_fd.h"
#include "package/elf_extent.h"
#include "package/meta_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int fd = memory_fd(data, size);
  if (fd < 0) return 0;
  package_meta meta;
  if (elf_image_end(fd, 0) >= 0) read_package_meta(fd, &meta);
  close(fd);
  return 0;
}
