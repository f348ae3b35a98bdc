// SPDX-License-Identifier: MIT
// The installer's parsed command line and its option parser, and what
// both roles' command lines share.
#ifndef NORVANE_CLI_INSTALLER_OPTIONS_H
#define NORVANE_CLI_INSTALLER_OPTIONS_H

#include <stdio.h>

// What the archive is piped into tar for.
enum {
  TAR_EXTRACT = 0,
  TAR_LIST = 1,
  TAR_CUSTOM = 2,
};

struct installer_options {
  int confirm;
  int check;
  int info;
  int keep;
  int noexec;
  int quiet;  // nothing of our own on standard output but prompts
  char *target_dir;
  char *tar_command;
  char **script_args;  // null-terminated, or null when there are none
  int action;
  int show_license;    // --license: print the package's licence
  int accept;          // --accept: the licence is accepted unread
};

// What the version banner begins with: every stub holds it, and a builder
// looks for it in a stub it is given.
#define VERSION_BANNER "Norvane Installer "

// Prints the version banner on standard output.
void print_version(void);

// Prints the installer's help text for program |name| on standard output.
void print_help(const char *name);

// Fills |options| from an installer's command line. Returns 0 or -1 after
// printing why; --help, -h and --version print and end the process.
int parse_installer_options(int argc, char **argv, installer_options *options);

// Builds the --tar command line "tar ARG - [args...]" from |arg| and the
// |count| words in |rest|, quoting any word the shell would treat specially.
// Returns a heap string, or null after printing why.
char *make_tar_command(const char *arg, char *const *rest, int count);

// Releases the heap strings the parsers stored in |options|.
void free_installer_options(installer_options *options);

#endif
