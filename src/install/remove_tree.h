// SPDX-License-Identifier: MIT
// Removing the extraction directory.
#ifndef NORVANE_INSTALL_REMOVE_TREE_H
#define NORVANE_INSTALL_REMOVE_TREE_H

#include <sys/types.h>

#include "process/tree_walk.h"

// Removes everything in the directory open as |fd| (any kind of
// descriptor), never following links and never leaving the file system
// mount it is on: a mount point inside the tree (a bind mount included) is
// reported as busy, not descended into. Then removes the directory itself,
// as |name| in the directory open as |parent|, if that name still leads to
// it; otherwise says that it was moved and leaves it. Directories of the
// running user's that the user cannot read, enter or change get those
// rights first. |path| names the directory in messages. Returns 0 when all
// is gone, otherwise -1 after naming what stopped it.
int remove_held_directory(int parent, const char *name, int fd,
                          const char *path);

// fchmod, for descriptors opened with O_PATH too.
int chmod_held(int fd, mode_t mode);

#endif
