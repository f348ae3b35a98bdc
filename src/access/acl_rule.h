// SPDX-License-Identifier: MIT
// Who a POSIX ACL lets write, read from the kernel's own form of it.
#ifndef NORVANE_ACCESS_ACL_RULE_H
#define NORVANE_ACCESS_ACL_RULE_H

#include <stddef.h>
#include <sys/types.h>

// The two ACLs a directory may carry: the one that grants access to it,
// and the default one that every file and directory made in it inherits.
enum acl_kind { ACL_ACCESS, ACL_DEFAULT };

// Whether the ACL in |blob| (|length| bytes, as the kernel keeps it in
// system.posix_acl_access or _default) lets a user other than root and the
// running user write: a named user, the "other" entry, or a group, the
// owning one (|group|) or a named one, that |has_others| says has someone
// else in it; a named entry and the owning group only with what the mask
// leaves them. The owner's own entry is judged by whose the file is.
// Returns 1 or 0, or -1 with errno EINVAL when the blob is no ACL, or as
// |has_others| left it when that returned -1 (it cannot tell).
int acl_lets_others_write(const unsigned char *blob, size_t length,
                          gid_t group, int (*has_others)(gid_t));

// The same for the ACL of kind |kind| on the file open as |fd| (a
// descriptor opened with O_PATH too), whose group is |group|. A file
// without one, or on a file system without ACLs, lets nobody else in by
// it. Returns 1 or 0, or -1 when it cannot be read, errno saying why.
int acl_of_lets_others_write(int fd, acl_kind kind, gid_t group,
                             int (*has_others)(gid_t));

#endif
