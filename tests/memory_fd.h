// SPDX-License-Identifier: MIT
// Handing bytes to code that reads a descriptor: a file in memory.
#ifndef NORVANE_TESTS_MEMORY_FD_H
#define NORVANE_TESTS_MEMORY_FD_H

#include <stddef.h>
#include <sys/mman.h>
#include <unistd.h>

// A descriptor of a file that holds |size| bytes of |data|, positioned at
// its start, or -1 when none could be made. The caller closes it.
inline int memory_fd(const void *data, size_t size) {
  int fd = memfd_create("norvane-test", MFD_CLOEXEC);
  if (fd >= 0 && (write(fd, data, size) != (ssize_t)size ||
                  lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

#endif
