// The bare stub's command line: --create, --help, -h and --version.
#ifndef NORVANE_BUILDER_BUILDER_OPTIONS_H
#define NORVANE_BUILDER_BUILDER_OPTIONS_H

#include "cli/installer_options.h"

// Prints the builder's usage line for program |name| on standard output.
void print_builder_usage(const char *name);

// Looks at the first option only. Returns 0 (with |create| set for
// --create) or -1 after printing why; --help, -h and --version print and end
// the process.
int parse_builder_options(int argc, char **argv, installer_options *options);

#endif
