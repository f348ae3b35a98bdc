// SPDX-License-Identifier: MIT
// The bytes of a new installer, in the order of the file: the stub, its
// .norvane section, room for the package header, the archive as it comes
// through, then the header, the section's sizes and the signature filled
// in place once what they describe is written.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "builder/build_state.h"
#include "builder/package_source.h"
#include "builder/tar_scan.h"
#include "cli/progress.h"
#include "package/meta_section.h"
#include "package/package_format.h"
#include "signing/digest_child.h"
#include "signing/installer_digest.h"
#include "signing/ssh_keygen.h"
#include "signing/verify_installer.h"
#include "text/report.h"

// Writes all of |bytes| at |at|, or where the file stands when |at| is
// negative. Returns 0, or -1 with errno: what the write that fell short
// would have said is what the next one says.
static int write_all_at(int fd, const unsigned char *bytes, size_t length,
                        off_t at) {
  while (length > 0) {
    ssize_t n =
        at < 0 ? write(fd, bytes, length) : pwrite(fd, bytes, length, at);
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

int write_failed(build *b, const char *words) {
  if (b->write_failed) return -1;
  int error = errno;
  report("%s", words);
  report_error(error, "Cannot write %s", b->installer_name);
  b->write_failed = 1;
  return -1;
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

int take_archive(void *context, const unsigned char *bytes, size_t length) {
  build *b = (build *)context;

  md5_process(&b->md, bytes, length);
  if (b->sha.pid > 0 && digest_child_feed(&b->sha, bytes, length) != 0)
    return -1;
  if (write_all(b->out, bytes, length) != 0)
    return write_failed(b, "Write to installer error");
  b->size += length;
  return 0;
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

int write_installer(build *b) {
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
  if (key != NULL &&
      sign_installer(b, key, stub_end + PACKAGE_HEADER_SIZE) != 0)
    return -1;
  if (fchmod(b->out, 0755) != 0) {
    report_errno("Cannot chmod 0755 %s", b->installer_name);
    return -1;
  }
  return 0;
}
