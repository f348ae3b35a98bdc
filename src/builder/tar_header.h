// SPDX-License-Identifier: MIT
// Reading the fields of one tar header block, and the records of a pax
// header's data, for the scan that follows an archive's members.
#ifndef NORVANE_BUILDER_TAR_HEADER_H
#define NORVANE_BUILDER_TAR_HEADER_H

#include <stddef.h>
#include <stdint.h>

enum {
  TAR_NAME_OFFSET = 0,
  TAR_NAME_SIZE = 100,
  TAR_MODE_OFFSET = 100,
  TAR_MODE_SIZE = 8,
  TAR_SIZE_OFFSET = 124,
  TAR_SIZE_SIZE = 12,
  TAR_CHECKSUM_OFFSET = 148,
  TAR_CHECKSUM_SIZE = 8,
  TAR_TYPE_OFFSET = 156,
  TAR_LINK_OFFSET = 157,
  TAR_LINK_SIZE = 100,
  TAR_MAGIC_OFFSET = 257,
  TAR_PREFIX_OFFSET = 345,
  TAR_PREFIX_SIZE = 155,
  // What tar_header_name writes at most, its NUL included.
  TAR_HEADER_NAME_ROOM = TAR_PREFIX_SIZE + 1 + TAR_NAME_SIZE + 1,
  // Longer names cannot be install.sh; longer pax headers are not read.
  TAR_NAME_MAX = 4096,
  TAR_PAX_MAX = 1 << 16,
};

// The number in an octal field of |size| bytes, or in GNU's base-256 one
// for large values. Returns -1 when the field is neither.
int64_t tar_read_number(const unsigned char *field, size_t size);

// Writes the name given in |header| itself, with the ustar prefix before
// it, into |name|, which holds TAR_HEADER_NAME_ROOM bytes.
void tar_header_name(const unsigned char *header, char *name);

// A member's name, or a link's target read from the top, as it lies in the
// tree tar makes: "." and empty steps dropped, ".." going back one.
// Returns its FNV-1a hash, or 0 for a path that leaves the tree or is too
// long to name anything.
uint64_t tar_name_hash(const char *name);

// Finds the |key| record in pax header data: "LENGTH KEY=VALUE\n", one
// after another. Returns the value's start and sets |*length|, or null.
// Without |length|, finds the first record whose key starts with |key|.
const char *tar_pax_record(const char *data, size_t size, const char *key,
                           size_t *length);

#endif
