// SPDX-License-Identifier: MIT
// Running the host's tar on the archive, which tar reads straight from the
// installer's own file, or from the host's xz reading it there.
#ifndef NORVANE_INSTALL_TAR_RUN_H
#define NORVANE_INSTALL_TAR_RUN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Returns the tar command line for |action| (TAR_EXTRACT or TAR_LIST) on an
// archive of |compression| (a COMPRESS_ code): the plain form, or one with
// the flag for that compressor; for an extraction
// |as_root|, one that does not restore the archive's owners, and for |gnu|
// tar one that leaves existing directories as they are. The line lives
// until the next call.
const char *tar_command_for(int action, int as_root, int gnu, int compression);

enum { TAR_MESSAGES_HELD = 65536 };

// tar at work on the archive. An extracting tar's standard error comes to
// us through a pipe, to be held back or passed on.
struct tar_run {
  pid_t pid;        // -1 when tar is not running
  pid_t xz;         // the xz that feeds tar, or -1
  int start_error;  // errno of a start that failed
  int action;
  int errors;  // our end of tar's standard error, or -1
  size_t held_length;
  char held[TAR_MESSAGES_HELD];  // what tar said that is not passed on yet
};

// Starts tar for |action| with the archive (|archive_offset| to the end of
// the file open as |fd|) on its standard input; for TAR_EXTRACT and
// TAR_LIST of an xz archive, where the host's xz decompresses on every
// core, with what "xz -dc -T0" makes of it instead. For TAR_EXTRACT the
// current directory must be the target directory. Returns -1 after
// printing why when nothing could be prepared; a tar (or xz) that could
// not be started is reported by finish_tar, after the line that announces
// it.
int start_tar(int fd, int64_t archive_offset, int action,
              const char *tar_command, tar_run *run);

// Takes in what an extracting tar has said so far, as far as there is
// room; tar waits for the rest.
void hold_tar_messages(tar_run *run);

// Kills tar and its xz, waits for them and forgets what they said.
void stop_tar(tar_run *run);

enum { TAR_OUTPUT_CLOSED = -2 };

// For TAR_EXTRACT prints the line that names |target_dir| (none when it is
// null) and passes on what tar (and its xz) says, held back or new. Waits
// for tar, and for its xz when tar succeeded.
// Returns 0 when tar succeeded, TAR_OUTPUT_CLOSED in silence when a tar
// that lists or runs for --tar was ended by SIGPIPE because what reads our
// standard output stopped reading, or -1 after printing why.
int finish_tar(tar_run *run, int fd, int64_t archive_offset,
               const char *target_dir);

#endif
