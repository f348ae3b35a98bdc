// SPDX-License-Identifier: MIT
// The bare stub's command line.
#ifndef NORVANE_BUILDER_BUILDER_OPTIONS_H
#define NORVANE_BUILDER_BUILDER_OPTIONS_H

#include "cli/installer_options.h"

// Prints the builder's usage line for program |name| on standard output.
void print_builder_usage(const char *name);

// Fills |options| from the builder's command line: --create OUT SOURCE,
// where SOURCE is the word right after OUT, taken as it stands, and the
// options that may stand before --create or after SOURCE. Returns 0 or -1
// after printing why; --help, -h and --version print and end the process.
int parse_builder_options(int argc, char **argv, installer_options *options);

#endif
