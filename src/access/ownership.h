// SPDX-License-Identifier: MIT
// Who, other than root and the running user, can change a file or a
// directory.
#ifndef NORVANE_ACCESS_OWNERSHIP_H
#define NORVANE_ACCESS_OWNERSHIP_H

#include <sys/stat.h>
#include <sys/types.h>

// Whether |owner| is root or the running user.
int trusted_owner(uid_t owner);

// Whether someone other than root and the running user may act as group
// |gid|: a member, or a user whose primary group it is, as |group_file| and
// |passwd_file| (/etc/group, /etc/passwd) say. Nobody can tell who may act
// as a group that is not listed, or through a member that is not, or where
// the files name other sources of users ("+", "-" entries): those count as
// someone else. Returns 1 or 0, or -1 with errno when a file cannot be
// read.
int group_has_others(gid_t gid, const char *group_file,
                     const char *passwd_file);

// Whether a user other than root and the running user can change the file
// or directory open as |fd| (any kind of descriptor), which |st|
// describes: it is theirs, or its mode or its ACLs let them write, or let
// a group that has someone else in it (group_has_others) write. A sticky
// directory on the way to something, like /tmp, lets them add names only,
// which counts as no control; a directory |inside| an existing target (the
// target itself included) counts as theirs also when it is sticky, since
// they may still make the names the package will use, and when its
// default ACL would let them into every directory made there. Returns 1 or
// 0, or -1 when its ACLs or the files that name the group's members cannot
// be read.
int others_control(int fd, const struct stat *st, int inside);

#endif
