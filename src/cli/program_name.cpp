// SPDX-License-Identifier: MIT
// The last component of argv[0]: what the texts call the program, and what
// the default target directory is named after.
#include "cli/program_name.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
// After <string.h>, so that basename is the POSIX one.
#include <libgen.h>

char *make_program_name(const char *argv0) {
  char *copy = strdup(argv0);
  char *name;

  if (copy == NULL) {
    perror("strdup error for program path");
    return NULL;
  }
  name = strdup(basename(copy));
  free(copy);
  if (name == NULL) perror("strdup error for program name");
  return name;
}
