// SPDX-License-Identifier: MIT
// Making the target directory where nobody else reaches it: its parent is
// found by walking the path through descriptors, and the directory is made
// private, inside a private directory of the run's own beside its name,
// until place_target moves it there.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "access/path_walk.h"
#include "install/remove_tree.h"
#include "install/target_parts.h"
#include "text/report.h"

enum { UNIQUE_LENGTH = 6, UNIQUE_TRIES = 100 };

void target_init_unique(target_dir *target, char *path) {
  target_init(target, path);
  target->unique = path + strlen(path) - UNIQUE_LENGTH;
}

// UNIQUE_LENGTH random letters and digits at |suffix|.
static void fill_random(char *suffix) {
  static const char CHARS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[UNIQUE_LENGTH];

  // Without the kernel's randomness, names that are merely new still do:
  // a taken one is skipped, and the directory is made private all the same.
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    unsigned long mix = t.tv_nsec * 2654435761u ^ getpid() ^ (uintptr_t)&t;
    for (unsigned char &byte : bytes) byte = mix >>= 5;
  }
  for (int i = 0; i < UNIQUE_LENGTH; i++)
    suffix[i] = CHARS[bytes[i] % (sizeof CHARS - 1)];
}

// Takes the default ACL off the directory open as |fd| (ours, 0700).
// A file system without ACLs has none to take. Returns 0, or -1 with errno.
static int drop_default_acl(int fd) {
  int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return -1;
  int result = fremovexattr(readable, "system.posix_acl_default");
  if (result != 0 && (errno == ENODATA || errno == EOPNOTSUPP)) result = 0;
  close(readable);
  return result;
}

// The path without trailing slashes and "/." components, so that "lnk/"
// and "lnk/." are judged by what "lnk" itself is, not by where it leads.
static void trim_path(char *path) {
  size_t length = strlen(path);
  while (length > 1) {
    if (path[length - 1] == '/')
      length--;
    else if (length >= 2 && path[length - 1] == '.' && path[length - 2] == '/')
      length--;
    else
      break;
    path[length] = '\0';
  }
}

// BusyBox tar gives the directory it unpacks into the mode of the
// archive's "./" before anything else, and bsdtar at its end: a directory
// that others can reach by its path may stand open to them while tar
// writes. So tar works in a directory inside one that only the running
// user can enter, made beside the name (on the same file system), and
// nothing is reachable until place_target moves it there. Returns as
// make_target does.
static target_made make_private(target_dir *target) {
  char name[] = ".norvane-XXXXXX";
  struct stat private_dir, inner;

  for (int tries = 0;; tries++) {
    fill_random(name + sizeof name - 1 - UNIQUE_LENGTH);
    if (mkdirat(target->parent, name, 0700) == 0) break;
    if (errno != EEXIST || tries == UNIQUE_TRIES) {
      target->make_error = errno;
      return TARGET_NOT_MADE;
    }
  }
  // Whoever can rename in the parent could have put theirs in its place
  // before it is held. Opened for reading, its mode is set without /proc,
  // which a chroot may lack; only a umask that left us no rights to it
  // needs O_PATH.
  int fd = openat(target->parent, name,
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES)
    fd = openat(target->parent, name,
                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    target->make_error = errno;
    // Just made, and empty: an empty directory loses nobody anything.
    unlinkat(target->parent, name, AT_REMOVEDIR);
    return TARGET_NOT_MADE;
  }
  int seen = fstat(fd, &private_dir) == 0;
  if (!seen || private_dir.st_uid != geteuid()) {
    target->make_error = seen ? EEXIST : errno;
    close(fd);
    return TARGET_NOT_MADE;
  }
  // A set-group-ID parent's bit is kept, for the target to inherit its
  // group as it would beside it. A default ACL of the parent's is not:
  // the target and all that tar makes in it would get its entries.
  if (chmod_held(fd, 0700 | (private_dir.st_mode & S_ISGID)) != 0 ||
      drop_default_acl(fd) != 0 || mkdirat(fd, target->name, 0700) != 0 ||
      fstatat(fd, target->name, &inner, AT_SYMLINK_NOFOLLOW) != 0 ||
      (target->private_name = strdup(name)) == NULL) {
    target->make_error = errno;
    unlinkat(fd, target->name, AT_REMOVEDIR);
    remove_if_held(target->parent, name, fd);
    close(fd);
    return TARGET_NOT_MADE;
  }
  target->place = target->parent;
  target->parent = fd;
  target->made = 1;
  target->made_device = inner.st_dev;
  target->made_inode = inner.st_ino;
  target->made_mode = inner.st_mode & 07777;
  return TARGET_MADE;
}

