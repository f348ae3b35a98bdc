// SPDX-License-Identifier: MIT
// An existing target directory is trusted only as a whole: reached along a
// path that nobody but root and the running user controls, and holding no
// directory or link of anyone else's, since whoever controls one of them
// could take what the package puts there wherever they like.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/ownership.h"
#include "access/path_walk.h"
#include "install/remove_tree.h"
#include "install/target_parts.h"
#include "process/kernel_dirent.h"
#include "text/report.h"

// What cannot be judged is refused: the check fails closed.
static int cannot_inspect(const char *target_path, const char *path,
                          const char *name, int error) {
  char why[128];

  describe_walk_error(error, why, sizeof why);
  report("Unsafe target directory %s: cannot inspect %s%s%s: %s", target_path,
         path, name != NULL ? "/" : "", name ? name : "", why);
  return -1;
}

// Inside an existing target, another user's directory or link would take
// what the package puts there wherever they like. The first one found is
// named, and ends the walk.
static int blame_inside(void *target_path, const char *path, const char *name) {
  report("Unsafe target directory %s: %s/%s is controlled by another user",
         (const char *)target_path, path, name);
  return -1;
}

static int check_entry(void *context, int dirfd, const char *path,
                       const char *name, unsigned char type) {
  struct stat entry;

  if (type != DIRENT_TYPE_LINK && type != DIRENT_TYPE_UNKNOWN) return 0;
  if (fstatat(dirfd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return cannot_inspect((const char *)context, path, name, errno);
  if (!S_ISLNK(entry.st_mode) || trusted_owner(entry.st_uid)) return 0;
  return blame_inside(context, path, name);
}

// Judged once opened, so that what is judged is what the walk enters.
static int check_directory(void *context, int dirfd, const char *path,
                           const char *name) {
  struct stat entry;

  if (fstatat(dirfd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return cannot_inspect((const char *)context, path, name, errno);
  if (!trusted_owner(entry.st_uid)) return blame_inside(context, path, name);
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &entry) != 0) {
    cannot_inspect((const char *)context, path, name, errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  int judged = others_control(fd, &entry, 1);
  if (judged == 0) return fd;
  if (judged > 0)
    blame_inside(context, path, name);
  else
    cannot_inspect((const char *)context, path, name, errno);
  close(fd);
  return -1;
}

static int leave_directory(void *, int, const char *, const char *) {
  return 0;
}

static void cannot_check(void *context, const char *path, const char *name,
                         int error) {
  cannot_inspect((const char *)context, path, name, error);
}

// Returns 0 when nothing below the directory open as |fd| is another
// user's, or -1 after printing the first thing that is (or why the walk
// could not go on).
static int check_inside(const target_dir *target, int fd) {
  tree_visit visit = {check_entry, check_directory, leave_directory,
                      cannot_check, (void *)target->path, 0};
  int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  if (listing < 0) return cannot_inspect(target->path, target->path, NULL, errno);
  int result = walk_tree(listing, target->path, &visit);
  close(listing);
  return result;
}

int open_existing(target_dir *target, int *fd, struct stat *entered) {
  path_walk w;
  char culprit[PATH_MAX] = "";
  int error = 0;

  if (target->path[0] != '/') judge_current_dir(culprit, &error);
  int walking = start_walk(&w, WALK_TO_DIRECTORY,
                           fcntl(target->parent, F_DUPFD_CLOEXEC, 0),
                           target->where) == 0;
  if (target->culprit != NULL)
    blame(&w, target->culprit, target->culprit_error);
  w.own_name = 1;
  if (!walking || walk_path(&w, target->name) != 0)
    return cannot_enter(target, w.fd);
  if (culprit[0] == '\0') {
    strcpy(culprit, w.culprit);
    error = w.culprit_error;
  }
  if (culprit[0] != '\0') {
    if (error != 0)
      cannot_inspect(target->path, culprit, NULL, error);
    else
      report("Unsafe target directory %s: %s is controlled by another user",
             target->path, culprit);
    close(w.fd);
    return -1;
  }
  if (w.reason != NULL) return refuse(target, w.reason, w.fd);
  *fd = open_held(w.fd, ".");
  close(w.fd);
  if (*fd < 0 || fstat(*fd, entered) != 0) return cannot_enter(target, *fd);
  // A sticky bit is no help here: another user could still plant a
  // subdirectory that the package's files would then go into.
  if (!trusted_owner(entered->st_uid))
    return refuse(target, "owned by another user", *fd);
  int judged = others_control(*fd, entered, 1);
  if (judged > 0) return refuse(target, "writable by other users", *fd);
  if (judged < 0) {
    cannot_inspect(target->path, target->path, NULL, errno);
    close(*fd);
    return -1;
  }
  if (check_inside(target, *fd) != 0) {
    close(*fd);
    return -1;
  }
  return 0;
}
