// SPDX-License-Identifier: MIT
// POSIX ACLs decoded here from the bytes of their extended attribute: the
// stub carries no libacl, and the format is small and fixed. Mode bits
// alone would show "drwxrwxr-x root:root" for a directory that an ACL
// opens to another user.
#include "access/acl_rule.h"

#include <endian.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

// The kernel's posix_acl_xattr_header and _entry: a little-endian 32-bit
// version, then entries of a 16-bit tag, 16-bit permissions and a 32-bit
// id.
enum {
  ACL_VERSION = 2,
  ACL_HEADER = 4,
  ACL_ENTRY = 8,
  TAG_USER_OBJ = 0x01,
  TAG_USER = 0x02,
  TAG_GROUP_OBJ = 0x04,
  TAG_GROUP = 0x08,
  TAG_MASK = 0x10,
  TAG_OTHER = 0x20,
  PERM_WRITE = 0x02,
  // 511 entries: more than anyone sets by hand; a larger ACL is refused
  // (ERANGE), not skipped.
  ACL_LARGEST = 4096,
};

// Entry |at|'s field at |offset| of |bytes| bytes, little endian.
static uint32_t field(const unsigned char *at, int offset, int bytes) {
  uint32_t value = 0;
  memcpy(&value, at + offset, bytes);
  value = le32toh(value);
  return bytes == 2 ? (uint16_t)value : value;
}

int acl_lets_others_write(const unsigned char *blob, size_t length,
                          gid_t group, int (*has_others)(gid_t)) {
  unsigned mask = PERM_WRITE;
  int masks = 0, other = 0, masked = 0;

  if (length < ACL_HEADER || (length - ACL_HEADER) % ACL_ENTRY != 0 ||
      field(blob, 0, 4) != ACL_VERSION) {
    errno = EINVAL;
    return -1;
  }
  // The mask bounds the entries before it as well as those after it.
  for (size_t at = ACL_HEADER; at < length; at += ACL_ENTRY) {
    unsigned tag = field(blob + at, 0, 2);
    int write = field(blob + at, 2, 2) & PERM_WRITE;
    uint32_t id = field(blob + at, 4, 4);
    if (tag == TAG_USER)
      masked |= write && id != 0 && id != geteuid();
    else if (tag == TAG_GROUP_OBJ || tag == TAG_GROUP) {
      int others = write ? has_others(tag == TAG_GROUP ? (gid_t)id : group) : 0;
      if (others < 0) return -1;
      masked |= others;
    }
    else if (tag == TAG_OTHER)
      other |= write;
    else if (tag == TAG_MASK && masks++ == 0)
      mask = write;
    else if (tag != TAG_USER_OBJ) {
      errno = EINVAL;
      return -1;
    }
  }
  return other || (masked && mask);
}

int acl_of_lets_others_write(int fd, acl_kind kind, gid_t group,
                             int (*has_others)(gid_t)) {
  unsigned char blob[ACL_LARGEST];
  char proc[32];
  const char *name = kind == ACL_ACCESS ? "system.posix_acl_access"
                                        : "system.posix_acl_default";

  ssize_t length = fgetxattr(fd, name, blob, sizeof blob);
  // An O_PATH descriptor has no attributes of its own to read; its entry
  // in /proc leads to the very inode.
  if (length < 0 && errno == EBADF) {
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    length = getxattr(proc, name, blob, sizeof blob);
  }
  if (length < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
  return acl_lets_others_write(blob, length, group, has_others);
}
