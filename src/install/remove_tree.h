// Removing the extraction directory.
#ifndef NORVANE_INSTALL_REMOVE_TREE_H
#define NORVANE_INSTALL_REMOVE_TREE_H

#include <ftw.h>
#include <sys/stat.h>

// Removes |path| and everything below it, never following links. Returns 0
// when all is gone, otherwise non-zero after naming the entry that stopped it.
int remove_directory(const char *path);

// The walk's callback: removes one entry. Returns 0 to go on, -1 to stop.
int remove_entry(const char *path, const struct stat *status, int type,
                 struct FTW *position);

#endif
