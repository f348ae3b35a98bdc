// SPDX-License-Identifier: MIT
// The run of one build: its inputs opened and its filters started, the
// installer written, then the warnings and the rename. The output is built
// in a temporary file beside the destination and renamed over it only once
// complete, so a failure or an interrupt never destroys an earlier
// installer or leaves a partial one behind.
#include "builder/create_installer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/build_state.h"
#include "builder/package_source.h"
#include "builder/tar_scan.h"
#include "cli/progress.h"
#include "package/meta_section.h"
#include "package/package_format.h"
#include "process/child_process.h"
#include "process/interrupts.h"
#include "signing/digest_child.h"
#include "text/printable.h"
#include "text/report.h"

enum { PIPE_BUFFER_SIZE = 1 << 20 };

static void stop_children(build *b) {
  digest_child_stop(&b->sha);
  filter_stop(&b->compressor);
  filter_stop(&b->peek);
  if (b->packer > 0) {
    // Its end is no news: the build stops for another reason.
    stop_child(b->packer);
    b->packer = -1;
  }
}

void stop_if_interrupted(build *b) {
  if (pending_interrupt() == 0) return;
  progress_clear(&b->meter);
  stop_children(b);
  if (b->temp != NULL && unlink(b->temp) == 0)
    report("Interrupted: removed the unfinished %s", b->installer_name);
  end_by_interrupt();
}

// A pipe holds 64 KiB unless asked for more; a larger one lets the writer
// run ahead of us and each read return a whole block. Where the system
// refuses, the default one serves as well, only slower.
static void widen_pipe(int fd) {
  struct stat input;

  if (fstat(fd, &input) == 0 && S_ISFIFO(input.st_mode))
    fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER_SIZE);
}

// "-" is standard input; a file of that name is reached as "./-".
static int open_tar(build *b, const char *tar_name, const char **shown_name) {
  if (strcmp(tar_name, "-") == 0) {
    *shown_name = "standard input";
    if (isatty(0)) {
      report("Cannot read the archive from standard input: it is a terminal");
      return -1;
    }
    widen_pipe(0);
    return 0;
  }
  *shown_name = tar_name;
  struct stat source;
  if (stat(tar_name, &source) == 0 && S_ISDIR(source.st_mode))
    return start_packing(tar_name, b->installer_name, &b->packer);
  // Opening a FIFO waits for its writer; a signal then ends that wait.
  int fd = open(tar_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == EINTR) stop_if_interrupted(b);
  if (fd < 0)
    report_errno("Cannot open %s", tar_name);
  else
    widen_pipe(fd);
  return fd;
}

// Refuses an output that is the running stub or the tar file itself, which
// the rename would otherwise destroy.
static int check_not_an_input(const char *installer_name, int fd,
                              const char *input_name) {
  struct stat out, in;

  if (stat(installer_name, &out) != 0) return 0;
  if (fstat(fd, &in) != 0) return 0;
  if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
    report("Cannot create %s: it is the same file as %s", installer_name,
           input_name);
    return -1;
  }
  return 0;
}

// "dir/.name.XXXXXX" in the directory of |installer_name|, so that the
// final rename never crosses file systems. A name too long to take the
// eight more characters is cut short: every name that the file system
// takes for the output must build.
static char *make_temp_template(const char *installer_name) {
  const char *slash = strrchr(installer_name, '/');
  size_t dir_length = slash == NULL ? 0 : slash - installer_name + 1;
  const char *base = installer_name + dir_length;
  size_t base_length = strlen(base);
  size_t size = strlen(installer_name) + 9;
  char *temp = (char *)malloc(size);

  if (temp == NULL) return NULL;
  if (base_length > NAME_MAX - 8) base_length = NAME_MAX - 8;
  memcpy(temp, installer_name, dir_length);
  snprintf(temp + dir_length, size - dir_length, ".%.*s.XXXXXX",
           (int)base_length, base);
  return temp;
}

// Creates the temporary output beside the installer. Returns 0, or -1
// after printing why.
static int open_temp_output(build *b) {
  b->temp = make_temp_template(b->installer_name);
  if (b->temp != NULL) b->out = mkostemp(b->temp, O_CLOEXEC);
  if (b->out >= 0) return 0;
  report_errno("Cannot open %s", b->installer_name);
  free(b->temp);
  b->temp = NULL;
  return -1;
}

