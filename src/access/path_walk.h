// SPDX-License-Identifier: MIT
// Walking a path one name at a time through held descriptors, following
// links by hand, and judging who controls the directories and links on
// the way.
#ifndef NORVANE_ACCESS_PATH_WALK_H
#define NORVANE_ACCESS_PATH_WALK_H

#include <limits.h>

// What a walk judges, and what ends it.
enum walk_rule {
  // To a directory that a run will work in (the target): every directory
  // the walk leaves is judged, and the first that another user controls
  // is kept in |culprit| while the walk goes on. A failure returns -1
  // with errno and blames nothing. Every name on the way must be a
  // directory or a link, and the path as walked stay below PATH_MAX.
  WALK_TO_DIRECTORY,
  // To a file that is read once (a stub): only a directory that holds a
  // link the walk follows, or holds the end, is judged, with each such
  // link and the end itself. The first thing another user controls, or
  // that cannot be judged or walked, ends the walk, in |culprit| (with
  // the reason in |culprit_error|); a name that does not exist, or is no
  // directory where one is needed, ends it with no culprit. The end is
  // opened for reading. A link's text with the path after it, and the
  // path as walked, must stay below 2 * PATH_MAX.
  WALK_TO_FILE,
};

// |culprit_error| of a WALK_TO_FILE walk whose end was replaced between
// its inspection and its opening: no errno, nor one of remove_tree's walk
// errors.
enum { WALK_END_CHANGED = -3 };

// Where a walk stands.
struct path_walk {
  int rule;  // a walk_rule
  // The directory reached; at the end of a WALK_TO_FILE walk, the end
  // opened for reading. -1 before the walk has anywhere to stand.
  int fd;
  char shown[2 * PATH_MAX];  // its path as walked, links resolved
  char culprit[2 * PATH_MAX];  // the first thing on the way that another
                               // user controls or that cannot be judged
  int culprit_error;  // 0, or why |culprit| could not be judged
  char bad_link[2 * PATH_MAX];  // the first link of another user's met
  // With |own_name| set, the first link the walk meets is the target's
  // own last name: another user's is no culprit on the way but the
  // target's own fault, which |reason| then names.
  int own_name;
  const char *reason;
  int links;  // followed so far
};

// Starts a walk by |rule| in the directory open as |fd| (it takes the
// descriptor), whose path is |shown|; with |fd| -1, the walk starts where
// its path does, at / or in the current directory. Returns 0, or -1 when
// |fd| is -1.
int start_walk(path_walk *w, int rule, int fd, const char *shown);

// Starts a WALK_TO_DIRECTORY walk in the current directory, shown by its
// path ("." when it has none). Returns 0, or -1 with errno.
int start_here(path_walk *w);

// Walks |path| from where |w| stands, or from / when it is absolute: ".."
// goes up from where the walk stands (after a link, from where the link
// led), and "//" and "." change nothing. Returns 0, or -1 (see the rules).
int walk_path(path_walk *w, const char *path);

// Keeps |shown| as the walk's culprit, with |error| (0: another user
// controls it; otherwise why it could not be judged), unless it has one.
void blame(path_walk *w, const char *shown, int error);

// The first directory that another user controls on the way from / to the
// current directory, in |culprit| (PATH_MAX bytes; empty when none), and
// in |error| why it could not be judged, if so. When that directory's path
// cannot be walked, or no longer leads to it, the path is to blame.
void judge_current_dir(char *culprit, int *error);

#endif
