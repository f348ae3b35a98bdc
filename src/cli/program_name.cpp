// SPDX-License-Identifier: MIT
// The last component of argv[0]: what the texts call the program, and what
// the default target directory is named after. POSIX basename's rules,
// without the C library's copy of them.
#include "cli/program_name.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "text/report.h"

char *make_program_name(const char *argv0) {
  size_t end = strlen(argv0);
  // Trailing slashes are not part of the name, unless nothing else is.
  while (end > 1 && argv0[end - 1] == '/') end--;
  size_t start = end;
  while (start > 0 && argv0[start - 1] != '/') start--;
  if (start == end && end > 0) start = end - 1;  // "/" alone
  char *name = strndup(argv0 + start, end - start);
  if (name == NULL) report_errno("strdup error for program name");
  return name;
}
