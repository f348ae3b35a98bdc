// SPDX-License-Identifier: MIT
// The kernel's struct linux_dirent64, as getdents64 fills a block with
// them; not every C library declares it.
#ifndef NORVANE_PROCESS_KERNEL_DIRENT_H
#define NORVANE_PROCESS_KERNEL_DIRENT_H

enum {
  DIRENT_OFFSET = 8,  // 64-bit: where the listing goes on after it
  DIRENT_RECLEN = 16,
  DIRENT_TYPE = 18,
  DIRENT_NAME = 19,
  DIRENT_TYPE_UNKNOWN = 0,
  DIRENT_TYPE_DIR = 4,
  DIRENT_TYPE_LINK = 10,
};

#endif
