// SPDX-License-Identifier: MIT
// What the files of an installer's run (installer_run.cpp, run_target.cpp,
// archive_check.cpp) share among themselves; nothing outside them uses it.
#ifndef NORVANE_LAUNCHER_RUN_PARTS_H
#define NORVANE_LAUNCHER_RUN_PARTS_H

#include <limits.h>
#include <stdint.h>

#include "cli/installer_options.h"
#include "install/tar_run.h"
#include "install/target_dir.h"
#include "package/meta_section.h"
#include "package/package_format.h"

enum { CWD_BUFFER_SIZE = 4096 };

// A run that extracts: what it holds and what it has to tidy up.
struct run_state {
  const installer_options *options;
  const char *name;     // the program's, which a fallback target is named for
  int default_target;   // no --target was given
  int fallback_failed;  // nor could a fallback target be made
  int fallback_error;   // why not: errno of its make_target
  char *fallback_link;  // or another user's link on the way there
  char *fallback_path;
  int fd;  // our own file
  int64_t archive_offset;
  int64_t needed;  // the bytes it unpacks to at least, or -1: unknown
  package_header header;
  const package_meta *meta;
  char start_path[CWD_BUFFER_SIZE];  // where the run started, for the script
  int start_dir;                     // held from the start, to return to
  char installer[PATH_MAX];          // our own file, absolute, links resolved
  target_dir target;
  tar_run tar;
  int unverified;  // what the target holds may not be the package's: what
                   // the run made goes, even with --keep
  int delivered;   // the extracted tree is what the user asked for
};

// Where a run makes a directory of its own when it cannot write where it
// started.
const char *fallback_base(void);

// Whether a run given no --target would make its directory under
// fallback_base(): the default one is not there, and the directory it
// would be made in cannot be written.
int falls_back(const installer_options *options, int default_target);

// Refuses, before anything is made, a package that cannot fit where it
// goes: on the target's file system when the target exists, otherwise on
// its parent's, or on that of the directory the run falls back to when it
// cannot write the parent. Where none can be looked at, making the target
// says why. Returns 0, or -1 after printing why.
int check_space(const run_state *state);

// Makes the target directory. When the start directory cannot be written,
// as on read-only media or in /, a run that was given no --target makes a
// directory of its own under $TMPDIR or /tmp instead. Returns as
// make_target does; report_target_failure says why it failed.
target_made make_run_target(run_state *state);

// Every run that extracts ends here, whatever happened: tar stopped, what
// the run made and does not hand over removed, and an interrupted run
// ended by its signal, as an uncaught one would have ended it. Returns
// |result|, or -1 when the tidying up failed.
int end_run(run_state *state, int result);

// The bytes from |archive_offset| to the end of the file, or -1.
int64_t archive_length(int fd, int64_t archive_offset);

// Checks the archive's digest while |tar|, when not null, already
// extracts. Prints the verdict, but for a digest stopped by an interrupt,
// whose run ends by that signal. |quiet| leaves out all but a failure.
// Returns 0 when the digest matches, otherwise -1.
int check_archive(int fd, int64_t archive_offset, const package_header *header,
                  tar_run *tar, int quiet);

#endif
