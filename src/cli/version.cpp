// SPDX-License-Identifier: MIT
// The version banner, shared by the installer's and the builder's parsers.
#include "cli/installer_options.h"

#include <stdio.h>
#include <stdlib.h>

// NORVANE_VERSION comes from the file VERSION, through the build.
const char *short_options(void) {
  return getenv("POSIXLY_CORRECT") != NULL ? "+h" : "h";
}

// fputs, not puts: puts would bring in musl's puts for this call alone.
void print_version(void) {
  fputs(VERSION_BANNER NORVANE_VERSION "\n", stdout);
}
