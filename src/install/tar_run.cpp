// SPDX-License-Identifier: MIT
// The installer has no tar reader of its own: the host's tar reads the
// archive on its standard input, which is our own file positioned at the
// archive (or reads the host's xz, which reads our file there), so no byte
// of it passes through this process. What an extracting tar (and its xz)
// says comes to us through a pipe, so that it can be held back while the
// digest is still open, and so that it never lands in the middle of a
// percentage on a terminal.
#include "install/tar_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/installer_options.h"
#include "cli/progress.h"
#include "package/package_format.h"
#include "process/child_process.h"
#include "process/interrupts.h"
#include "text/report.h"

// GNU tar refuses to guess the compression of standard input, so the flag
// is chosen from the archive's first bytes. Root's tar would give the
// files the owners named in the archive; -o makes them root's, as every
// tar we meet understands, without touching anything else in the target.
// GNU tar can also be told to leave the mode of directories that exist
// alone, the target's own above all, which the archive's "./" would
// otherwise open to others. The lines, from "tar -xf -" to "tar --zstd
// --no-overwrite-dir -xof -" and "tar -tvJf -", are put together from
// their parts, which takes the stub less room than all 25 whole.
const char *tar_command_for(int action, int as_root, int gnu, int compression) {
  static const char *const FLAGS[COMPRESSIONS] = {"", "z", "j", "J", ""};
  static char line[48];
  int extract = action == TAR_EXTRACT;

  snprintf(line, sizeof line, "tar %s%s-%s%s%sf -",
           compression == COMPRESS_ZSTD ? "--zstd " : "",
           extract && gnu ? "--no-overwrite-dir " : "", extract ? "x" : "tv",
           FLAGS[compression], extract && as_root ? "o" : "");
  return line;
}

// The builder writes xz in blocks that an xz of 5.4 or later decompresses
// on every core, where the xz that tar -J starts works on one: the run
// then starts xz itself (|*xz_first|) and tar reads plain tar from it.
static const char *detect_command(int fd, int64_t archive_offset, int action,
                                  int *xz_first) {
  char line[256];
  // Which tar the host has matters to an extraction alone, and any GNU tar
  // leaves existing directories as they are.
  int gnu = action == TAR_EXTRACT && host_tar_is_gnu(0, 0, line, sizeof line);
  int compression = archive_compression(fd, archive_offset);
  *xz_first = compression == COMPRESS_XZ && host_xz_has_threads();
  return tar_command_for(action, getuid() == 0, gnu,
                         *xz_first ? COMPRESS_NONE : compression);
}

// xz reads the archive where tar would have, and says what it says where
// tar does. Returns the end of its output that tar reads, or -1 with
// errno set.
static int start_xz(int fd, int errors, tar_run *run) {
  static const char *const ARGV[] = {"xz", "-dc", "-T0", NULL};
  int output = start_reading(ARGV, &run->xz, fd, errors);
  // A signal passed on to xz would cut tar's input short, and tar would
  // say so: signals are for tar, once it runs.
  forward_interrupts_to(0, NULL);
  return output;
}

// The shell execs tar in its own place, so that tar's exit status and the
// signal that may end it are what we see, and a signal we pass on to the
// child reaches tar itself. Returns the pid, or -1 with errno set.
static pid_t spawn_tar(const char *command, int input, int errors) {
  char *line = (char *)malloc(strlen(command) + 6);
  pid_t pid = -1;

  if (line == NULL) return -1;
  strcpy(stpcpy(line, "exec "), command);
  pid = spawn_shell(line, input, errors);
  free(line);
  return pid;
}

// Whether what reads our standard output has gone, as a pager or head
// does once it has read enough.
static int output_closed(void) {
  struct pollfd output = {STDOUT_FILENO, 0, 0};
  return poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP));
}

// The texts keep the words of the pipe that once fed tar; scripts look for
// them.
static const char CLOSE_ERROR[] = "Close tar pipe error: ";

static int report_tar_end(const tar_run *run, int status) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE &&
      run->action != TAR_EXTRACT && output_closed())
    return TAR_OUTPUT_CLOSED;
  return report_child_end(CLOSE_ERROR, "tar", status);
}

// tar may be done at the archive's end before it has read all that xz
// writes, which ends xz by SIGPIPE, as tar -J lets its own xz end.
static int finish_xz(tar_run *run) {
  int status;
  pid_t xz = run->xz;

  run->xz = -1;
  if (wait_for_child(xz, &status, NULL) != 0) return -1;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) return 0;
  return report_child_end(CLOSE_ERROR, "xz", status);
}

