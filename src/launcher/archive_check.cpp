// SPDX-License-Identifier: MIT
// Checking the archive's digest before tar's work is trusted, with its
// progress shown.
#include <sys/stat.h>

#include "cli/progress.h"
#include "launcher/run_parts.h"
#include "process/interrupts.h"

// The digest's progress: the percentage, and while tar already extracts,
// what tar says, held back until the digest is known. An interrupt stops
// the digest.
struct check_progress {
  progress_meter meter;
  tar_run *tar;  // may be null
};

static int show_check_progress(void *context, uint64_t done) {
  check_progress *p = (check_progress *)context;
  progress_show(&p->meter, done);
  if (p->tar != NULL) hold_tar_messages(p->tar);
  return pending_interrupt();
}

int64_t archive_length(int fd, int64_t archive_offset) {
  struct stat file;
  return fstat(fd, &file) == 0 ? file.st_size - archive_offset : -1;
}

int check_archive(int fd, int64_t archive_offset, const package_header *header,
                  tar_run *tar, int quiet) {
  check_progress progress = {{}, tar};
  progress_callback callback = {show_check_progress, &progress};
  int64_t length = archive_length(fd, archive_offset);

  if (!quiet) fputs("Verifying archive integrity... ", stdout);
  fflush(stdout);
  progress_start(&progress.meter, quiet ? NULL : stdout, "",
                 length < 0 ? 0 : length);
  int result =
      verify_archive(fd, archive_offset, header->archive_digest, &callback);
  progress_clear(&progress.meter);
  if (result != 0) {
    if (pending_interrupt()) return -1;
    fputs("Failed.\n", stdout);
    fflush(stdout);
    if (length >= 0) report_wrong_length(length, header->archive_size);
    return -1;
  }
  if (!quiet) fputs("Succeed.\n", stdout);
  fflush(stdout);
  return 0;
}
