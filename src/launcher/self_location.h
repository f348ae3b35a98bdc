// SPDX-License-Identifier: MIT
// Finding the installer's own file from argv[0], and its short name.
#ifndef NORVANE_LAUNCHER_SELF_LOCATION_H
#define NORVANE_LAUNCHER_SELF_LOCATION_H

// Returns a heap copy of the path the program was started from: |argv0|
// itself when it holds a slash, else the first executable match along PATH.
// Null after printing why.
char *find_program_path(const char *argv0);

#endif
