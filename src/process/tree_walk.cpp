// SPDX-License-Identifier: MIT
// Each directory is read in large blocks straight from the kernel, whose
// entries say which are directories, so the visits need no stat of their
// own. Every step is taken relative to the directory that holds it,
// opened without following links, so no path is looked up again. The walk
// keeps no recursion, and only as many descriptors as the limit leaves
// free, so a tree of any depth is walked under any limit the run can live
// with.
#include "process/tree_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "process/kernel_dirent.h"

// A walk holds at most HELD_LEVELS directories open, fewer when the limit
// leaves less free: DESCRIPTOR_MARGIN stay free for what the visits open
// meanwhile (a directory about to be entered, /etc/group, the way up), and
// below MIN_HELD the walk does not start.
enum {
  LISTING_BLOCK = 32768,
  HELD_LEVELS = 64,
  DESCRIPTOR_MARGIN = 8,
  MIN_HELD = 2,
};

// One directory of the walk's way down from the top.
struct level {
  int fd;              // open for listing; -1 once too far above to hold
  dev_t device;        // to know it again on the way back up
  ino_t inode;
  off_t resume;        // where its listing goes on
  int seek;            // its listing must be taken up again at |resume|
  size_t path_length;  // its path's length in the walk's path
};

struct walk {
  const tree_visit *visit;
  level *levels;
  size_t depth, room;
  size_t open_from;  // levels below it are open, those above closed
  size_t held;       // how many may be open at once
  char *path;  // the lowest directory's path
  size_t path_room;
  char *block;  // one listing block, shared by every level
};

// Appends "/|name|" to the walk's path.
static int extend_path(walk *w, const char *name) {
  size_t length = strlen(w->path), more = strlen(name) + 2;
  if (length + more > w->path_room) {
    size_t room = (length + more) * 2;
    char *path = (char *)realloc(w->path, room);
    if (path == NULL) return -1;
    w->path = path;
    w->path_room = room;
  }
  w->path[length] = '/';
  strcpy(w->path + length + 1, name);
  return 0;
}

// Goes down into the directory open as |fd|, whose path the walk's path
// is. Only the lowest directories stay open; those above are found again
// through "..".
static int push_level(walk *w, int fd) {
  struct stat held;

  if (fstat(fd, &held) != 0) return -1;
  if (w->depth == w->room) {
    size_t room = w->room == 0 ? (size_t)HELD_LEVELS : w->room * 2;
    level *levels = (level *)realloc(w->levels, room * sizeof *levels);
    if (levels == NULL) return -1;
    w->levels = levels;
    w->room = room;
  }
  level *l = &w->levels[w->depth++];
  l->fd = fd;
  l->device = held.st_dev;
  l->inode = held.st_ino;
  l->resume = 0;
  l->seek = 0;
  l->path_length = strlen(w->path);
  for (; w->depth - w->open_from > w->held; w->open_from++) {
    close(w->levels[w->open_from].fd);
    w->levels[w->open_from].fd = -1;
  }
  return 0;
}

// Comes back up from the lowest directory, which its parent then leaves.
// The way up must lead where the walk came down: a directory renamed
// meanwhile cannot take the walk out of the tree.
static int pop_level(walk *w) {
  level *low = &w->levels[w->depth - 1];
  level *up = &w->levels[w->depth - 2];
  struct stat found;

  if (up->fd < 0) {
    up->fd = openat(low->fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up->fd < 0) {
      w->visit->cannot(w->visit->context, w->path, NULL, errno);
      return -1;
    }
    w->open_from = w->depth - 2;
    if (fstat(up->fd, &found) != 0 || found.st_dev != up->device ||
        found.st_ino != up->inode) {
      w->visit->cannot(w->visit->context, w->path, NULL, WALK_MOVED);
      return -1;
    }
  }
  close(low->fd);
  w->depth--;
  // Some file systems (tmpfs before Linux 6.6) count a listing's offsets
  // in entries: once a walk has removed what came before, the offset of
  // an entry no longer leads back to it. What a removal leaves of a
  // directory is listed again from its start instead.
  up->seek = 1;
  if (w->visit->removes) {
    up->resume = 0;
  } else if (up->resume <= 0) {
    // A listing that cannot be taken up again would go round for ever.
    w->visit->cannot(w->visit->context, w->path, NULL, WALK_LOST);
    return -1;
  }
  w->path[up->path_length] = '\0';
  const char *name = w->path + up->path_length + 1;
  return w->visit->leave(w->visit->context, up->fd, w->path, name);
}

