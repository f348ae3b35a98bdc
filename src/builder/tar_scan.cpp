// A tar archive is a sequence of 512-byte headers, each followed by its
// member's data rounded up to whole blocks, and ends with a zero block.
// Long names come in a member of their own just before the one they name:
// GNU's 'L' holds the name, a pax 'x' header holds "LEN path=NAME\n".
#include "builder/tar_scan.h"

#include <stdlib.h>
#include <string.h>

enum {
  NAME_OFFSET = 0,
  NAME_SIZE = 100,
  SIZE_OFFSET = 124,
  SIZE_SIZE = 12,
  CHECKSUM_OFFSET = 148,
  CHECKSUM_SIZE = 8,
  TYPE_OFFSET = 156,
  MAGIC_OFFSET = 257,
  PREFIX_OFFSET = 345,
  PREFIX_SIZE = 155,
};

void tar_scan_start(tar_scan *scan) {
  memset(scan, 0, sizeof *scan);
  scan->next_size = -1;
}

void tar_scan_end(tar_scan *scan) {
  free(scan->extension);
  free(scan->next_name);
  scan->extension = scan->next_name = NULL;
}

int tar_scan_lacks_script(const tar_scan *scan) {
  return scan->members > 0 && !scan->found && !scan->unsure;
}

// An octal field, or GNU's base-256 one for large values. Returns -1 when
// the field is neither.
static int64_t read_number(const unsigned char *field, size_t size) {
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
  while (i < size && (field[i] == ' ' || field[i] == '\0')) i++;
  if (i == size) return 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; i++) {
    if (value >> 60) return -1;
    value = value * 8 + (field[i] - '0');
  }
  if (i < size && field[i] != ' ' && field[i] != '\0') return -1;
  return value;
}

// The stored checksum counts the checksum field itself as blanks; old
// writers summed signed bytes.
static int checksum_matches(const unsigned char *header) {
  int64_t stored = read_number(header + CHECKSUM_OFFSET, CHECKSUM_SIZE);
  int64_t sum = 0, signed_sum = 0;

  for (int i = 0; i < TAR_BLOCK; i++) {
    int in_field = i >= CHECKSUM_OFFSET && i < CHECKSUM_OFFSET + CHECKSUM_SIZE;
    sum += in_field ? ' ' : header[i];
    signed_sum += in_field ? ' ' : (signed char)header[i];
  }
  return stored >= 0 && (stored == sum || stored == signed_sum);
}

static int type_in(char type, const char *types) {
  return type != '\0' && strchr(types, type) != NULL;
}

static int is_zero_block(const unsigned char *block) {
  for (int i = 0; i < TAR_BLOCK; i++)
    if (block[i] != 0) return 0;
  return 1;
}

// "install.sh" once leading "/" and "./" are dropped, as tar drops them.
static int is_top_script(const char *name) {
  for (;;) {
    if (name[0] == '/')
      name++;
    else if (name[0] == '.' && name[1] == '/')
      name += 2;
    else
      break;
  }
  return strcmp(name, "install.sh") == 0;
}

// The name in the header itself: POSIX ustar puts a prefix before it.
static void header_name(const unsigned char *header, char *name) {
  size_t length = 0;

  if (memcmp(header + MAGIC_OFFSET, "ustar\0", 6) == 0 &&
      header[PREFIX_OFFSET] != '\0') {
    length = strnlen((const char *)header + PREFIX_OFFSET, PREFIX_SIZE);
    memcpy(name, header + PREFIX_OFFSET, length);
    name[length++] = '/';
  }
  size_t rest = strnlen((const char *)header + NAME_OFFSET, NAME_SIZE);
  memcpy(name + length, header + NAME_OFFSET, rest);
  name[length + rest] = '\0';
}

static void check_member(tar_scan *scan, char type) {
  char own[PREFIX_SIZE + 1 + NAME_SIZE + 1];
  const char *name = scan->next_name;
  int unsure = scan->next_unsure;

  scan->members++;
  if (name == NULL) {
    header_name(scan->header, own);
    name = own;
  }
  // Files and links can be run as a script; directories and devices not.
  if (type == '\0' || type_in(type, "0172")) {
    if (unsure)
      scan->unsure = 1;
    else if (is_top_script(name))
      scan->found = scan->done = 1;
  }
  free(scan->next_name);
  scan->next_name = NULL;
  scan->next_unsure = 0;
  scan->next_size = -1;
}

