// SPDX-License-Identifier: MIT
// An installer's run: options, checks, extraction, script and clean-up.
#ifndef NORVANE_LAUNCHER_INSTALLER_RUN_H
#define NORVANE_LAUNCHER_INSTALLER_RUN_H

#include <stdint.h>
#include <stdio.h>

#include "cli/installer_options.h"

// Runs the installer carried behind the image that ends at |stub_end| in
// the file open as |*own_fd|, found as |path| and called |name|. Closes
// that descriptor once extraction is done and sets |*own_fd| to -1. Returns the exit
// status: 0, the script's status, or -1.
int run_installer(int argc, char **argv, installer_options *options,
                  int *own_fd, int64_t stub_end, const char *name,
                  const char *path);

#endif
