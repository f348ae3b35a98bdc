// SPDX-License-Identifier: MIT
// A tar header's fields lie at fixed places in its block: names padded
// with NULs, numbers in octal digits or GNU's base-256. A pax header's
// data holds "LENGTH KEY=VALUE\n" records instead.
#include "builder/tar_header.h"

#include <string.h>

#include "text/decimal.h"

int64_t tar_read_number(const unsigned char *field, size_t size) {
  int64_t value = 0;
  size_t i = 0;

  if (field[0] & 0x80) {
    if (field[0] != 0x80) return -1;  // negative, or too large
    for (i = 1; i < size; i++) {
      if (value >> 55) return -1;
      value = (value << 8) | field[i];
    }
    return value;
  }
  // Twelve octal digits at most: no overflow.
  while (i < size && (field[i] == ' ' || field[i] == '\0')) i++;
  if (i == size) return 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; i++)
    value = value * 8 + (field[i] - '0');
  if (i < size && field[i] != ' ' && field[i] != '\0') return -1;
  return value;
}

void tar_header_name(const unsigned char *header, char *name) {
  size_t length = 0;

  if (memcmp(header + TAR_MAGIC_OFFSET, "ustar\0", 6) == 0 &&
      header[TAR_PREFIX_OFFSET] != '\0') {
    length = strnlen((const char *)header + TAR_PREFIX_OFFSET, TAR_PREFIX_SIZE);
    memcpy(name, header + TAR_PREFIX_OFFSET, length);
    name[length++] = '/';
  }
  size_t rest = strnlen((const char *)header + TAR_NAME_OFFSET, TAR_NAME_SIZE);
  memcpy(name + length, header + TAR_NAME_OFFSET, rest);
  name[length + rest] = '\0';
}

uint64_t tar_name_hash(const char *name) {
  char path[TAR_NAME_MAX];
  size_t at = 0;

  for (const char *step = name; *step != '\0';) {
    const char *end = strchrnul(step, '/');
    size_t length = end - step;
    if (length == 2 && step[0] == '.' && step[1] == '.') {
      if (at == 0) return 0;
      while (at > 0 && path[--at] != '/') {
      }
    } else if (length > 1 || (length == 1 && *step != '.')) {
      if (at + length + 1 > sizeof path) return 0;
      if (at > 0) path[at++] = '/';
      memcpy(path + at, step, length);
      at += length;
    }
    step = end + (*end == '/');
  }
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < at; i++)
    hash = (hash ^ (unsigned char)path[i]) * 0x100000001b3ull;
  return hash;
}

const char *tar_pax_record(const char *data, size_t size, const char *key,
                           size_t *length) {
  const char *end = data + size;
  size_t key_length = strlen(key);

  while (data < end) {
    const char *p = data;
    // A length past INT64_MAX stops before a digit, not at the blank.
    int64_t record = read_decimal(&p, end, INT64_MAX);
    if (record <= 0 || record > end - data || p >= end || *p != ' ')
      return NULL;
    const char *start = p + 1;
    const char *stop = data + record - 1;  // the record's newline
    if (stop > start + key_length && memcmp(start, key, key_length) == 0 &&
        (length == NULL || start[key_length] == '=')) {
      if (length == NULL) return start;
      *length = stop - (start + key_length + 1);
      return start + key_length + 1;
    }
    data += record;
  }
  return NULL;
}
