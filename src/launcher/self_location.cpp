// SPDX-License-Identifier: MIT
// Self-location through argv[0] and PATH. The path found is used as typed,
// neither made absolute nor resolved through links.
#include "launcher/self_location.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "process/path_search.h"
#include "text/report.h"

// Fills |buffer| with the first PATH candidate for |name|. Returns 0, or -1
// after printing why.
static int search_path(char *buffer, const char *name) {
  const char *path = getenv("PATH");
  int fits;

  if (path == NULL) {
    report("Cannot find PATH env");
    return -1;
  }
  for (const char *entry = path, *next;; entry = next) {
    next = path_candidate(entry, name, buffer, &fits);
    if (!fits) {
      if (next != NULL)
        report("Too big PATH %s", path);
      else
        report("Too long PATH %s", path);
      return -1;
    }
    // The last candidate is left to the caller's own check.
    if (next == NULL || access(buffer, X_OK) == 0) return 0;
  }
}

char *find_program_path(const char *argv0) {
  char buffer[PATH_BUFFER_SIZE];
  const char *candidate = buffer;

  if (strchr(argv0, '/') != NULL) {
    if (strlen(argv0) + 1 > PATH_BUFFER_SIZE) {
      report("Too long program name %s", argv0);
      return NULL;
    }
    candidate = argv0;
  } else if (search_path(buffer, argv0) != 0) {
    return NULL;
  }
  if (access(candidate, X_OK) != 0) {
    report("Cannot find %s executable", argv0);
    return NULL;
  }
  char *found = strdup(candidate);
  if (found == NULL) report_errno("strdup error for program path");
  return found;
}