// Reads the licence, which the installer shows as it is: UTF-8 text of
// at most LICENCE_MAX bytes. Returns 0, or -1 after printing why.
static int read_licence_file(build *b, const char *name) {
  size_t length = 0;
  ssize_t n = -1;
  // A FIFO may keep either waiting: a signal then fails it, and the build
  // ends by that signal.
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) b->licence = (char *)malloc(LICENCE_MAX + 1);
  if (b->licence != NULL) n = 1;
  while (n > 0 && length <= LICENCE_MAX) {
    n = read(fd, b->licence + length, LICENCE_MAX + 1 - length);
    if (n > 0) length += n;
  }
  int error = errno;
  if (fd >= 0) close(fd);
  size_t line = licence_fault(b->licence, length);
  b->licence_length = length;
  if (n < 0)
    report_error(error, "Cannot read %s", name);
  else if (length == 0 || length > LICENCE_MAX)
    report("Cannot use %s as the licence: it is %s", name,
           length == 0 ? "empty" : "larger than 1 MiB");
  else if (line != 0)
    report(
        "Cannot use %s as the licence: line %zu holds a control "
        "character or is not UTF-8",
        name, line);
  else
    return 0;
  return -1;
}

ssize_t read_block(build *b, int fd, unsigned char *block) {
  for (;;) {
    ssize_t n = read(fd, block, COPY_BLOCK);
    if (n >= 0) return n;
    if (errno == EINTR) {
      stop_if_interrupted(b);
      continue;
    }
    report("Read tar error");
    return -1;
  }
}

// The archive as tar will read it, for the scan; refused once the scan
// knows enough, which stops the decompressor that feeds it.
static int take_plain(void *context, const unsigned char *bytes,
                      size_t length) {
  build *b = (build *)context;
  tar_scan_feed(&b->scan, bytes, length);
  return b->scan.done ? -1 : 0;
}

// Shows "Writing NAME... " and what of the source is packed so far on a
// terminal: of how much too when the source is a regular file, or a
// directory, whose walk counts what tar will write.
static char *start_progress(build *b) {
  struct stat tar;
  size_t size = strlen(b->installer_name) + 16;
  char *prefix = (char *)malloc(size);
  uint64_t total = 0;

  if (fstat(b->tar, &tar) == 0 && S_ISREG(tar.st_mode)) total = tar.st_size;
  if (prefix != NULL)
    snprintf(prefix, size, "Writing %s... ", b->installer_name);
  progress_start_amounts(&b->meter, prefix != NULL ? stderr : NULL, prefix,
                         total);
  if (b->meter.out == NULL) return prefix;
  if (b->packer > 0) b->meter.total = packed_size(b->request->tar_name);
  b->compressor.meter = &b->meter;
  return prefix;
}

// Reads the archive's first block, which tells how it is compressed, and
// starts what compresses it or looks into it. Returns 0, or -1 after
// printing why.
static int start_filters(build *b, const char *tar_name,
                         const compressor_choice *compressor) {
  int compression = compressor->compression;
  ssize_t n = read_block(b, b->tar, b->buffer);

  if (n < 0) return -1;
  b->first_length = n;
  b->compression = compression_of(b->buffer, n);
  if (compression != COMPRESS_NONE) {
    if (b->compression != COMPRESS_NONE) {
      report("%s is already %s-compressed", tar_name,
             compression_name(b->compression));
      return -1;
    }
    filter_sink sink = {take_archive, b};
    if (start_compressor(&b->compressor, compressor, sink) != 0) {
      report_errno("Cannot run %s", compression_name(compression));
      return -1;
    }
  } else if (b->compression != COMPRESS_NONE) {
    filter_sink sink = {take_plain, b};
    b->peek_missing = start_decompressor(&b->peek, b->compression, sink) != 0;
  }
  return 0;
}

// ".", "./" and the like: the directory the archive is unpacked into.
static int is_top_directory(const char *name) {
  for (const char *at = name; *at != '\0'; at++) {
    int dot_alone = at[0] == '.' && (at == name || at[-1] == '/') &&
                    (at[1] == '/' || at[1] == '\0');
    if (*at != '/' && !dot_alone) return 0;
  }
  return 1;
}

