// SPDX-License-Identifier: MIT
// The installer writer. The output is built in a temporary file beside the
// destination and renamed over it only once complete, so a failure or an
// interrupt never destroys an earlier installer or leaves a partial one
// behind.
#include "builder/create_installer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "builder/package_source.h"
#include "builder/tar_scan.h"
#include "cli/progress.h"
#include "package/meta_section.h"
#include "package/package_format.h"
#include "process/child_process.h"
#include "process/interrupts.h"
#include "signing/digest_child.h"
#include "signing/installer_digest.h"
#include "signing/ssh_keygen.h"
#include "signing/verify_installer.h"
#include "text/printable.h"
#include "text/report.h"

enum { PIPE_BUFFER_SIZE = 1 << 20 };

// The open files and children of one build.
struct build {
  const build_request *request;
  int stub;
  int tar;
  int out;
  const char *installer_name;
  char *temp;  // the output's name until it is renamed
  unsigned char *buffer;
  size_t first_length;  // bytes of the archive already in |buffer|
  progress_meter meter;
  tar_scan scan;  // whether the archive holds install.sh at its top
  pid_t packer;   // the tar that packs a directory, or -1
  filter compressor;  // compresses the archive, when asked to
  filter peek;        // decompresses a compressed one for the scan
  int compression;    // the archive's own, as its first bytes say
  int peek_missing;   // no decompressor for it here
  int peek_whole;     // the scan saw all that the decompressor gave
  hash_state md;
  digest_child sha;  // digests the archive when the installer is signed
  uint64_t size;
  uint64_t packed;  // bytes of the source read so far
  meta_text meta;   // the .norvane section's text
  char *licence;    // --license's text, or null
  size_t licence_length;
  int64_t meta_at;  // its offset in the output
  // The offset of the signature's value in the output, which a signer
  // fills in once everything else is written, before the rename.
  int64_t signature_at;
  int write_failed;  // said so already: a compressor's rest fails too
};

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

