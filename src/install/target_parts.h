// SPDX-License-Identifier: MIT
// What the files of the target directory (target_dir.cpp, make_target.cpp,
// existing_target.cpp) share among themselves; nothing outside them uses
// it.
#ifndef NORVANE_INSTALL_TARGET_PARTS_H
#define NORVANE_INSTALL_TARGET_PARTS_H

#include <sys/stat.h>

#include "install/target_dir.h"

// Removes the empty directory |name| from |dirfd| while it is still the one
// open as |held|. Returns 0, or -1.
int remove_if_held(int dirfd, const char *name, int held);

// Opens the directory |name| in |dirfd| to be held: for reading when it
// can, which a lock needs; otherwise through O_PATH, which needs search
// permission only, as chdir does, and cannot be locked.
int open_held(int dirfd, const char *name);

// Say why the target cannot be entered (errno), or is refused, close |fd|
// unless it is -1, and return -1.
int cannot_enter(const target_dir *target, int fd);
int refuse(const target_dir *target, const char *reason, int fd);

// An existing directory: the walk goes on from the parent into the last
// component, and nothing on the way from / may be another user's, nor
// anything inside it. Leaves the directory open as |*fd|, which |*entered|
// describes; returns 0, or -1 after printing why.
int open_existing(target_dir *target, int *fd, struct stat *entered);

#endif