// Visits the entries of one block of the lowest directory's listing, until
// it goes down into a directory. Returns 0 when it went down or the
// block is done, -1 to stop.
static int visit_block(walk *w, long length) {
  level *l = &w->levels[w->depth - 1];

  for (long at = 0; at < length;) {
    unsigned short record;
    int64_t next;
    const char *name = w->block + at + DIRENT_NAME;
    unsigned char type = (unsigned char)w->block[at + DIRENT_TYPE];
    memcpy(&record, w->block + at + DIRENT_RECLEN, sizeof record);
    memcpy(&next, w->block + at + DIRENT_OFFSET, sizeof next);
    at += record;
    l->resume = (off_t)next;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (type == DIRENT_TYPE_UNKNOWN) {
      struct stat entry;
      if (fstatat(l->fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        w->visit->cannot(w->visit->context, w->path, name, errno);
        return -1;
      }
      if (S_ISDIR(entry.st_mode)) type = DIRENT_TYPE_DIR;
    }
    if (type != DIRENT_TYPE_DIR) {
      if (w->visit->entry(w->visit->context, l->fd, w->path, name, type) != 0)
        return -1;
      continue;
    }
    int fd = w->visit->enter(w->visit->context, l->fd, w->path, name);
    if (fd == TREE_SKIP) continue;
    if (fd < 0) return -1;
    if (extend_path(w, name) != 0 || push_level(w, fd) != 0) {
      w->visit->cannot(w->visit->context, w->path, NULL, errno);
      close(fd);
      return -1;
    }
    return 0;
  }
  return 0;
}

// How many descriptors are free, counted up to |most| by taking them;
// errno says what stopped the count short.
static size_t free_descriptors(int any, size_t most) {
  int taken[HELD_LEVELS + DESCRIPTOR_MARGIN];
  size_t count = 0;

  while (count < most && (taken[count] = fcntl(any, F_DUPFD_CLOEXEC, 0)) >= 0)
    count++;
  int error = errno;
  for (size_t i = 0; i < count; i++) close(taken[i]);
  errno = error;
  return count;
}

void describe_walk_error(int error, char *text, size_t size) {
  struct rlimit limit;

  if (error == WALK_MOVED)
    snprintf(text, size, "it was moved out of the tree");
  else if (error == WALK_LOST)
    snprintf(text, size, "its listing cannot be taken up again");
  else if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &limit) == 0)
    snprintf(text, size, "%s (RLIMIT_NOFILE is %llu)", strerror(error),
             (unsigned long long)limit.rlim_cur);
  else
    snprintf(text, size, "%s", strerror(error));
}

int walk_tree(int top, const char *path, const tree_visit *visit) {
  walk w;
  int result = 0;

  memset(&w, 0, sizeof w);
  w.visit = visit;
  w.path_room = strlen(path) + 256;
  w.path = (char *)malloc(w.path_room);
  w.block = (char *)malloc(LISTING_BLOCK);
  size_t spare = free_descriptors(top, HELD_LEVELS + DESCRIPTOR_MARGIN);
  w.held = spare > DESCRIPTOR_MARGIN ? spare - DESCRIPTOR_MARGIN : 0;
  int fd = w.held >= MIN_HELD ? fcntl(top, F_DUPFD_CLOEXEC, 0) : -1;
  if (w.path != NULL) strcpy(w.path, path);
  if (w.path == NULL || w.block == NULL) errno = ENOMEM;
  if (w.path == NULL || w.block == NULL || fd < 0 || push_level(&w, fd) != 0) {
    visit->cannot(visit->context, path, NULL, errno);
    if (fd >= 0 && w.depth == 0) close(fd);
    result = -1;
  }
  while (result == 0 && w.depth > 0) {
    level *l = &w.levels[w.depth - 1];
    long length = -1;
    if (!l->seek || lseek(l->fd, l->resume, SEEK_SET) >= 0)
      length = syscall(SYS_getdents64, l->fd, w.block, LISTING_BLOCK);
    l->seek = 0;
    if (length < 0) {
      visit->cannot(visit->context, w.path, NULL, errno);
      result = -1;
    } else if (length > 0) {
      result = visit_block(&w, length);
    } else if (w.depth == 1) {
      break;  // the top is the caller's
    } else {
      result = pop_level(&w);
    }
  }
  for (size_t i = 0; i < w.depth; i++)
    if (w.levels[i].fd >= 0) close(w.levels[i].fd);
  free(w.levels);
  free(w.path);
  free(w.block);
  return result;
}
