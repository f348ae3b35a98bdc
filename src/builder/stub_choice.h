// SPDX-License-Identifier: MIT
// Choosing the stub that goes in front of a package: the builder's own
// file, or another architecture's bare stub.
#ifndef NORVANE_BUILDER_STUB_CHOICE_H
#define NORVANE_BUILDER_STUB_CHOICE_H

#include <stdint.h>

// One architecture that norvane builds stubs for.
struct stub_arch {
  const char *name;    // as in norvane-NAME
  const char *debian;  // Debian's name for it
  uint16_t machine;    // ELF e_machine
  int elf_class;       // 32 or 64
};

// The architecture called |name| (norvane's or Debian's), or null.
const stub_arch *find_stub_arch(const char *name);

// The architecture this program was built for.
const stub_arch *own_stub_arch(void);

// Why the file open as |fd| is not a bare norvane stub (of |arch| when it
// is not null), or null when it is one.
const char *stub_defect(int fd, const stub_arch *arch);

// What open_chosen_stub returns when the builder's own file is the stub.
enum { OWN_STUB = -2 };

// Opens the stub that --arch |arch_name| and --stub |stub_file| (either may
// be null) ask for, checked, and one that shows a package's licence when
// |licence| is set, and stores its name in |*path| (a heap string).
// Returns the descriptor; OWN_STUB when the builder's own file is the one
// to use; -1 after printing why not.
int open_chosen_stub(const char *arch_name, const char *stub_file,
                     const char *own_path, int licence, char **path);

#endif