// Reads the decimal number at |*at| (before |end|) and moves past it.
// Returns -1 when there are no digits or too many.
static int64_t read_decimal(const char **at, const char *end) {
  const char *p = *at;
  int64_t value = 0;

  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (*p - '0');
  }
  if (p == *at) return -1;
  *at = p;
  return value;
}

// Finds the |key| record in pax header data: "LENGTH KEY=VALUE\n", one
// after another. Returns the value's start and sets |*length|, or null.
static const char *pax_record(const char *data, size_t size, const char *key,
                              size_t *length) {
  const char *end = data + size;
  size_t key_length = strlen(key);

  while (data < end) {
    const char *p = data;
    int64_t record = read_decimal(&p, end);
    if (record <= 0 || record > end - data || p >= end || *p != ' ')
      return NULL;
    const char *start = p + 1;
    const char *stop = data + record - 1;  // the record's newline
    if (stop > start + key_length && memcmp(start, key, key_length) == 0 &&
        start[key_length] == '=') {
      *length = stop - (start + key_length + 1);
      return start + key_length + 1;
    }
    data += record;
  }
  return NULL;
}

static void finish_extension(tar_scan *scan) {
  const char *data = scan->extension;
  const char *value;
  size_t length;

  free(scan->next_name);
  scan->next_name = NULL;
  if (data != NULL && scan->keeping == 'L') {
    scan->next_name = strndup(data, strnlen(data, scan->kept));
  } else if (data != NULL) {
    value = pax_record(data, scan->kept, "path", &length);
    if (value != NULL) scan->next_name = strndup(value, length);
    // A size here stands for the next member's own size field.
    value = pax_record(data, scan->kept, "size", &length);
    if (value != NULL) scan->next_size = read_decimal(&value, value + length);
  }
  // A name that could not be read, or one that may stand in the part of a
  // long pax header that was not kept.
  if (data == NULL || (scan->keeping == 'L' && scan->next_name == NULL) ||
      (scan->next_name == NULL && scan->truncated))
    scan->next_unsure = 1;
  scan->keeping = 0;
}

static void read_header(tar_scan *scan) {
  if (is_zero_block(scan->header)) {
    scan->done = 1;
    return;
  }
  int64_t size = read_number(scan->header + SIZE_OFFSET, SIZE_SIZE);
  if (!checksum_matches(scan->header) || size < 0) {
    // Not a tar at all, or a damaged one that tar will complain about.
    if (scan->members > 0) scan->unsure = 1;
    scan->done = 1;
    return;
  }
  char type = (char)scan->header[TYPE_OFFSET];
  if (type != 'L' && type != 'x' && type != 'K' && type != 'g' &&
      scan->next_size >= 0)
    size = scan->next_size;
  uint64_t data = ((uint64_t)size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
  // These carry no data whatever their size field says.
  if (type_in(type, "123456")) data = 0;
  if (type == 'L' || type == 'x') {
    size_t limit = type == 'L' ? TAR_NAME_MAX : TAR_PAX_MAX;
    scan->keeping = type;
    scan->kept = 0;
    scan->truncated = (uint64_t)size > limit;
    scan->wanted = scan->truncated ? limit : (size_t)size;
    if (scan->extension == NULL) scan->extension = (char *)malloc(TAR_PAX_MAX);
    if (data == 0) finish_extension(scan);
  } else if (type != 'K' && type != 'g') {
    check_member(scan, type);
  }
  scan->skip = data;
}

void tar_scan_feed(tar_scan *scan, const unsigned char *bytes, size_t length) {
  while (length > 0 && !scan->done) {
    if (scan->skip > 0) {
      size_t n = scan->skip < length ? (size_t)scan->skip : length;
      if (scan->keeping && scan->extension != NULL &&
          scan->kept < scan->wanted) {
        size_t keep =
            scan->wanted - scan->kept < n ? scan->wanted - scan->kept : n;
        memcpy(scan->extension + scan->kept, bytes, keep);
        scan->kept += keep;
      }
      bytes += n;
      length -= n;
      scan->skip -= n;
      if (scan->skip == 0 && scan->keeping) finish_extension(scan);
      continue;
    }
    size_t n =
        TAR_BLOCK - scan->have < length ? TAR_BLOCK - scan->have : length;
    memcpy(scan->header + scan->have, bytes, n);
    scan->have += n;
    bytes += n;
    length -= n;
    if (scan->have == TAR_BLOCK) {
      scan->have = 0;
      read_header(scan);
    }
  }
}
