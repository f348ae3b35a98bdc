// Depth-first removal, as fast as rm -rf: fts reports each directory after
// its contents and links as links, so nothing outside the tree is touched,
// and it learns from the directory itself which entries are files, without
// a stat for each of them.
#include "install/remove_tree.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int remove_entry(const FTSENT *entry) {
  int result;

  switch (entry->fts_info) {
    case FTS_F:
    case FTS_NSOK:
    case FTS_SL:
    case FTS_SLNONE:
    case FTS_DEFAULT:
      result = unlink(entry->fts_accpath);
      break;
    case FTS_DP:
      result = rmdir(entry->fts_accpath);
      break;
    case FTS_DNR:
      fprintf(stderr, "Error: Directory `%s' is not readable\n",
              entry->fts_path);
      return -1;
    case FTS_NS:
      fprintf(stderr, "Error: Cannot stat `%s'\n", entry->fts_path);
      return -1;
    default:
      fprintf(stderr, "Error: Something went wrong deleting `%s'\n",
              entry->fts_path);
      return -1;
  }
  if (result != 0)
    fprintf(stderr, "Cannot remove `%s': %s\n", entry->fts_path,
            strerror(errno));
  return result;
}

int remove_directory(const char *path) {
  char *roots[] = {(char *)path, NULL};
  FTS *walk = fts_open(roots, FTS_PHYSICAL | FTS_NOSTAT, NULL);
  FTSENT *entry;
  int result = walk == NULL ? -1 : 0;

  while (result == 0 && (entry = fts_read(walk)) != NULL) {
    if (entry->fts_info == FTS_D) continue;  // its contents come first
    // A top that is not there has no entry of its own to blame.
    if (entry->fts_level == FTS_ROOTLEVEL && entry->fts_info == FTS_NS)
      result = -1;
    else
      result = remove_entry(entry);
  }
  if (walk != NULL && fts_close(walk) != 0) result = -1;
  if (result != 0)
    fprintf(stderr, "Directory `%s' has not been removed\n", path);
  return result;
}
