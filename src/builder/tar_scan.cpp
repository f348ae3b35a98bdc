// SPDX-License-Identifier: MIT
// A tar archive is a sequence of 512-byte headers, each followed by its
// member's data rounded up to whole blocks, and ends with a zero block.
// Long names come in a member of their own just before the one they name:
// GNU's 'L' holds the name, a pax 'x' header holds "LEN path=NAME\n".
#include "builder/tar_scan.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "builder/tar_header.h"
#include "text/decimal.h"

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
  int64_t stored =
      tar_read_number(header + TAR_CHECKSUM_OFFSET, TAR_CHECKSUM_SIZE);
  int64_t sum = byte_sum(header) + ' ' * TAR_CHECKSUM_SIZE;
  int64_t high = 0;  // bytes of 128 and more, which count negative if signed

  for (int i = TAR_CHECKSUM_OFFSET; i < TAR_CHECKSUM_OFFSET + TAR_CHECKSUM_SIZE;
       i++)
    sum -= header[i];
  if (stored == sum) return 1;
  for (int i = 0; i < TAR_BLOCK; i++)
    if (header[i] >= 128 && (i < TAR_CHECKSUM_OFFSET ||
                             i >= TAR_CHECKSUM_OFFSET + TAR_CHECKSUM_SIZE))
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
  scan->regular[scan->regulars++] = tar_name_hash(name);
}

// An install.sh at the top: the last one is what tar leaves.
static void note_script(tar_scan *scan, const unsigned char *header,
                        char type) {
  char field[TAR_LINK_SIZE + 1];
  const char *target = scan->next_link;

  scan->found = 1;
  scan->script_link = type == '2';
  scan->script_odd = !may_run(type);
  if (target == NULL) {
    memcpy(field, header + TAR_LINK_OFFSET, TAR_LINK_SIZE);
    field[TAR_LINK_SIZE] = '\0';
    target = field;
  }
  scan->script_target = target[0] == '/' ? 0 : tar_name_hash(target);
}

// Records the member, by |name|, as one that opens the tree to others; a
// name that cannot be kept leaves the answer unknown, never "no".
static void record_open(tar_scan *scan, const char *name) {
  scan->open_dir = strdup(name);
  if (scan->open_dir == NULL) scan->open_unknown = 1;
}

// A directory that the archive opens to other users: a tar that applies
// its mode to the target itself (its "./") hands the target over. A sticky
// bit is no excuse inside the tree: others could still make the names tar
// is about to use. A mode that cannot be read may be anything.
static void check_directory(tar_scan *scan, const unsigned char *header,
                            const char *name) {
  int64_t mode = tar_read_number(header + TAR_MODE_OFFSET, TAR_MODE_SIZE);

  if (mode < 0)
    scan->open_unknown = 1;
  else if (mode & 022)
    record_open(scan, name);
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
    name = (const char *)header + TAR_NAME_OFFSET;
    length = strnlen(name, TAR_NAME_SIZE);
  }
  return (type == '0' || type == '\0') && length > 0 && name[length - 1] == '/';
}

static void check_member(tar_scan *scan, const unsigned char *header,
                         char type) {
  char own[TAR_HEADER_NAME_ROOM];
  const char *name = scan->next_name;

  scan->members++;
  if (name == NULL) {
    tar_header_name(header, own);
    name = own;
  }
  // bsdtar, as root, restores ACLs, which the mode does not show; a long
  // pax header may hold them in what was not kept.
  if (scan->open_dir == NULL && scan->next_acl) record_open(scan, name);
  if (scan->next_acl_unsure) scan->open_unknown = 1;
  if (scan->open_dir == NULL && is_directory(scan, header, type))
    check_directory(scan, header, name);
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

// ACLs as star and bsdtar write them, and as extended attributes.
static int pax_has_acl(const char *data, size_t size) {
  static const char *const KEYS[] = {"SCHILY.acl.",
                                     "SCHILY.xattr.system.posix_acl_",
                                     "LIBARCHIVE.xattr.system.posix_acl_"};
  for (const char *key : KEYS)
    if (tar_pax_record(data, size, key, NULL) != NULL) return 1;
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
    value = tar_pax_record(data, scan->kept, "path", &length);
    if (value != NULL) scan->next_name = strndup(value, length);
    value = tar_pax_record(data, scan->kept, "linkpath", &length);
    if (value != NULL) {
      free(scan->next_link);
      scan->next_link = strndup(value, length);
    }
    // A size here stands for the next member's own size field.
    value = tar_pax_record(data, scan->kept, "size", &length);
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
  if (scan->ustar && memcmp(header + TAR_MAGIC_OFFSET, "ustar", 5) == 0)
    return 1;
  if (!checksum_matches(header)) return 0;
  if (scan->members == 0 && memcmp(header + TAR_MAGIC_OFFSET, "ustar", 5) == 0)
    scan->ustar = 1;
  return 1;
}

static void read_header(tar_scan *scan, const unsigned char *header) {
  int64_t size = tar_read_number(header + TAR_SIZE_OFFSET, TAR_SIZE_SIZE);
  int valid = size >= 0 && is_header(scan, header);
  if (scan->first == 0) scan->first = valid || is_zero_block(header) ? 1 : -1;
  if (!valid) {
    // A zero block ends the archive; anything else is not a tar at all, or
    // a damaged one that tar will complain about.
    if (scan->members > 0 && !is_zero_block(header)) scan->unsure = 1;
    scan->done = 1;
    return;
  }
  char type = (char)header[TAR_TYPE_OFFSET];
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
