// SPDX-License-Identifier: MIT
// Words found again by their place in the command line as given, and the
// short options that both parsers take.
#include "cli/command_line.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "text/report.h"

char **copy_command_line(int argc, char *const *argv) {
  char **given = (char **)malloc((argc + 1) * sizeof *given);
  if (given == NULL) {
    report_errno("Cannot allocate memory for the command line");
    return NULL;
  }
  memcpy(given, argv, (argc + 1) * sizeof *given);
  return given;
}

int word_holding(char *const *given, int argc, const char *text) {
  uintptr_t value = (uintptr_t)text;
  for (int i = 1; i < argc; i++) {
    uintptr_t word = (uintptr_t)given[i];
    if (value >= word && value <= word + strlen(given[i])) return i;
  }
  return -1;
}

const char *short_options(void) {
  return getenv("POSIXLY_CORRECT") != NULL ? "+h" : "h";
}
