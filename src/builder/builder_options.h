// SPDX-License-Identifier: MIT
// The bare stub's command line.
#ifndef NORVANE_BUILDER_BUILDER_OPTIONS_H
#define NORVANE_BUILDER_BUILDER_OPTIONS_H

#include "cli/installer_options.h"

// The builder's parsed command line.
struct builder_options {
  int create;
  char *installer_name;  // --create OUT
  char *tar_name;        // the source after OUT
  char *arch;            // --arch, or null
  char *stub_file;       // --stub, or null
  int compression;       // a COMPRESS_ code (package_format.h)
  int strict;            // warnings are errors
  int level;             // --level, or -1 for the compressor's default
  int threads;           // --threads, or 0 for every core
  char *label;           // --label, or null
  char *sign_key;        // --sign, or null
  char *verify_file;     // --verify, or null
  char *signers;         // --signers, or null
  char *identity;        // --identity, or null
  char *license_file;    // --license, or null
  char *shell;           // --shell, or null
  int needs_root;        // --needs-root
};

// Prints the builder's usage line for program |name| on standard output.
void print_builder_usage(const char *name);

// Fills |options| from the builder's command line: --create OUT SOURCE,
// where SOURCE is the word right after OUT, taken as it stands, and the
// options that may stand before --create or after SOURCE. Returns 0 or -1
// after printing why; --help, -h and --version print and end the process.
int parse_builder_options(int argc, char **argv, builder_options *options);

// Releases the heap strings the parser stored in |options|.
void free_builder_options(builder_options *options);

#endif
