// SPDX-License-Identifier: MIT
// A path is only as safe as every directory and link on the way: whoever
// controls one of them can point the rest anywhere. So a path is walked a
// name at a time through descriptors, following links here rather than in
// the kernel, so that what is judged is what is entered or opened. The
// target directory and the stub search walk the same way; what they judge,
// and what ends a walk, differ (walk_rule).
#include "access/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/ownership.h"

// Links followed before a name counts as a loop, as the kernel counts.
enum { LINKS_MAX = 40 };

void blame(path_walk *w, const char *shown, int error) {
  if (w->culprit[0] != '\0') return;
  snprintf(w->culprit, sizeof w->culprit, "%s", shown);
  w->culprit_error = error;
}

// Whether a culprit ends the walk.
static int stopped(const path_walk *w) {
  return w->rule == WALK_TO_FILE && w->culprit[0] != '\0';
}

// The walk cannot go on at |shown| (null: nothing to blame) for |error|.
// Returns -1.
static int fail(path_walk *w, const char *shown, int error) {
  if (w->rule == WALK_TO_FILE && shown != NULL) blame(w, shown, error);
  errno = error;
  return -1;
}

static void move_to(path_walk *w, int fd, const char *shown) {
  if (w->fd >= 0) close(w->fd);
  w->fd = fd;
  if (shown != w->shown) strcpy(w->shown, shown);  // a path as walked: it fits
}

// The directory the walk stands in, as messages name it.
static const char *here(const path_walk *w) {
  return w->shown[0] != '\0' ? w->shown : ".";
}

// Judges the directory the walk stands in. Returns 0, or -1 when the walk
// ends there.
static int judge_here(path_walk *w) {
  struct stat st;

  if (fstat(w->fd, &st) != 0) return fail(w, here(w), errno);
  int judged = others_control(w->fd, &st, 0);
  if (judged != 0) blame(w, here(w), judged < 0 ? errno : 0);
  return stopped(w) ? -1 : 0;
}

// Closes |fd| and returns |result|, errno kept.
static int drop(int fd, int result) {
  int error = errno;
  close(fd);
  errno = error;
  return result;
}

// Stands the walk in |dir|, "/" or ".", opened anew. Returns 0, or -1.
static int enter(path_walk *w, const char *dir) {
  int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(w, dir, errno);
  move_to(w, fd, dir[0] == '/' ? dir : w->shown);
  return 0;
}

