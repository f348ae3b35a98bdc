// SPDX-License-Identifier: MIT
// The version banner, shared by the installer's and the builder's parsers.
// NORVANE_VERSION comes from the file VERSION, through the build.
#include "cli/installer_options.h"

#include <stdio.h>

// fputs, not puts: puts would bring in musl's puts for this call alone.
void print_version(void) {
  fputs(VERSION_BANNER NORVANE_VERSION "\n", stdout);
}
