// SPDX-License-Identifier: MIT
// The version banner, shared by the installer's and the builder's parsers.
#include "cli/installer_options.h"

#include <stdlib.h>

// NORVANE_VERSION comes from the file VERSION, through the build.
const char *short_options(void) {
  return getenv("POSIXLY_CORRECT") != NULL ? "+h" : "h";
}

void print_version(void) { puts(VERSION_BANNER NORVANE_VERSION); }
