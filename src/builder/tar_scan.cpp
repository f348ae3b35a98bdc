// SPDX-License-Identifier: MIT
// A tar archive is a sequence of 512-byte headers, each followed by its
// member's data rounded up to whole blocks, and ends with a zero block.
// Long names come in a member of their own just before the one they name:
// GNU's 'L' holds the name, a pax 'x' header holds "LEN path=NAME\n".
#include "builder/tar_scan.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "text/decimal.h"

enum {
  NAME_OFFSET = 0,
  NAME_SIZE = 100,
  MODE_OFFSET = 100,
  MODE_SIZE = 8,
  SIZE_OFFSET = 124,
  SIZE_SIZE = 12,
  CHECKSUM_OFFSET = 148,
  CHECKSUM_SIZE = 8,
  TYPE_OFFSET = 156,
  LINK_OFFSET = 157,
  LINK_SIZE = 100,
  MAGIC_OFFSET = 257,
  PREFIX_OFFSET = 345,
  PREFIX_SIZE = 155,
  // Longer names cannot be install.sh; longer pax headers are not read.
  TAR_NAME_MAX = 4096,
  TAR_PAX_MAX = 1 << 16,
};

void tar_scan_start(tar_scan *scan) {
  memset(scan, 0, sizeof *scan);
  scan->next_size = -1;
}

void tar_scan_end(tar_scan *scan) {
  free(scan->extension);
  free(scan->next_name);
  free(scan->next_link);
  free(scan->open_dir);
  free(scan->regular);
  scan->extension = scan->next_name = scan->next_link = scan->open_dir = NULL;
  scan->regular = NULL;
}

const char *tar_scan_open_directory(const tar_scan *scan) {
  return scan->open_dir;
}

int tar_scan_open_unknown(const tar_scan *scan) {
  return scan->open_dir == NULL && scan->open_unknown;
}

int tar_scan_not_tar(const tar_scan *scan) {
  return scan->first < 0 || (scan->first == 0 && scan->have > 0);
}

int tar_scan_empty(const tar_scan *scan) {
  return scan->members == 0 &&
         (scan->first == 1 || (scan->first == 0 && scan->have == 0));
}

int tar_scan_lacks_script(const tar_scan *scan) {
  return scan->members > 0 && !scan->found && !scan->unsure;
}

int tar_scan_odd_script(const tar_scan *scan) {
  if (!scan->found || scan->unsure) return 0;
  if (!scan->script_link) return scan->script_odd;
  if (scan->script_target == 0) return 1;
  for (size_t i = 0; i < scan->regulars; i++)
    if (scan->regular[i] == scan->script_target) return 0;
  return !scan->regular_lost;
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
  // Twelve octal digits at most: no overflow.
  while (i < size && (field[i] == ' ' || field[i] == '\0')) i++;
  if (i == size) return 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; i++)
    value = value * 8 + (field[i] - '0');
  if (i < size && field[i] != ' ' && field[i] != '\0') return -1;
  return value;
}

// The sum of a header's bytes, eight at a time, as headers go by while the
// builder reads. Each 16-bit lane of |lanes| collects at most 128 bytes,
// so none overflows.
static uint32_t byte_sum(const unsigned char *header) {
  const uint64_t LOW = 0x00ff00ff00ff00ffULL;
  uint64_t lanes = 0, word;

  for (int i = 0; i < TAR_BLOCK; i += 8) {
    memcpy(&word, header + i, 8);
    lanes += (word & LOW) + ((word >> 8) & LOW);
  }
  return (lanes & 0xffff) + ((lanes >> 16) & 0xffff) +
         ((lanes >> 32) & 0xffff) + (lanes >> 48);
}

// The stored checksum counts the checksum field itself as blanks; old
// writers summed signed bytes.
static int checksum_matches(const unsigned char *header) {
  int64_t stored = read_number(header + CHECKSUM_OFFSET, CHECKSUM_SIZE);
  int64_t sum = byte_sum(header) + ' ' * CHECKSUM_SIZE;
  int64_t high = 0;  // bytes of 128 and more, which count negative if signed

  for (int i = CHECKSUM_OFFSET; i < CHECKSUM_OFFSET + CHECKSUM_SIZE; i++)
    sum -= header[i];
  if (stored == sum) return 1;
  for (int i = 0; i < TAR_BLOCK; i++)
    if (header[i] >= 128 &&
        (i < CHECKSUM_OFFSET || i >= CHECKSUM_OFFSET + CHECKSUM_SIZE))
      high++;
  return stored >= 0 && stored == sum - 256 * high;
}

// Files and hard links, which name one, are read by a shell as they are.
static int is_regular(char type) {
  return type == '0' || type == '\0' || type == '1' || type == '7';
}