int start_tar(int fd, int64_t archive_offset, int action,
              const char *tar_command, tar_run *run) {
  const char *command;
  int pipe_ends[2] = {-1, -1}, xz_first = 0, input = fd;

  run->pid = -1;
  run->xz = -1;
  run->start_error = 0;
  run->action = action;
  run->errors = -1;
  run->held_length = 0;
  // tar reads from where the file description stands, which it shares.
  if (lseek(fd, archive_offset, SEEK_SET) < 0) {
    report_errno("Seek to tar error");
    return -1;
  }
  switch (action) {
    case TAR_EXTRACT:
    case TAR_LIST:
      command = detect_command(fd, archive_offset, action, &xz_first);
      break;
    case TAR_CUSTOM:
      command = tar_command;
      break;
    default:
      report("Unknown tar action");
      return -1;
  }
  if (action == TAR_EXTRACT) {
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
      run->start_error = errno;
      return 0;
    }
    // Held messages are collected between blocks of the digest.
    fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  }
  // Our lines first, so that logs keep them ahead of tar's.
  fflush(stdout);
  fflush(stderr);
  if (xz_first) input = start_xz(fd, pipe_ends[1], run);
  if (input >= 0) run->pid = spawn_tar(command, input, pipe_ends[1]);
  if (run->pid < 0) run->start_error = errno;
  if (input != fd && input >= 0) close(input);
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  if (run->pid < 0) {
    if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  } else {
    run->errors = pipe_ends[0];
  }
  return 0;
}

void hold_tar_messages(tar_run *run) {
  ssize_t n;

  // Once the room is full, tar waits on the pipe until we relay.
  while (run->errors >= 0 && run->held_length < sizeof run->held &&
         (n = read(run->errors, run->held + run->held_length,
                   sizeof run->held - run->held_length)) > 0)
    run->held_length += n;
}

void stop_tar(tar_run *run) {
  if (run->errors >= 0) close(run->errors);
  run->errors = -1;
  run->held_length = 0;
  stop_child(run->pid);
  stop_child(run->xz);
  run->pid = run->xz = -1;
}

// tar (or xz before it) reads our own open file, so its read position is
// how far it got.
struct extraction_progress {
  progress_meter meter;
  int fd;
  int64_t archive_offset;
  int line_open;   // our line still waits for its end
  int line_start;  // tar's last message ended its line
};

static void show_tar_position(void *context) {
  extraction_progress *p = (extraction_progress *)context;
  off_t position = lseek(p->fd, 0, SEEK_CUR);
  // A percentage never lands in the middle of a message of tar's.
  if (position >= p->archive_offset && p->line_start)
    progress_show(&p->meter, position - p->archive_offset);
}

// On a terminal the line stays open for the percentage until tar is done.
static void start_extraction_line(extraction_progress *p,
                                  const char *target_dir) {
  struct stat file;
  int64_t length = 0;

  if (fstat(p->fd, &file) == 0 && file.st_size > p->archive_offset)
    length = file.st_size - p->archive_offset;
  printf("Uncompressing in %s...", target_dir);
  progress_start(&p->meter, stdout, " ", length);
  p->line_open = p->meter.out != NULL;
  p->line_start = 1;
  if (!p->line_open) fwrite("\n", 1, 1, stdout);
  fflush(stdout);
}

static void end_extraction_line(extraction_progress *p) {
  if (p->meter.out == NULL) return;
  progress_clear(&p->meter);
  if (p->line_open) fwrite("\n", 1, 1, stdout);
  p->line_open = 0;
  fflush(stdout);
}

// Writes a piece of what tar said. On a terminal our line is ended first
// and the percentage taken back; it comes back on a line of its own.
static void pass_on(extraction_progress *p, const char *text, size_t length) {
  if (length == 0) return;
  if (p->meter.out != NULL) {
    progress_clear(&p->meter);
    if (p->line_open) fwrite("\n", 1, 1, stdout);
    p->line_open = 0;
    p->meter.prefix = "";
    fflush(stdout);
  }
  fflush(stderr);
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text += n;
    length -= n;
    // Only what was written tells where the line stands.
    p->line_start = text[-1] == '\n';
  }
}

// Passes on what was held back, then everything else tar says until it
// closes its end of the pipe.
static void relay_messages(tar_run *run, extraction_progress *p) {
  struct pollfd ready = {run->errors, POLLIN, 0};
  char block[4096];

  pass_on(p, run->held, run->held_length);
  run->held_length = 0;
  while (run->errors >= 0) {
    if (poll(&ready, 1, TICK_MILLISECONDS) > 0) {
      ssize_t n = read(run->errors, block, sizeof block);
      if (n > 0)
        pass_on(p, block, n);
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        break;
    }
    if (p->meter.out != NULL) show_tar_position(p);
  }
  if (run->errors >= 0) close(run->errors);
  run->errors = -1;
}

int finish_tar(tar_run *run, int fd, int64_t archive_offset,
               const char *target_dir) {
  extraction_progress progress = {{}, fd, archive_offset, 0, 1};
  child_watch watch = {show_tar_position, &progress};
  int status, waited;

  if (run->action == TAR_EXTRACT && target_dir != NULL)
    start_extraction_line(&progress, target_dir);
  if (run->pid < 0) {
    if (run->errors >= 0) close(run->errors);
    end_extraction_line(&progress);
    stop_child(run->xz);
    run->xz = -1;
    errno = run->start_error;
    report_errno("Open tar pipe error");
    return -1;
  }
  relay_messages(run, &progress);
  waited = wait_for_child(run->pid, &status,
                          progress.meter.out != NULL ? &watch : NULL);
  run->pid = -1;
  end_extraction_line(&progress);
  if (waited != 0) return -1;
  // The caller ends an interrupted run; tar's end is no news then.
  if (pending_interrupt()) return -1;
  int result = report_tar_end(run, status);
  if (result == 0 && run->xz > 0) result = finish_xz(run);
  return result;
}
