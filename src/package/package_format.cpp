// SPDX-License-Identifier: MIT
// Reading the package header and digesting the archive.
#include "package/package_format.h"

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "package/elf_extent.h"
#include "text/report.h"

// compression_of searches these rows by their bytes, compression_name by their compression value.
struct magic {
  int compression;
  unsigned char bytes[COMPRESSION_MAGIC_MAX];
  // Kept apart from the bytes because the xz magic ends in a zero byte, which a string length
  // would drop.
  size_t length;
  const char *name;
};

// No two rows share a first byte, so at most one can match and their order does not matter.
static const magic MAGICS[] = {
    {COMPRESS_GZIP, {0x1f, 0x8b}, 2, "gzip"},
    {COMPRESS_BZIP2, {'B', 'Z', 'h'}, 3, "bzip2"},
    {COMPRESS_XZ, {0xfd, '7', 'z', 'X', 'Z', 0x00}, 6, "xz"},
    {COMPRESS_ZSTD, {0x28, 0xb5, 0x2f, 0xfd}, 4, "zstd"},
};

int compression_of(const unsigned char *bytes, size_t length) {
  // The length is checked first, so memcmp never reads past the bytes given: a lone 0x1f is too
  // short for gzip's two.
  for (const magic &m : MAGICS)
    if (length >= m.length && memcmp(bytes, m.bytes, m.length) == 0)
      return m.compression;
  return COMPRESS_NONE;
}

int archive_compression(int fd, int64_t offset) {
  unsigned char magic[COMPRESSION_MAGIC_MAX];
  ssize_t length = pread(fd, magic, sizeof magic, offset);
  // A failed read counts as no bytes, and so gives COMPRESS_NONE just as an unknown or empty
  // archive does.
  return compression_of(magic, length < 0 ? 0 : length);
}

const char *compression_name(int compression) {
  for (const magic &m : MAGICS)
    if (m.compression == compression) return m.name;
  return NULL;
}

// Rounded up without adding first, which would wrap near 2^64.
uint64_t size_in_kb(uint64_t n) { return n / 1024 + (n % 1024 != 0); }

void encode_package_header(const package_header *header,
                           unsigned char out[PACKAGE_HEADER_SIZE]) {
  // Lowest byte first whatever the host's order: a size of 0x1234 is stored as 0x34, 0x12 and six
  // zeros.
  for (int i = 0; i < 8; i++) out[i] = (header->archive_size >> (8 * i)) & 0xff;
  memcpy(out + 8, header->archive_digest, DIGEST_SIZE);
}

int read_package_header(int fd, int64_t stub_end, package_header *header) {
  unsigned char size[8];

  // The loop below ORs the size in byte by byte, so it has to start from zero.
  memset(header, 0, sizeof *header);
  if (read_at(fd, size, sizeof size, stub_end) != (ssize_t)sizeof size) {
    report("Archive size read error");
    return -1;
  }
  for (int i = 0; i < 8; i++)
    header->archive_size |= (uint64_t)size[i] << (8 * i);
  if (read_at(fd, header->archive_digest, DIGEST_SIZE,
              stub_end + sizeof size) != DIGEST_SIZE) {
    report("Archive checksum read error");
    return -1;
  }
  return 0;
}

int stream_md5(int fd, int64_t offset, unsigned char digest[DIGEST_SIZE],
               const progress_callback *progress) {
  unsigned char *buffer = (unsigned char *)malloc(COPY_BLOCK);
  hash_state md;
  uint64_t done = 0;
  ssize_t n;

  if (buffer == NULL) {
    report_errno("Read file error");
    return -1;
  }
  md5_init(&md);
  // pread is given its offset, so a short read is simply followed on from |done|, and the
  // descriptor's own position stays put.
  while ((n = pread(fd, buffer, COPY_BLOCK, offset + done)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      report("Read file error");
      free(buffer);
      return -1;
    }
    md5_process(&md, buffer, n);
    done += n;
    if (progress != NULL && progress->show(progress->context, done) != 0) {
      free(buffer);
      return -1;
    }
  }
  // Reached only at end of file; on each return of -1 the digest is left unwritten.
  md5_done(&md, digest);
  free(buffer);
  return 0;
}

int verify_archive(int fd, int64_t archive_offset,
                   const unsigned char expected[DIGEST_SIZE],
                   const progress_callback *progress) {
  unsigned char digest[DIGEST_SIZE];

  if (stream_md5(fd, archive_offset, digest, progress) != 0) return -1;
  return memcmp(expected, digest, DIGEST_SIZE);
}

void report_wrong_length(uint64_t length, uint64_t archive_size) {
  // Each branch takes the smaller from the larger, as an unsigned difference would wrap: 900 bytes
  // against 1000 are 100 shorter.
  if (length < archive_size)
    report("The installer is %" PRIu64
           " bytes shorter than its package: an incomplete copy?",
           archive_size - length);
  else if (length > archive_size)
    report("The installer is %" PRIu64 " bytes longer than its package",
           length - archive_size);
}
