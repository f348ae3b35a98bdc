// SPDX-License-Identifier: MIT
// Walking PATH for a program's file, the same way for the installer that
// looks for itself and for every child started by name.
#ifndef NORVANE_PROCESS_PATH_SEARCH_H
#define NORVANE_PROCESS_PATH_SEARCH_H

#include <stddef.h>

enum { PATH_BUFFER_SIZE = 4096 };

// Writes "dir/name" into |buffer|, or |name| alone when |dir_length| is 0.
void join_path(char *buffer, const char *dir, const char *name,
               size_t dir_length);

// Writes into |buffer| (PATH_BUFFER_SIZE bytes) the candidate for |name|
// in the PATH entry at |entry|: an empty entry names the current
// directory, and an entry is copied as it stands. Returns where the next
// entry begins, or null after the last one; |*fits| is 0, and nothing is
// written, when the entry's length and |name|'s and 2 exceed the buffer.
const char *path_candidate(const char *entry, const char *name, char *buffer,
                           int *fits);

// Whether |path| is a regular file that this process may execute, judged
// with its own rights, as a shell judges a program on PATH.
int may_execute(const char *path);

#endif
