// SPDX-License-Identifier: MIT
// What a signature on an installer covers: two SHA-512 digests, one of
// everything before the archive (the stub with its section and the
// package header) and one of the archive, so that the builder can digest
// the archive on another core while it writes it, before the header that
// comes first is known.
#ifndef NORVANE_SIGNING_INSTALLER_DIGEST_H
#define NORVANE_SIGNING_INSTALLER_DIGEST_H

#include <stddef.h>
#include <stdint.h>

enum {
  SHA512_SIZE = 64,
  // "norvane-installer-1\n" and "head-sha512 HEX\n", then
  // "archive-sha512 HEX\n".
  SIGNED_HEAD_LENGTH = 20 + 12 + 2 * SHA512_SIZE + 1,
  SIGNED_TEXT_LENGTH = SIGNED_HEAD_LENGTH + 15 + 2 * SHA512_SIZE + 1,
};

struct installer_digests {
  unsigned char head[SHA512_SIZE];
  unsigned char archive[SHA512_SIZE];
};

// The bytes of |fd| from |start| to |end| (-1: to end of file) digested,
// the |blank_size| bytes at |blank_offset| read as zeros: the signature
// field, which cannot hold what is signed. Returns 0, or -1 after printing
// "Cannot read NAME: REASON" with |name|.
int digest_range(int fd, int64_t start, int64_t end, int64_t blank_offset,
                 size_t blank_size, unsigned char digest[SHA512_SIZE],
                 const char *name);

// Both digests of the installer open as |fd|, whose archive starts at
// |archive_offset|. Returns 0 or -1 as digest_range does.
int digest_installer(int fd, int64_t archive_offset, int64_t blank_offset,
                     size_t blank_size, installer_digests *digests,
                     const char *name);

// The text that ssh-keygen signs, SIGNED_TEXT_LENGTH bytes and a NUL.
void format_signed_text(const installer_digests *digests,
                        char text[SIGNED_TEXT_LENGTH + 1]);

#endif
