// SPDX-License-Identifier: MIT
// The builder asks the host's programs for what they do best: GNU tar
// packs a directory, gzip, bzip2, xz and zstd compress. Each runs as a
// child whose output comes to us through a pipe, in blocks, so that a
// build of any size takes the same memory.
#include "builder/package_source.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/tree_walk.h"
#include "package/package_format.h"
#include "process/child_process.h"
#include "process/interrupts.h"
#include "text/decimal.h"
#include "text/report.h"

enum { FILTER_BLOCK = 1 << 16, VERSION_TEXT = 4096, REDRAW_MS = 250 };

// A wait that fails says so and counts as a failure of the child.
static int wait_status(pid_t pid) {
  int status = 0;
  if (wait_for_child(pid, &status, NULL) != 0) return 255 << 8;
  return status;
}

int finish_producer(pid_t pid, const char *name) {
  return report_child_end("", name, wait_status(pid));
}

// Whether the host's tar is GNU tar 1.28 or later, which sorts names: 0,
// or -1 with the first line of "tar --version" (or "no tar") in |found|.
static int check_tar_version(char *found, size_t size) {
  char text[VERSION_TEXT];

  int good = host_tar_is_gnu(1, 28, text, sizeof text);
  snprintf(found, size, "%s", text[0] != '\0' ? text : "no tar");
  return good ? 0 : -1;
}

// The installer would be packed into itself, or packed on and on.
static int is_inside(const char *installer_name, const char *directory) {
  char packed[PATH_MAX], out[PATH_MAX];
  char *parent = strdup(installer_name);

  if (parent == NULL || realpath(directory, packed) == NULL) {
    free(parent);
    return 0;
  }
  char *slash = strrchr(parent, '/');
  const char *dir = slash == NULL ? "." : slash == parent ? "/" : parent;
  if (slash != NULL && slash != parent) *slash = '\0';
  int resolved = realpath(dir, out) != NULL;
  free(parent);
  if (!resolved) return 0;
  size_t length = strlen(packed);
  return strcmp(packed, "/") == 0 ||
         (strncmp(out, packed, length) == 0 &&
          (out[length] == '\0' || out[length] == '/'));
}

// Seconds since 1970 that every tar header holds: eleven octal digits,
// until the year 2242.
static const int64_t TAR_TIME_MAX = 077777777777;

// A decimal number of seconds that tar can store. Anything else makes tar
// warn, and date every file in 1901, or fail.
static int is_tar_time(const char *text) {
  return read_decimal(&text, NULL, TAR_TIME_MAX) >= 0 && *text == '\0';
}

int start_packing(const char *directory, const char *installer_name,
                  pid_t *pid) {
  char found[VERSION_TEXT], change[PATH_MAX + 16], mtime[64];
  const char *epoch = getenv("SOURCE_DATE_EPOCH");

  // Set but empty is what "$(git log -1 --format=%ct)" gives outside a
  // checkout: taken as unset, the build would look reproducible and not be.
  if (epoch != NULL && !is_tar_time(epoch)) {
    if (*epoch == '\0')
      report(
          "SOURCE_DATE_EPOCH is set but empty: unset it or give a number "
          "of seconds");
    else
      report("SOURCE_DATE_EPOCH is not a number of seconds: %s", epoch);
    return -1;
  }
  if (is_inside(installer_name, directory)) {
    report("Cannot write %s inside the directory it packs", installer_name);
    return -1;
  }
  if (check_tar_version(found, sizeof found) != 0) {
    report(
        "Building from a directory needs GNU tar 1.28 or later, found: "
        "%s",
        found);
    return -1;
  }
  snprintf(change, sizeof change, "--directory=%s", directory);
  // The same tree gives the same archive whoever packs it, wherever, and
  // under whatever umask.
  const char *argv[] = {"tar",           "--create",      "--file=-",
                        change,          "--sort=name",   "--format=gnu",
                        "--owner=0",     "--group=0",     "--numeric-owner",
                        "--mode=go-w",   NULL,            NULL,
                        NULL,            NULL};
  int at = 10;
  if (epoch != NULL && *epoch != '\0') {
    snprintf(mtime, sizeof mtime, "--mtime=@%s", epoch);
    argv[at++] = mtime;
    argv[at++] = "--clamp-mtime";
  }
  argv[at] = ".";
  int fd = start_reading(argv, pid, -1, -1);
  if (fd < 0) report_errno("Cannot run tar");
  return fd;
}