// The packaging mistakes that surface here instead of on a customer's
// machine. Returns how many there were.
static int warn_about(const build *b, const char *tar_name, int strict) {
  int said = 1;

  if (scan_saw_whole(b) && tar_scan_empty(&b->scan))
    report_warning(strict,
                   "%s is empty: installers built from it have nothing to "
                   "unpack",
                   tar_name);
  else if (b->compression == COMPRESS_NONE && tar_scan_not_tar(&b->scan))
    report_warning(strict,
                   "%s is neither a tar archive nor gzip, bzip2, xz or "
                   "zstd-compressed; installers built from it cannot unpack it",
                   tar_name);
  else if (tar_scan_not_tar(&b->scan))
    report_warning(strict, "%s does not hold a tar archive once decompressed",
                   tar_name);
  else if (b->peek_missing)
    report_warning(strict,
                   "%s is %s-compressed and %s is not installed here; it "
                   "was not checked for install.sh",
                   tar_name, compression_name(b->compression),
                   compression_name(b->compression));
  else if (tar_scan_lacks_script(&b->scan))
    report_warning(strict,
                   "%s has no install.sh at its top; installers built from "
                   "it can only --list, --tar or --noexec",
                   tar_name);
  else if (scan_saw_whole(b) && tar_scan_odd_script(&b->scan))
    report_warning(strict,
                   "%s has an install.sh that is not a regular file of the "
                   "archive; installers built from it cannot run it",
                   tar_name);
  else
    said = 0;
  const char *open = tar_scan_open_directory(&b->scan);
  if (open == NULL) return said;
  if (is_top_directory(open))
    report_warning(strict,
                   "%s makes %s writable by other users; installers refuse "
                   "it on hosts whose tar applies it (BusyBox, bsdtar)",
                   tar_name, open);
  else
    report_warning(strict, "%s makes %s writable by other users", tar_name,
                   open);
  return said + 1;
}

int create_installer(const build_request *request) {
  const char *installer_name = request->installer_name;
  const char *tar_name = request->tar_name;
  build b;
  const char *shown_name;
  char *prefix = NULL;
  int result = -1;
  struct sigaction ignore, saved_xfsz, saved_pipe;

  memset(&b, 0, sizeof b);
  b.request = request;
  b.stub = request->stub;
  b.tar = b.out = -1;
  b.installer_name = installer_name;
  b.packer = -1;
  b.compressor.pid = b.peek.pid = b.sha.pid = -1;
  b.sha.in = b.sha.result = -1;
  b.compressor.in = b.compressor.out = b.peek.in = b.peek.out = -1;
  // Past a file size limit, write must fail with EFBIG instead of the
  // signal killing us with the temporary file still on disk; a filter that
  // ends early must not kill us either.
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved_xfsz);
  sigaction(SIGPIPE, &ignore, &saved_pipe);
  catch_interrupts();
  tar_scan_start(&b.scan);
  // The section counts every member, through to the archive's end.
  b.scan.whole = 1;

  b.buffer = (unsigned char *)malloc(COPY_BLOCK);
  if (b.buffer == NULL) {
    report_errno("Cannot allocate memory for the copy");
    goto out;
  }
  if (request->licence_file != NULL &&
      read_licence_file(&b, request->licence_file) != 0)
    goto out;
  // Started before any other child, it holds no descriptor of theirs.
  if (request->key != NULL && start_digest_child(&b.sha) != 0) goto out;
  b.tar = open_tar(&b, tar_name, &shown_name);
  if (b.tar < 0) goto out;
  if (check_not_an_input(installer_name, b.stub, request->stub_path) != 0 ||
      check_not_an_input(installer_name, b.tar, shown_name) != 0)
    goto out;
  if (start_filters(&b, tar_name, &request->compressor) != 0) goto out;
  if (open_temp_output(&b) != 0) goto out;
  prefix = start_progress(&b);
  if (write_installer(&b) != 0) goto out;
  result = close(b.out);
  b.out = -1;
  if (result != 0) {
    write_failed(&b, "Write to installer error");
    goto out;
  }
  // A signal that came after the last block still stops the build.
  stop_if_interrupted(&b);
  progress_clear(&b.meter);
  if (warn_about(&b, tar_name, request->strict) > 0 && request->strict) {
    result = -1;
    goto out;
  }
  // renameat and snprintf, which the stub has anyway: rename and sprintf
  // would each bring in one more part of musl.
  result = renameat(AT_FDCWD, b.temp, AT_FDCWD, installer_name);
  if (result != 0) report_errno("Cannot create %s", installer_name);
out:
  progress_clear(&b.meter);
  stop_children(&b);
  tar_scan_end(&b.scan);
  if (b.out >= 0) close(b.out);
  // A step that a signal cut short fails: the signal ends the build.
  if (result != 0) stop_if_interrupted(&b);
  if (result != 0 && b.temp != NULL) unlink(b.temp);
  free(b.temp);
  if (b.tar > 0) close(b.tar);
  free(b.buffer);
  free(b.licence);
  free(prefix);
  sigaction(SIGPIPE, &saved_pipe, NULL);
  sigaction(SIGXFSZ, &saved_xfsz, NULL);
  return result;
}
