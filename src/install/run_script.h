// SPDX-License-Identifier: MIT
// Starting the package's install.sh.
#ifndef NORVANE_INSTALL_RUN_SCRIPT_H
#define NORVANE_INSTALL_RUN_SCRIPT_H

#include <sys/types.h>

// Where the script stands: the directory the installer was started in and
// the installer file, both absolute. Either may be null.
struct script_place {
  const char *start_dir;
  const char *installer;
};

// Starts "SHELL ./install.sh" with |script_args| (null-terminated, may be
// null) in the current directory, where SHELL is |shell| (an absolute
// path, run by that path) or, when it is null, /bin/sh; with
// NORVANE_START_DIR and NORVANE_INSTALLER set from |place| in its
// environment only. Returns the child's pid, or -1 after printing why.
pid_t run_embedded_script(char *const *script_args, const script_place *place,
                          const char *shell);

#endif
