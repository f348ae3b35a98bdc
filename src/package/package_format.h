// The installer file layout behind the ELF image: a 24-byte header holding
// the archive's size and MD5 digest, then the archive itself.
#ifndef NORVANE_PACKAGE_PACKAGE_FORMAT_H
#define NORVANE_PACKAGE_PACKAGE_FORMAT_H

#include <stdint.h>
#include <stdio.h>

enum {
  COPY_CHUNK = 4096,
  DIGEST_SIZE = 16,
  PACKAGE_HEADER_SIZE = 24,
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

// Reads the header stored at |stub_end|. Returns 0, or -1 after printing
// which field was cut short.
int read_package_header(FILE *stream, int64_t stub_end, package_header *header);

// Digests |stream| from its position to end of file. Returns 0, or -1 after
// printing a read error.
int stream_md5(FILE *stream, unsigned char digest[DIGEST_SIZE]);

// Returns 0 when the bytes from |archive_offset| to end of file digest to
// |expected|; non-zero otherwise (-1 when they cannot be sought or read).
int verify_archive(FILE *stream, int64_t archive_offset,
                   const unsigned char expected[DIGEST_SIZE]);

#endif