// Files and links can be run as a script; directories and devices not.
static int may_run(char type) { return is_regular(type) || type == '2'; }

// Links, devices, directories and FIFOs carry no data, whatever their size
// field says.
static int has_no_data(char type) { return type >= '1' && type <= '6'; }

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

// A member's name, or a link's target read from the top, as it lies in the
// tree tar makes: "." and empty steps dropped, ".." going back one.
// Returns its FNV-1a hash, or 0 for a path that leaves the tree or is too
// long to name anything.
static uint64_t name_hash(const char *name) {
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

// Remembers a regular member, which a link named install.sh may lead to
// whether it comes before the link or after it.
static void add_regular(tar_scan *scan, const char *name) {
  if (scan->regulars == scan->regular_room) {
    size_t room = scan->regular_room * 2 + 64;
    uint64_t *grown = (uint64_t *)realloc(scan->regular, room * sizeof *grown);
    if (grown == NULL) {
      scan->regular_lost = 1;
      return;
    }
    scan->regular = grown;
    scan->regular_room = room;
  }
  scan->regular[scan->regulars++] = name_hash(name);
}

// An install.sh at the top: the last one is what tar leaves.
static void note_script(tar_scan *scan, const unsigned char *header,
                        char type) {
  char field[LINK_SIZE + 1];
  const char *target = scan->next_link;

  scan->found = 1;
  scan->script_link = type == '2';
  scan->script_odd = !may_run(type);
  if (target == NULL) {
    memcpy(field, header + LINK_OFFSET, LINK_SIZE);
    field[LINK_SIZE] = '\0';
    target = field;
  }
  scan->script_target = target[0] == '/' ? 0 : name_hash(target);
}

// Records the member as one that opens the tree to others; one whose name
// cannot be kept leaves the answer unknown, never "no".
static void record_open(tar_scan *scan, const unsigned char *header) {
  char own[PREFIX_SIZE + 1 + NAME_SIZE + 1];

  if (scan->next_name == NULL) header_name(header, own);
  scan->open_dir = strdup(scan->next_name != NULL ? scan->next_name : own);
  if (scan->open_dir == NULL) scan->open_unknown = 1;
}

// A directory that the archive opens to other users: a tar that applies
// its mode to the target itself (its "./") hands the target over. A sticky
// bit is no excuse inside the tree: others could still make the names tar
// is about to use. A mode that cannot be read may be anything.
static void check_directory(tar_scan *scan, const unsigned char *header) {
  int64_t mode = read_number(header + MODE_OFFSET, MODE_SIZE);

  if (mode < 0)
    scan->open_unknown = 1;
  else if (mode & 022)
    record_open(scan, header);
}

// tar makes a directory of a member of type 5, of GNU's dumped directory
// (D), and of an old (V7) file entry whose name, a long one if it has one,
// ends in "/".
static int is_directory(const tar_scan *scan, const unsigned char *header,
                        char type) {
  const char *name = scan->next_name;
  size_t length = name != NULL ? strlen(name) : 0;
  if (type == '5' || type == 'D') return 1;
  if (name == NULL) {
    name = (const char *)header + NAME_OFFSET;
    length = strnlen(name, NAME_SIZE);
  }
  return (type == '0' || type == '\0') && length > 0 && name[length - 1] == '/';
}

static void check_member(tar_scan *scan, const unsigned char *header,
                         char type) {
  char own[PREFIX_SIZE + 1 + NAME_SIZE + 1];
  const char *name = scan->next_name;

  scan->members++;
  // bsdtar, as root, restores ACLs, which the mode does not show; a long
  // pax header may hold them in what was not kept.
  if (scan->open_dir == NULL && scan->next_acl) record_open(scan, header);
  if (scan->next_acl_unsure) scan->open_unknown = 1;
  if (scan->open_dir == NULL && is_directory(scan, header, type))
    check_directory(scan, header);
  if (name == NULL) {
    header_name(header, own);
    name = own;
  }
  if (scan->next_unsure) {
    if (may_run(type) && !scan->found) scan->unsure = 1;
  } else {
    if (is_regular(type)) add_regular(scan, name);
    if (is_top_script(name)) note_script(scan, header, type);
  }
  scan->done = !scan->whole && scan->found && scan->open_dir != NULL;
  free(scan->next_name);
  free(scan->next_link);
  scan->next_name = scan->next_link = NULL;
  scan->next_unsure = 0;
  scan->next_acl = scan->next_acl_unsure = 0;
  scan->next_size = -1;
}

// Finds the |key| record in pax header data: "LENGTH KEY=VALUE\n", one
// after another. Returns the value's start and sets |*length|, or null.
// Without |length|, finds the first record whose key starts with |key|.
static const char *pax_record(const char *data, size_t size, const char *key,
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

// ACLs as star and bsdtar write them, and as extended attributes.
static int pax_has_acl(const char *data, size_t size) {
  static const char *const KEYS[] = {"SCHILY.acl.",
                                     "SCHILY.xattr.system.posix_acl_",
                                     "LIBARCHIVE.xattr.system.posix_acl_"};
  for (const char *key : KEYS)
    if (pax_record(data, size, key, NULL) != NULL) return 1;
  return 0;
}

static void finish_extension(tar_scan *scan) {
  const char *data = scan->extension;
  const char *value;
  size_t length;

  if (scan->keeping == 'K') {
    free(scan->next_link);
    scan->next_link =
        data != NULL ? strndup(data, strnlen(data, scan->kept)) : NULL;
    scan->keeping = 0;
    return;
  }
  free(scan->next_name);
  scan->next_name = NULL;
  if (data != NULL && scan->keeping == 'L') {
    scan->next_name = strndup(data, strnlen(data, scan->kept));
  } else if (data != NULL) {
    value = pax_record(data, scan->kept, "path", &length);
    if (value != NULL) scan->next_name = strndup(value, length);
    value = pax_record(data, scan->kept, "linkpath", &length);
    if (value != NULL) {
      free(scan->next_link);
      scan->next_link = strndup(value, length);
    }
    // A size here stands for the next member's own size field.
    value = pax_record(data, scan->kept, "size", &length);
    if (value != NULL) {
      const char *end = value + length;
      // The top eight values of int64_t are refused, as readers always
      // have; what follows the digits is not looked at.
      int64_t size = read_decimal(&value, end, INT64_MAX - 8);
      int past = value < end && *value >= '0' && *value <= '9';
      scan->next_size = past ? -1 : size;
    }
    if (pax_has_acl(data, scan->kept)) scan->next_acl = 1;
    if (scan->truncated) scan->next_acl_unsure = 1;
  }
  if (data == NULL && scan->keeping == 'x') scan->next_acl_unsure = 1;
  // A name that could not be read or was longer than what is kept, or one
  // that may stand in the part of a long pax header that was not kept.
  if (data == NULL ||
      (scan->keeping == 'L' && (scan->next_name == NULL || scan->truncated)) ||
      (scan->next_name == NULL && scan->truncated))
    scan->next_unsure = 1;
  scan->keeping = 0;
}

// Every header is checked for what it is: by its checksum, or, once the
// first one has shown a ustar archive, by the magic that such headers
// carry, which costs less while 20,000 headers go by.
static int is_header(tar_scan *scan, const unsigned char *header) {
  if (scan->ustar && memcmp(header + MAGIC_OFFSET, "ustar", 5) == 0) return 1;
  if (!checksum_matches(header)) return 0;
  if (scan->members == 0 && memcmp(header + MAGIC_OFFSET, "ustar", 5) == 0)
    scan->ustar = 1;
  return 1;
}

static void read_header(tar_scan *scan, const unsigned char *header) {
  int64_t size = read_number(header + SIZE_OFFSET, SIZE_SIZE);
  int valid = size >= 0 && is_header(scan, header);
  if (scan->first == 0) scan->first = valid || is_zero_block(header) ? 1 : -1;
  if (!valid) {
    // A zero block ends the archive; anything else is not a tar at all, or
    // a damaged one that tar will complain about.
    if (scan->members > 0 && !is_zero_block(header)) scan->unsure = 1;
    scan->done = 1;
    return;
  }
  char type = (char)header[TYPE_OFFSET];
  if (type != 'L' && type != 'x' && type != 'K' && type != 'g' &&
      scan->next_size >= 0)
    size = scan->next_size;
  uint64_t data = ((uint64_t)size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
  if (has_no_data(type)) data = 0;
  if (type == 'L' || type == 'K' || type == 'x') {
    size_t limit = type == 'x' ? TAR_PAX_MAX : TAR_NAME_MAX;
    scan->keeping = type;
    scan->kept = 0;
    scan->truncated = (uint64_t)size > limit;
    scan->wanted = scan->truncated ? limit : (size_t)size;
    if (scan->extension == NULL) scan->extension = (char *)malloc(TAR_PAX_MAX);
    if (data == 0) finish_extension(scan);
  } else if (type != 'g') {
    check_member(scan, header, type);
    if (data > 0) scan->unpacked += size;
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
    // A header that lies whole in |bytes| is read where it is.
    if (scan->have == 0 && length >= TAR_BLOCK) {
      read_header(scan, bytes);
      bytes += TAR_BLOCK;
      length -= TAR_BLOCK;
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
      read_header(scan, scan->header);
    }
  }
}
