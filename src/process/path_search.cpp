// SPDX-License-Identifier: MIT
// Each caller judges the candidates its own way, and says what it must of
// one that does not fit: this walks, joins and bounds them.
#include "process/path_search.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

void join_path(char *buffer, const char *dir, const char *name,
               size_t dir_length) {
  memcpy(buffer, dir, dir_length);
  // Without a directory the name is copied over the slash.
  buffer[dir_length] = '/';
  strcpy(buffer + dir_length + (dir_length > 0), name);
}

const char *path_candidate(const char *entry, const char *name, char *buffer,
                           int *fits) {
  const char *end = strchrnul(entry, ':');
  size_t length = end - entry;

  // The slash is counted even where an empty entry needs none.
  *fits = strlen(name) + length + 2 <= PATH_BUFFER_SIZE;
  if (*fits) join_path(buffer, entry, name, length);
  return *end == ':' ? end + 1 : NULL;
}

int may_execute(const char *path) {
  struct stat file;
  return stat(path, &file) == 0 && S_ISREG(file.st_mode) &&
         access(path, X_OK) == 0;
}