// A name still free in the parent, then the directory as make_private
// makes it.
static target_made make_unique(target_dir *target) {
  struct stat existing;

  for (int tries = 0; tries < UNIQUE_TRIES; tries++) {
    fill_random(target->unique);
    memcpy(target->name + strlen(target->name) - UNIQUE_LENGTH,
           target->unique, UNIQUE_LENGTH);
    if (fstatat(target->parent, target->name, &existing,
                AT_SYMLINK_NOFOLLOW) == 0)
      continue;
    if (errno != ENOENT) break;
    return make_private(target);
  }
  target->make_error = errno == ENOENT ? EEXIST : errno;
  return TARGET_NOT_MADE;
}

// The parent's path and the last component's name, both in |copy|, which
// holds the trimmed path.
static void split_path(char *copy, const char **parent, const char **name) {
  char *slash = strrchr(copy, '/');
  if (slash == NULL) {
    *parent = ".";
    *name = copy;
  } else if (slash == copy) {
    *parent = "/";
    *name = slash + 1;
  } else {
    *slash = '\0';
    *parent = copy;
    *name = slash + 1;
  }
}

target_made make_target(target_dir *target) {
  path_walk w;
  const char *parent, *name;
  char *copy;

  mode_t mask = umask(0);
  umask(mask);
  target->final_mode = 0755 & ~mask;
  // An empty name is no directory, not the current one.
  if (target->path[0] == '\0') {
    target->make_error = ENOENT;
    return TARGET_NOT_MADE;
  }
  copy = strdup(target->path);
  if (copy == NULL || start_here(&w) != 0) {
    target->make_error = errno;
    free(copy);
    return TARGET_NOT_MADE;
  }
  trim_path(copy);
  split_path(copy, &parent, &name);
  target->name = strdup(name);
  if (target->name == NULL || walk_path(&w, parent) != 0) {
    target->make_error = errno;
    close(w.fd);
    free(copy);
    return TARGET_NOT_MADE;
  }
  free(copy);
  target->parent = w.fd;
  target->where = strdup(w.shown);
  if (w.culprit[0] != '\0') target->culprit = strdup(w.culprit);
  target->culprit_error = w.culprit_error;
  if (target->where == NULL || (w.culprit[0] != '\0' && !target->culprit)) {
    target->make_error = errno;
    return TARGET_NOT_MADE;
  }
  // The kernel would refuse such a link to root in a sticky directory; a
  // walk of our own must not follow it either to make something. (An
  // existing target reached that way is refused when it is opened.)
  // A name still to be chosen exists nowhere yet.
  struct stat existing;
  if (w.bad_link[0] != '\0' &&
      (target->unique != NULL ||
       fstatat(w.fd, target->name, &existing, AT_SYMLINK_NOFOLLOW) != 0)) {
    target->bad_link = strdup(w.bad_link);
    target->make_error = ENOMEM;  // said only if the copy failed
    return TARGET_NOT_MADE;
  }
  // "." and ".." always exist, and "/" has no name of its own.
  name = target->name;
  if (target->unique != NULL) return make_unique(target);
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return TARGET_FOUND;
  if (fstatat(target->parent, target->name, &existing, AT_SYMLINK_NOFOLLOW) ==
      0)
    return TARGET_FOUND;
  if (errno == ENOENT) return make_private(target);
  target->make_error = errno;
  return TARGET_NOT_MADE;
}

void report_make_failure(const target_dir *target) {
  if (target->bad_link != NULL)
    report("Unsafe target directory %s: %s is controlled by another user",
           target->path, target->bad_link);
  else
    report_error(target->make_error, "Cannot mkdir %s", target->path);
}