// A build ended by a signal removes its temporary file first.
static void stop_if_interrupted(build *b) {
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

// Writes all of |bytes| at |at|, or where the file stands when |at| is
// negative. Returns 0, or -1 with errno: what the write that fell short
// would have said is what the next one says.
static int write_all_at(int fd, const unsigned char *bytes, size_t length,
                        off_t at) {
  while (length > 0) {
    ssize_t n = at < 0 ? write(fd, bytes, length) : pwrite(fd, bytes, length, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return -1;
    bytes += n;
    length -= n;
    if (at >= 0) at += n;
  }
  return 0;
}

static int write_all(int fd, const unsigned char *bytes, size_t length) {
  return write_all_at(fd, bytes, length, -1);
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

// A write that failed says what builds have always said, |words|, then
// which file and why; once, however many writes fail after it.
static int write_failed(build *b, const char *words) {
  if (b->write_failed) return -1;
  int error = errno;
  report("%s", words);
  report_error(error, "Cannot write %s", b->installer_name);
  b->write_failed = 1;
  return -1;
}

// Reads up to COPY_BLOCK bytes of |fd| into |block|. Returns the count,
// 0 at end of file, -1 after "Read tar error".
static ssize_t read_block(build *b, int fd, unsigned char *block) {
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

// The stub is copied inside the kernel where the file systems allow it.
// Elsewhere it goes through a block of its own: |b->buffer| already holds
// the archive's first block. Returns the image's size, or -1 after
// printing why.
static int64_t copy_stub(build *b) {
  int64_t copied = 0;
  ssize_t n;

  while ((n = copy_file_range(b->stub, &copied, b->out, NULL, 1 << 30, 0)) > 0)
    ;
  if (n == 0) return copied;
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
      errno != EOPNOTSUPP)
    return write_failed(b, "Write installer file error");
  if (lseek(b->stub, copied, SEEK_SET) < 0) {
    report("Read tar error");
    return -1;
  }
  unsigned char *block = (unsigned char *)malloc(COPY_BLOCK);
  if (block == NULL) {
    report_errno("Cannot allocate memory for the copy");
    return -1;
  }
  while ((n = read_block(b, b->stub, block)) > 0) {
    if (write_all(b->out, block, n) != 0) {
      n = write_failed(b, "Write installer file error");
      break;
    }
    copied += n;
  }
  free(block);
  return n == 0 ? copied : -1;
}

// What goes into the installer: digested and written as it comes.
static int take_archive(void *context, const unsigned char *bytes,
                        size_t length) {
  build *b = (build *)context;

  md5_process(&b->md, bytes, length);
  if (b->sha.pid > 0 && digest_child_feed(&b->sha, bytes, length) != 0)
    return -1;
  if (write_all(b->out, bytes, length) != 0)
    return write_failed(b, "Write to installer error");
  b->size += length;
  return 0;
}

// The archive as tar will read it, for the scan; refused once the scan
// knows enough, which stops the decompressor that feeds it.
static int take_plain(void *context, const unsigned char *bytes,
                      size_t length) {
  build *b = (build *)context;
  tar_scan_feed(&b->scan, bytes, length);
  return b->scan.done ? -1 : 0;
}

static int take_block(build *b, const unsigned char *bytes, size_t length) {
  if (b->compressor.pid >= 0) {
    tar_scan_feed(&b->scan, bytes, length);
    if (filter_feed(&b->compressor, bytes, length) == 0) return 0;
    stop_if_interrupted(b);
    // It stopped reading: its end says why, unless the write did.
    if (b->compressor.pid >= 0) filter_finish(&b->compressor, 0);
    return -1;
  }
  if (take_archive(b, bytes, length) != 0) return -1;
  if (b->compression == COMPRESS_NONE) {
    tar_scan_feed(&b->scan, bytes, length);
  } else if (b->peek.pid >= 0 && filter_feed(&b->peek, bytes, length) != 0) {
    stop_if_interrupted(b);
    filter_stop(&b->peek);
  }
  return 0;
}

// Reads the archive once, digesting and writing each block: the header
// then describes exactly the bytes embedded, even if the file changes
// meanwhile.
static int copy_archive(build *b, package_header *header) {
  ssize_t n = (ssize_t)b->first_length;

  md5_init(&b->md);
  b->size = 0;
  do {
    if (n > 0 && take_block(b, b->buffer, n) != 0) return -1;
    b->packed += n;
    progress_show(&b->meter, b->packed);
    stop_if_interrupted(b);
  } while ((n = read_block(b, b->tar, b->buffer)) > 0);
  if (n < 0) return -1;
  // Whatever the line shows from now on is the compressor at work.
  b->meter.compressing = 1;
  if (b->compressor.pid >= 0 && filter_finish(&b->compressor, 0) != 0)
    return -1;
  if (b->packer > 0) {
    int packed = finish_producer(b->packer, "tar");
    b->packer = -1;
    if (packed != 0) return -1;
  }
  // A scan that has its verdict stopped the decompressor on purpose.
  if (b->peek.pid >= 0) b->peek_whole = filter_finish(&b->peek, 1) == 0;
  b->peek_whole = b->peek_whole || b->scan.done;
  header->archive_size = b->size;
  md5_done(&b->md, header->archive_digest);
  return 0;
}

static int write_header(build *b, int64_t stub_end,
                        const package_header *header) {
  unsigned char bytes[PACKAGE_HEADER_SIZE];

  encode_package_header(header, bytes);
  if (pwrite(b->out, bytes, 8, stub_end) != 8) {
    report_errno("Archive size write error");
    return -1;
  }
  if (pwrite(b->out, bytes + 8, DIGEST_SIZE, stub_end + 8) != DIGEST_SIZE) {
    report_errno("MD5sum write error");
    return -1;
  }
  return 0;
}

// The archive's compression, as the installer gets it.
static int packed_compression(const build *b) {
  int compression = b->request->compressor.compression;
  return compression != COMPRESS_NONE ? compression : b->compression;
}

// What the scan saw is the whole archive unless it came through a
// decompressor that could not run or failed.
static int scan_saw_whole(const build *b) {
  return b->compression == COMPRESS_NONE || b->peek_whole;
}

// The section behind the copy of the stub; its sizes come later. Returns
// the image's new end, or -1 after printing why.
static int64_t add_section(build *b, int64_t stub_end) {
  const build_request *request = b->request;

  const signing_key *key = request->key;
  make_meta_text(
      &b->meta, request->label, key != NULL ? key->fingerprint : NULL,
      key != NULL && key->certificate[0] != '\0' ? key->certificate : NULL,
      packed_compression(b), request->shell, request->needs_root);
  int64_t end = add_meta_section(b->stub, b->out, stub_end, &b->meta,
                                 b->licence, b->licence_length, &b->meta_at);
  b->signature_at = b->meta_at + b->meta.signature_at;
  return end;
}

// Fills in the unpacked size, the members and whether a directory is
// opened to others where the scan saw them all; the fields stay blank
// otherwise, and whether a directory is opened where the scan cannot tell.
static int fill_section(build *b) {
  char *bytes = b->meta.bytes;
  size_t from = b->meta.value_at[META_UNPACKED];
  size_t opens = b->meta.value_at[META_OPENS];
  size_t length = b->meta.value_at[META_SIGNER] - from;

  if (!scan_saw_whole(b) || tar_scan_not_tar(&b->scan)) return 0;
  put_meta_number(bytes + from, b->scan.unpacked);
  put_meta_number(bytes + b->meta.value_at[META_MEMBERS], b->scan.members);
  if (!tar_scan_open_unknown(&b->scan))
    put_meta_open(bytes + opens, tar_scan_open_directory(&b->scan));
  if (write_all_at(b->out, (const unsigned char *)bytes + from, length,
                   b->meta_at + from) != 0)
    return write_failed(b, "Write installer file error");
  return 0;
}

// The signature field holds what was signed, then ssh-keygen's signature
// of it, then blanks. Everything else in the file is final by now.
static int sign_installer(build *b, const char *key, int64_t archive_offset) {
  installer_digests digests;
  char text[SIGNED_TEXT_LENGTH + 1];
  char field[META_SIGNATURE_SIZE + 1];
  char *signature = NULL;

  if (digest_child_finish(&b->sha, digests.archive) != 0 ||
      digest_range(b->out, 0, archive_offset, b->signature_at,
                   META_SIGNATURE_SIZE, digests.head, b->installer_name) != 0)
    return -1;
  format_signed_text(&digests, text);
  if (sign_text(key, text, &signature) != 0) {
    // ssh-keygen, asking for a passphrase, got the terminal's signal too.
    stop_if_interrupted(b);
    return -1;
  }
  size_t length = strlen(signature);
  int result = -1;
  signature_armour armour;
  memset(field, ' ', META_SIGNATURE_SIZE);
  memcpy(field, text, SIGNED_TEXT_LENGTH);
  if (SIGNED_TEXT_LENGTH + length <= META_SIGNATURE_SIZE)
    memcpy(field + SIGNED_TEXT_LENGTH, signature, length);
  field[META_SIGNATURE_SIZE] = '\0';
  // What --verify would refuse is never written.
  if (SIGNED_TEXT_LENGTH + length > META_SIGNATURE_SIZE) {
    report(
        "Cannot sign with %s: its signature is longer than an installer "
        "holds",
        key);
  } else if (signature_field_differs(field, text, &armour) != NULL) {
    report(
        "Cannot sign with %s: ssh-keygen wrote a signature of another "
        "form than installers hold",
        key);
  } else {
    result = write_all_at(b->out, (const unsigned char *)field,
                          META_SIGNATURE_SIZE, b->signature_at);
    if (result != 0) write_failed(b, "Write installer file error");
  }
  free(signature);
  return result;
}

static int write_installer(build *b) {
  static const unsigned char placeholder[PACKAGE_HEADER_SIZE] = {0};
  package_header header;
  int64_t stub_end = copy_stub(b);

  if (stub_end >= 0) stub_end = add_section(b, stub_end);
  if (stub_end < 0) return -1;
  if (write_all(b->out, placeholder, sizeof placeholder) != 0) {
    report_errno("Archive size write error");
    return -1;
  }
  if (copy_archive(b, &header) != 0) return -1;
  if (write_header(b, stub_end, &header) != 0) return -1;
  if (fill_section(b) != 0) return -1;
  const char *key = b->request->key != NULL ? b->request->key->file : NULL;
  if (key != NULL && sign_installer(b, key, stub_end + PACKAGE_HEADER_SIZE) != 0)
    return -1;
  if (fchmod(b->out, 0755) != 0) {
    report_errno("Cannot chmod 0755 %s", b->installer_name);
    return -1;
  }
  return 0;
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
    write_failed(&b, "Write to installer error\n");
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
