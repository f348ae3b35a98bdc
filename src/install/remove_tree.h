// Removing the extraction directory.
#ifndef NORVANE_INSTALL_REMOVE_TREE_H
#define NORVANE_INSTALL_REMOVE_TREE_H

// Removes |path| and everything below it, never following links and never
// leaving the file system mount that |path| is on: a mount point inside the
// tree (a bind mount included) is reported as busy, not descended into.
// Returns 0 when all is gone, otherwise -1 after naming the entry that
// stopped it.
int remove_directory(const char *path);

#endif
