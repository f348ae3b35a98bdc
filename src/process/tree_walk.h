// SPDX-License-Identifier: MIT
// Walking a tree of directories from a descriptor: for removing an
// extracted tree, and for counting what a directory build will pack.
#ifndef NORVANE_PROCESS_TREE_WALK_H
#define NORVANE_PROCESS_TREE_WALK_H

#include <stddef.h>

enum {
  TREE_SKIP = -2,
  // Why a walk cannot go on, besides the system's errors: the way back up
  // through ".." no longer leads where the walk came down; a listing that
  // cannot be taken up again where it stopped.
  WALK_MOVED = -1,
  WALK_LOST = -2,
};

// What a walk of a tree does on its way.
struct tree_visit {
  // An entry other than a directory, |name| in the directory open as
  // |dirfd|, whose path is |path|, of the type its listing says (the
  // kernel's DT_ codes). Returns 0 to go on, -1 to stop.
  int (*entry)(void *context, int dirfd, const char *path, const char *name,
               unsigned char type);
  // A directory: returns it opened for listing, to be walked, TREE_SKIP to
  // pass it by, or -1 to stop (having said why).
  int (*enter)(void *context, int dirfd, const char *path, const char *name);
  // A directory walked to its end, |name| in |dirfd| again. Returns 0 to go
  // on, -1 to stop.
  int (*leave)(void *context, int dirfd, const char *path, const char *name);
  // The walk cannot go on: |name| in |path| cannot be examined, or, when
  // |name| is null, the directory |path| cannot be listed or held, for
  // |error| (an errno value, WALK_MOVED or WALK_LOST). Says so.
  void (*cannot)(void *context, const char *path, const char *name,
                 int error);
  void *context;
  int removes;  // every entry met is gone once visited
};

// Walks everything below the directory open as |top| (for listing), shown
// as |path|, depth first and without following links, whatever its depth
// and whatever the descriptor limit leaves free: it holds only as many
// directories open as it finds room for, keeping a margin for the visits,
// and comes back up through "..", which must lead back where the walk came
// down. Returns 0, or -1 when a visit stopped it or after the cannot visit
// said why it could not go on.
int walk_tree(int top, const char *path, const tree_visit *visit);

// Why a walk could not go on, in words, into |text|: the system's text for
// |error|, with the limit named when it is the descriptors that ran out.
void describe_walk_error(int error, char *text, size_t size);

#endif