// Goes up to the parent, |seen| being the path as walked with "/.." added.
// Nothing walked is a link, so a directory's parent is its path's own; a
// relative path that has nothing left to drop goes up by ".." itself, and
// "." (a start whose path is unknown) stays.
static int go_up(path_walk *w, const char *seen) {
  int fd = openat(w->fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(w, seen, errno);
  move_to(w, fd, w->shown);
  char *shown = w->shown, *slash = strrchr(shown, '/');
  const char *tail = slash != NULL ? slash + 1 : shown;
  if (shown[0] == '\0' || strcmp(tail, "..") == 0)
    strcpy(shown, seen);
  else if (slash != NULL)
    slash[slash == shown ? 1 : 0] = '\0';
  else if (strcmp(shown, ".") != 0)
    shown[0] = '\0';
  return 0;
}

// A file walk that ends at a directory opens that, as it is. Returns 0,
// or -1.
static int open_here(path_walk *w) {
  int fd = openat(w->fd, ".", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(w, here(w), errno);
  move_to(w, fd, w->shown);
  return 0;
}

// The end of a WALK_TO_FILE walk, |name| in the directory the walk stands
// in, which |st| describes as it was found: opened for reading, it must be
// the same, and nobody else's. Returns 1, or -1.
static int open_end(path_walk *w, const char *name, const struct stat *st,
                    const char *seen) {
  struct stat opened;
  int judged = 0, error = 0;

  int fd = openat(w->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &opened) != 0)
    error = errno;
  else if (opened.st_dev != st->st_dev || opened.st_ino != st->st_ino)
    error = WALK_END_CHANGED;
  else if ((judged = others_control(fd, &opened, 0)) < 0)
    error = errno;
  if (error == 0 && judged == 0) {
    move_to(w, fd, seen);
    return 1;
  }
  if (fd >= 0) close(fd);
  blame(w, seen, error);
  return -1;
}

// Reads the link open as |fd|, |seen|, which |st| describes, into |text|
// (PATH_MAX bytes), once it is judged. Returns the text's length, or -1.
static ssize_t read_link(path_walk *w, int fd, const struct stat *st,
                         const char *seen, char *text) {
  int own = w->own_name;
  w->own_name = 0;
  if (!trusted_owner(st->st_uid)) {
    if (own) {
      w->reason = "a symbolic link owned by another user";
    } else {
      blame(w, seen, 0);
      if (w->bad_link[0] == '\0') strcpy(w->bad_link, seen);
      if (stopped(w)) return -1;
    }
  }
  if (++w->links > LINKS_MAX) return fail(w, seen, ELOOP);
  // The link's own descriptor is read, so the text is the judged link's.
  ssize_t length = readlinkat(fd, "", text, PATH_MAX);
  if (length < 0) return fail(w, seen, errno);
  if (length == PATH_MAX) return fail(w, seen, ENAMETOOLONG);
  return length;
}

// Goes on along the link's |text| (|length| bytes), |seen|, and then
// |*next|, the rest of the path |*path|: both become that. Returns 0, or
// -1.
static int follow(path_walk *w, const char *text, size_t length,
                  const char *seen, char **path, char **next) {
  size_t size = length + strlen(*next) + 2;
  if (w->rule == WALK_TO_FILE && size > 2 * PATH_MAX)
    return fail(w, seen, ENAMETOOLONG);
  char *joined = (char *)malloc(size);
  if (joined == NULL) return fail(w, seen, ENOMEM);
  snprintf(joined, size, "%.*s/%s", (int)length, text, *next);
  free(*path);
  *path = *next = joined;
  return text[0] == '/' ? enter(w, "/") : 0;
}

// Steps from the directory the walk stands in into |name|, |seen|, which
// |last| says ends the path; a link replaces |*path| and |*next| (the
// path and where the walk is in it). Returns 0 to go on, 1 at the end of
// a file walk, or -1.
static int step(path_walk *w, const char *name, const char *seen, int last,
                char **path, char **next) {
  struct stat st;
  char text[PATH_MAX];

  int fd = openat(w->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  // A name that is not there ends a file walk with nothing to blame.
  if (fd < 0)
    return fail(w, errno == ENOENT || errno == ENOTDIR ? NULL : seen, errno);
  if (fstat(fd, &st) != 0) return drop(fd, fail(w, seen, errno));
  int file = w->rule == WALK_TO_FILE, end = file && last;
  if (S_ISDIR(st.st_mode) && !end) {
    move_to(w, fd, seen);
    return 0;
  }
  if (!S_ISLNK(st.st_mode) && !end) return drop(fd, fail(w, NULL, ENOTDIR));
  if (file && judge_here(w) != 0) return drop(fd, -1);
  if (!S_ISLNK(st.st_mode)) return drop(fd, open_end(w, name, &st, seen));
  ssize_t length = read_link(w, fd, &st, seen, text);
  drop(fd, 0);
  return length < 0 ? -1 : follow(w, text, length, seen, path, next);
}

int walk_path(path_walk *w, const char *path) {
  int file = w->rule == WALK_TO_FILE;
  char seen[2 * PATH_MAX], name[NAME_MAX + 1];

  char *copy = strdup(path), *next = copy;
  if (copy == NULL) return fail(w, path, ENOMEM);
  int result = path[0] == '/' ? enter(w, "/") : w->fd < 0 ? enter(w, ".") : 0;
  while (result == 0) {
    while (*next == '/') next++;
    size_t length = strcspn(next, "/");
    if (length == 0) {
      if (file) result = open_here(w);
      break;
    }
    int dot = length == 1 && next[0] == '.';
    int up = length == 2 && next[0] == '.' && next[1] == '.';
    const char *at = next;
    next += length;
    int last = next[strspn(next, "/")] == '\0';
    if (!file && dot) continue;
    if (!file && (result = judge_here(w)) != 0) break;
    size_t used = strlen(w->shown);
    int wrote = snprintf(seen, sizeof seen, "%s%s%.*s", w->shown,
                         used == 0 || w->shown[used - 1] == '/' ? "" : "/",
                         (int)length, at);
    // A directory walk goes up by descriptor, whatever the length of its
    // path as walked.
    if ((file || !up) &&
        (length > NAME_MAX || wrote >= (file ? 2 * PATH_MAX : PATH_MAX))) {
      result = fail(w, seen, ENAMETOOLONG);
    } else if (up) {
      result = go_up(w, seen);
    } else if (!dot) {
      memcpy(name, at, length);
      name[length] = '\0';
      result = step(w, name, seen, last, &copy, &next);
    }
  }
  int error = errno;
  free(copy);
  errno = error;
  return result > 0 ? 0 : result;
}

int start_walk(path_walk *w, int rule, int fd, const char *shown) {
  w->rule = rule;
  w->fd = fd;
  w->culprit[0] = '\0';
  w->culprit_error = 0;
  w->bad_link[0] = '\0';
  w->own_name = 0;
  w->reason = NULL;
  w->links = 0;
  snprintf(w->shown, sizeof w->shown, "%s", shown);
  return fd < 0 ? -1 : 0;
}

int start_here(path_walk *w) {
  char shown[PATH_MAX];
  if (getcwd(shown, sizeof shown) == NULL) strcpy(shown, ".");
  return start_walk(w, WALK_TO_DIRECTORY,
                    open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), shown);
}

void judge_current_dir(char *culprit, int *error) {
  path_walk w;
  struct stat reached, here;
  char start[PATH_MAX];

  int walked = start_here(&w) == 0;
  strcpy(start, w.shown);  // getcwd's, or "."
  walked = walked && start[0] == '/' && walk_path(&w, start) == 0 &&
           fstat(w.fd, &reached) == 0 && stat(".", &here) == 0 &&
           reached.st_dev == here.st_dev && reached.st_ino == here.st_ino;
  if (!walked) blame(&w, start, 0);
  if (w.fd >= 0) close(w.fd);
  strcpy(culprit, w.culprit);
  *error = w.culprit_error;
}
