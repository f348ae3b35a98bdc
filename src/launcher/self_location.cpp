// SPDX-License-Identifier: MIT
// Self-location through argv[0] and PATH. The path found is used as typed,
// neither made absolute nor resolved through links.
#include "launcher/self_location.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void join_path(char *buffer, const char *dir, const char *name,
               size_t dir_length) {
  if (dir_length > 0) {
    memcpy(buffer, dir, dir_length);
    buffer[dir_length] = '/';
    strcpy(buffer + dir_length + 1, name);
  } else {
    strcpy(buffer, name);
  }
}

// Fills |buffer| with the first PATH candidate for |name|. Returns 0, or -1
// after printing why.
static int search_path(char *buffer, const char *name) {
  const char *path = getenv("PATH");
  size_t name_length = strlen(name);
  const char *element, *colon;

  if (path == NULL) {
    fputs("Cannot find PATH env\n", stderr);
    return -1;
  }
  for (element = path; (colon = strchr(element, ':')) != NULL;
       element = colon + 1) {
    size_t length = colon - element;
    if (name_length + length + 2 > PATH_BUFFER_SIZE) {
      fprintf(stderr, "Too big PATH %s\n", path);
      return -1;
    }
    join_path(buffer, element, name, length);
    if (access(buffer, X_OK) == 0) return 0;
  }
  size_t length = strlen(element);
  if (name_length + length + 2 > PATH_BUFFER_SIZE) {
    fprintf(stderr, "Too long PATH %s\n", path);
    return -1;
  }
  join_path(buffer, element, name, length);
  return 0;
}

char *find_program_path(const char *argv0) {
  char buffer[PATH_BUFFER_SIZE];
  char *found;

  if (strchr(argv0, '/') != NULL) {
    if (strlen(argv0) + 1 > PATH_BUFFER_SIZE) {
      fprintf(stderr, "Too long program name %s\n", argv0);
      return NULL;
    }
    strcpy(buffer, argv0);
  } else if (search_path(buffer, argv0) != 0) {
    return NULL;
  }
  if (access(buffer, X_OK) != 0) {
    fprintf(stderr, "Cannot find %s executable\n", argv0);
    return NULL;
  }
  found = strdup(buffer);
  if (found == NULL) perror("strdup error for program path");
  return found;
}
