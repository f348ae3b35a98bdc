// Removing the extraction directory.
#ifndef NORVANE_INSTALL_REMOVE_TREE_H
#define NORVANE_INSTALL_REMOVE_TREE_H

#include <fts.h>

// Removes |path| and everything below it, never following links. Returns 0
// when all is gone, otherwise non-zero after naming the entry that stopped it.
int remove_directory(const char *path);

// Removes one entry that the walk reports after its contents. Returns 0 to
// go on, -1 to stop after printing why.
int remove_entry(const FTSENT *entry);

#endif
