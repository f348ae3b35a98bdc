// SPDX-License-Identifier: MIT
#include "signing/installer_digest.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tomcrypt.h>
#include <unistd.h>

#include "package/package_format.h"
#include "text/report.h"

// Computes the two SHA-512 digests an installer's signature covers and lays them out as the text
// to be signed. digest_installer splits the file at the archive's offset and runs digest_range
// over each half, zeroing the signature field in the first only. Reads are positioned, so the
// descriptor's own offset neither matters nor moves. format_signed_text then needs both digests
// filled in.
int digest_range(int fd, int64_t start, int64_t end, int64_t blank_offset,
                 size_t blank_size, unsigned char digest[SHA512_SIZE],
                 const char *name) {
  unsigned char *buffer = (unsigned char *)malloc(COPY_BLOCK);
  int64_t at = start, blank_end = blank_offset + (int64_t)blank_size;
  hash_state md;
  // Stays 1 when the range is empty, so the check after the loop takes no read for success.
  ssize_t n = 1;

  if (buffer == NULL) {
    report_error(ENOMEM, "Cannot read %s", name);
    return -1;
  }
  sha512_init(&md);
  while (end < 0 || at < end) {
    size_t want = COPY_BLOCK;
    if (end >= 0 && end - at < (int64_t)want) want = end - at;
    n = pread(fd, buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The part of this block that overlaps the blanked field.
    int64_t from = blank_offset > at ? blank_offset : at;
    int64_t to = blank_end < at + n ? blank_end : at + n;
    // A block of 50 bytes at 100 with a field from 120 to 160 zeroes buffer bytes 20 to 49; the
    // next block, at 150, zeroes its first 10.
    if (from < to) memset(buffer + (from - at), 0, to - from);
    sha512_process(&md, buffer, n);
    at += n;
  }
  free(buffer);
  // End of file is an error only when the caller named an end.
  if (n < 0 || (n == 0 && end >= 0)) {
    report("Cannot read %s: %s", name,
           n < 0 ? strerror(errno) : "it is shorter than its header says");
    return -1;
  }
  sha512_done(&md, digest);
  return 0;
}

int digest_installer(int fd, int64_t archive_offset, int64_t blank_offset,
                     size_t blank_size, installer_digests *digests,
                     const char *name) {
  if (digest_range(fd, 0, archive_offset, blank_offset, blank_size,
                   digests->head, name) != 0)
    return -1;
  return digest_range(fd, archive_offset, -1, 0, 0, digests->archive, name);
}

// Writes two lowercase digits a byte and no NUL, returning the place just after them.
static char *put_hex(char *at, const unsigned char *bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < length; i++) {
    *at++ = digits[bytes[i] >> 4];
    *at++ = digits[bytes[i] & 15];
  }
  return at;
}

void format_signed_text(const installer_digests *digests,
                        char text[SIGNED_TEXT_LENGTH + 1]) {
  char *at = text;
  // Both counts leave out the literal's NUL: 32 is 20 + 12, and 16 is the newline and 15 more.
  at = (char *)memcpy(at, "norvane-installer-1\nhead-sha512 ", 32) + 32;
  at = put_hex(at, digests->head, SHA512_SIZE);
  at = (char *)memcpy(at, "\narchive-sha512 ", 16) + 16;
  at = put_hex(at, digests->archive, SHA512_SIZE);
  *at++ = '\n';
  *at = '\0';
}
