// SPDX-License-Identifier: MIT
// The program's short name, as the help and usage texts show it.
#ifndef NORVANE_CLI_PROGRAM_NAME_H
#define NORVANE_CLI_PROGRAM_NAME_H

// Returns a heap copy of the last path component of |argv0|, or null after
// printing why.
char *make_program_name(const char *argv0);

#endif
