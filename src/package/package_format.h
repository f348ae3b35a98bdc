// SPDX-License-Identifier: MIT
// The installer file layout behind the ELF image: a 24-byte header holding
// the archive's size and MD5 digest, then the archive itself.
#ifndef NORVANE_PACKAGE_PACKAGE_FORMAT_H
#define NORVANE_PACKAGE_PACKAGE_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum {
  // Reads of this size keep each block in the cache between the read and
  // its digest (and, in the builder, its write).
  COPY_BLOCK = 1 << 17,
  DIGEST_SIZE = 16,
  PACKAGE_HEADER_SIZE = 24,
};

// How an archive is compressed, as its first bytes tell.
enum {
  COMPRESS_NONE = 0,
  COMPRESS_GZIP = 1,
  COMPRESS_BZIP2 = 2,
  COMPRESS_XZ = 3,
  COMPRESS_ZSTD = 4,
  COMPRESSIONS = 5,
  COMPRESSION_MAGIC_MAX = 6,
};

// The compression of an archive that starts with the |length| bytes at
// |bytes|: COMPRESS_NONE when they name none.
int compression_of(const unsigned char *bytes, size_t length);

// The compression of the archive at |offset| of the file open as |fd|.
int archive_compression(int fd, int64_t offset);

// The program that makes and reads a compression: "gzip", ... (null for
// COMPRESS_NONE).
const char *compression_name(int compression);

// Told now and then how many bytes of a long read are done; a non-zero
// answer stops the read.
struct progress_callback {
  int (*show)(void *context, uint64_t done);
  void *context;
};

struct package_header {
  uint64_t archive_size;
  unsigned char archive_digest[DIGEST_SIZE];
};

// Bytes rounded up to whole kilobytes.
uint64_t size_in_kb(uint64_t n);

// Encodes |header| into the 24 bytes stored in the file.
void encode_package_header(const package_header *header,
                           unsigned char out[PACKAGE_HEADER_SIZE]);

// Reads the header stored at |stub_end| of the file open as |fd|. Returns 0, or -1 after printing
// which field was cut short.
int read_package_header(int fd, int64_t stub_end, package_header *header);

// Says how the |length| bytes after the header differ from the
// |archive_size| it gives: nearly always a download cut short, or a file
// something was added to. Nothing when they agree.
void report_wrong_length(uint64_t length, uint64_t archive_size);

// Digests the file open as |fd| from |offset| to its end, telling
// |progress| (may be null) how far it got. Returns 0, or -1 after printing
// a read error, or -1 in silence when |progress| asked it to stop.
int stream_md5(int fd, int64_t offset, unsigned char digest[DIGEST_SIZE],
               const progress_callback *progress);

// Returns 0 when the bytes of |fd| from |archive_offset| to end of file
// digest to |expected|; non-zero otherwise (-1 when they cannot be read).
int verify_archive(int fd, int64_t archive_offset,
                   const unsigned char expected[DIGEST_SIZE],
                   const progress_callback *progress);

#endif