// What the walk has counted so far.
static uint64_t counted;

static uint64_t blocks(uint64_t bytes) {
  return (bytes + 511) & ~(uint64_t)511;
}

// A name longer than a header's field comes before the header, in a
// header and blocks of its own.
static uint64_t long_name(uint64_t length) {
  return length > 100 ? blocks(length + 513) : 0;
}

// What GNU tar writes for a member: its long name ("./" first, a slash
// after a directory's), its header, a regular file's data. A link's target
// too long for its field is left out: rare, and what falls short of the
// count shows as its end.
static int count_entry(void *, int dirfd, const char *path, const char *name,
                       unsigned char) {
  struct stat entry;

  if (fstatat(dirfd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  size_t length = strlen(path) + 1 + strlen(name) + S_ISDIR(entry.st_mode);
  counted += long_name(length) + 512 +
             (S_ISREG(entry.st_mode) ? blocks(entry.st_size) : 0);
  // A walk of a large tree must not hold up an interrupt.
  return pending_interrupt() != 0 ? -1 : 0;
}

static int count_directory(void *, int dirfd, const char *path,
                           const char *name) {
  count_entry(NULL, dirfd, path, name, 0);
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd >= 0 ? fd : TREE_SKIP;
}

static int go_on(void *, int, const char *, const char *) { return 0; }

static void pass_by(void *, const char *, const char *, int) {}

// "./" first, two blocks of zeros at the end, and the whole in records
// of 20 blocks.
uint64_t packed_size(const char *directory) {
  static const tree_visit VISIT = {
      count_entry, count_directory, go_on, pass_by, NULL, 0};
  int top = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  if (top < 0) return 0;
  counted = 512;
  int walked = walk_tree(top, ".", &VISIT);
  close(top);
  return walked == 0 ? (counted + 1024 + 10239) / 10240 * 10240 : 0;
}

static const char *const DECOMPRESS_ARGV[COMPRESSIONS][3] = {
    {NULL},
    {"gzip", "-dc", NULL},
    {"bzip2", "-dc", NULL},
    {"xz", "-dc", NULL},
    {"zstd", "-dcq", NULL},
};

static int start_filter(filter *f, const char *const *argv,
                        filter_sink sink) {
  int in[2], out[2];

  f->pid = -1;
  f->in = f->out = -1;
  f->name = argv[0];
  f->sink = sink;
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  child_start start = {argv[0], (char *const *)argv, NULL, in[0], out[1], -1,
                       1, 1};
  f->pid = start_child(&start);
  int error = errno;
  close(in[0]);
  close(out[1]);
  if (f->pid < 0) {
    close(in[1]);
    close(out[0]);
    errno = error;
    return -1;
  }
  f->in = in[1];
  f->out = out[0];
  fcntl(f->in, F_SETFL, O_NONBLOCK);
  fcntl(f->out, F_SETFL, O_NONBLOCK);
  return 0;
}

int start_decompressor(filter *f, int compression, filter_sink sink) {
  return start_filter(f, DECOMPRESS_ARGV[compression], sink);
}

// The processors this process may run on.
static int usable_cores(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

// The dictionary of each xz preset, 0 to 9, in KiB.
static const unsigned XZ_DICTIONARY_KIB[10] = {256,  1024, 2048,  4096,  4096,
                                               8192, 8192, 16384, 32768, 65536};

// The same archive gives the same bytes anywhere: no name or time is
// stored, and xz and zstd run their multi-threaded formats whatever the
// number of threads, one included. xz cuts the input into blocks of a
// size fixed by the level alone, as xz does by default (three times the
// dictionary, at least 1 MiB); zstd's jobs do not depend on its workers.
// xz takes about 100 MiB a thread at its default level: on a machine with
// many cores and little memory it runs fewer threads, up to half the
// memory, and fails rather than change its output to fit.
int start_compressor(filter *f, const compressor_choice *choice,
                     filter_sink sink) {
  char level[16] = "", threads[24], block[40];
  const char *argv[10] = {compression_name(choice->compression)};
  int at = 1;
  int preset = choice->level >= 0 ? choice->level : 6;
  int count = choice->threads > 0 ? choice->threads : usable_cores();
  unsigned long block_kib = 3ul * XZ_DICTIONARY_KIB[preset % 10];

  if (choice->level >= 0) snprintf(level, sizeof level, "-%d", choice->level);
  switch (choice->compression) {
    case COMPRESS_GZIP:
      argv[at++] = "-n";
      break;
    case COMPRESS_XZ:
      // Before 5.4 xz has its multi-threaded format only on two threads
      // or more: one thread, the same bytes for any --threads, as in 1.0.
      if (!host_xz_has_threads()) {
        argv[at++] = "-T1";
        break;
      }
      snprintf(threads, sizeof threads, "-T+%d", count);
      snprintf(block, sizeof block, "--block-size=%lu",
               (block_kib < 1024 ? 1024 : block_kib) * 1024);
      argv[at++] = threads;
      argv[at++] = block;
      argv[at++] = "--memlimit-compress=50%";
      argv[at++] = "--no-adjust";
      break;
    case COMPRESS_ZSTD:
      snprintf(threads, sizeof threads, "-T%d", count);
      argv[at++] = "-q";
      argv[at++] = threads;
      break;
  }
  argv[at++] = "-c";
  if (level[0] != '\0') argv[at++] = level;
  argv[at] = NULL;
  return start_filter(f, argv, sink);
}

// Passes on what the program has written so far. Returns 0, or -1 when
// the sink refused.
static int drain(filter *f) {
  unsigned char block[FILTER_BLOCK];

  while (f->out >= 0) {
    ssize_t n = read(f->out, block, sizeof block);
    if (n > 0) {
      if (f->sink.take(f->sink.context, block, n) != 0) return -1;
    } else if (n == 0) {
      close(f->out);
      f->out = -1;
    } else if (errno != EINTR) {
      break;  // nothing more for now
    }
  }
  return 0;
}

// Waits until the program can take input or has output for us.
static int wait_ready(filter *f, int writing) {
  struct pollfd ready[2] = {{f->out, POLLIN, 0},
                            {writing ? f->in : -1, POLLOUT, 0}};
  int n;
  while ((n = poll(ready, 2, f->meter != NULL ? REDRAW_MS : -1)) <= 0) {
    if (n == 0)
      progress_show(f->meter, f->meter->done);
    else if (errno != EINTR || pending_interrupt())
      return -1;
  }
  return 0;
}

int filter_feed(filter *f, const unsigned char *bytes, size_t length) {
  while (length > 0) {
    if (f->in < 0 || wait_ready(f, 1) != 0 || drain(f) != 0) return -1;
    ssize_t n = write(f->in, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= n;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return -1;  // it stopped reading
    }
  }
  return drain(f);
}

int filter_finish(filter *f, int quiet) {
  if (f->in >= 0) close(f->in);
  f->in = -1;
  while (f->out >= 0) {
    if (wait_ready(f, 0) != 0 || drain(f) != 0) {
      // It may wait to write what nobody reads any more.
      filter_stop(f);
      return -1;
    }
  }
  int status = wait_status(f->pid);
  f->pid = -1;
  if (quiet) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  return report_child_end("", f->name, status);
}

// Killed while its input is still open, the program cannot take the cut
// for the end of its input and say so ("xz: (stdin): Unexpected end of
// input" when a scan stops the decompressor early).
void filter_stop(filter *f) {
  stop_child(f->pid);
  f->pid = -1;
  if (f->in >= 0) close(f->in);
  if (f->out >= 0) close(f->out);
  f->in = f->out = -1;
}
