// SPDX-License-Identifier: MIT
// The target directory is the one place where another user, or another run,
// could slip files, or a script of their own, into what root extracts and
// runs, or steer what root removes. So the directory is found by walking
// its path one component at a time through descriptors, judging who
// controls each directory and link on the way; it is opened once, checked,
// locked and entered through that descriptor, and from then on it is never
// looked up by its path again.
#include "install/target_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "access/ownership.h"
#include "access/path_walk.h"
#include "install/remove_tree.h"
#include "process/kernel_dirent.h"

enum { UNIQUE_LENGTH = 6, UNIQUE_TRIES = 100 };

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

void target_init(target_dir *target, const char *path) {
  memset(target, 0, sizeof *target);
  target->path = path;
  target->parent = -1;
  target->fd = -1;
  target->place = -1;
}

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

// Removes the empty directory |name| from |dirfd| while it is still the one
// open as |held|. Returns 0, or -1.
static int remove_if_held(int dirfd, const char *name, int held) {
  struct stat named, own;

  if (fstat(held, &own) != 0 ||
      fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return -1;
  if (named.st_dev != own.st_dev || named.st_ino != own.st_ino) return -1;
  return unlinkat(dirfd, name, AT_REMOVEDIR);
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

// BusyBox tar gives the directory it unpacks into the mode of the
// archive's "./" before anything else, and bsdtar at its end: a directory
// that others can reach by its path may stand open to them while tar
// writes. So tar works in a directory inside one that only the running
// user can enter, made beside the name (on the same file system), and
// nothing is reachable until place_target moves it there. Returns as
// make_target does.
static int make_private(target_dir *target) {
  char name[] = ".norvane-XXXXXX";
  struct stat made, target_made;

  for (int tries = 0;; tries++) {
    fill_random(name + sizeof name - 1 - UNIQUE_LENGTH);
    if (mkdirat(target->parent, name, 0700) == 0) break;
    if (errno != EEXIST || tries == UNIQUE_TRIES) {
      target->make_error = errno;
      return -1;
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
    return -1;
  }
  int seen = fstat(fd, &made) == 0;
  if (!seen || made.st_uid != geteuid()) {
    target->make_error = seen ? EEXIST : errno;
    close(fd);
    return -1;
  }
  // A set-group-ID parent's bit is kept, for the target to inherit its
  // group as it would beside it. A default ACL of the parent's is not:
  // the target and all that tar makes in it would get its entries.
  if (chmod_held(fd, 0700 | (made.st_mode & S_ISGID)) != 0 ||
      drop_default_acl(fd) != 0 || mkdirat(fd, target->name, 0700) != 0 ||
      fstatat(fd, target->name, &target_made, AT_SYMLINK_NOFOLLOW) != 0 ||
      (target->private_name = strdup(name)) == NULL) {
    target->make_error = errno;
    unlinkat(fd, target->name, AT_REMOVEDIR);
    remove_if_held(target->parent, name, fd);
    close(fd);
    return -1;
  }
  target->place = target->parent;
  target->parent = fd;
  target->made = 1;
  target->made_device = target_made.st_dev;
  target->made_inode = target_made.st_ino;
  target->made_mode = target_made.st_mode & 07777;
  return 1;
}

// A name still free in the parent, then the directory as make_private
// makes it.
static int make_unique(target_dir *target) {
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
  return -1;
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

int make_target(target_dir *target) {
  path_walk w;
  const char *parent, *name;
  char *copy;

  mode_t mask = umask(0);
  umask(mask);
  target->final_mode = 0755 & ~mask;
  // An empty name is no directory, not the current one.
  if (target->path[0] == '\0') {
    target->make_error = ENOENT;
    return -1;
  }
  copy = strdup(target->path);
  if (copy == NULL || start_here(&w) != 0) {
    target->make_error = errno;
    free(copy);
    return -1;
  }
  trim_path(copy);
  split_path(copy, &parent, &name);
  target->name = strdup(name);
  if (target->name == NULL || walk_path(&w, parent) != 0) {
    target->make_error = errno;
    close(w.fd);
    free(copy);
    return -1;
  }
  free(copy);
  target->parent = w.fd;
  target->where = strdup(w.shown);
  if (w.culprit[0] != '\0') target->culprit = strdup(w.culprit);
  target->culprit_error = w.culprit_error;
  if (target->where == NULL || (w.culprit[0] != '\0' && !target->culprit)) {
    target->make_error = errno;
    return -1;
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
    return -1;
  }
  // "." and ".." always exist, and "/" has no name of its own.
  name = target->name;
  if (target->unique != NULL) return make_unique(target);
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return 0;
  if (fstatat(target->parent, target->name, &existing, AT_SYMLINK_NOFOLLOW) ==
      0)
    return 0;
  if (errno == ENOENT) return make_private(target);
  target->make_error = errno;
  return -1;
}

void report_make_failure(const target_dir *target) {
  if (target->bad_link != NULL)
    fprintf(stderr,
            "Unsafe target directory %s: %s is controlled by another user\n",
            target->path, target->bad_link);
  else
    fprintf(stderr, "Cannot mkdir %s: %s\n", target->path,
            strerror(target->make_error));
}

// Opens the directory |name| in |dirfd| to be held: for reading when it
// can, which a lock needs; otherwise through O_PATH, which needs search
// permission only, as chdir does, and cannot be locked.
static int open_held(int dirfd, const char *name) {
  int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dirfd, name, O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = openat(dirfd, name, O_PATH | flags);
  return fd;
}

// What cannot be judged is refused: the check fails closed.
static int cannot_inspect(const char *target_path, const char *path,
                          const char *name, int error) {
  char why[128];

  describe_walk_error(error, why, sizeof why);
  fprintf(stderr, "Unsafe target directory %s: cannot inspect %s%s%s: %s\n",
          target_path, path, name != NULL ? "/" : "", name ? name : "", why);
  return -1;
}

// Inside an existing target, another user's directory or link would take
// what the package puts there wherever they like. The first one found is
// named, and ends the walk.
static int blame(void *target_path, const char *path, const char *name) {
  fprintf(stderr,
          "Unsafe target directory %s: %s/%s is controlled by another user\n",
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
  return blame(context, path, name);
}

// Judged once opened, so that what is judged is what the walk enters.
static int check_directory(void *context, int dirfd, const char *path,
                           const char *name) {
  struct stat entry;

  if (fstatat(dirfd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return cannot_inspect((const char *)context, path, name, errno);
  if (!trusted_owner(entry.st_uid)) return blame(context, path, name);
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &entry) != 0) {
    cannot_inspect((const char *)context, path, name, errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  int judged = others_control(fd, &entry, 1);
  if (judged == 0) return fd;
  if (judged > 0)
    blame(context, path, name);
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

static int cannot_enter(const target_dir *target, int fd) {
  fprintf(stderr, "Cannot chdir to %s: %s\n", target->path, strerror(errno));
  if (fd >= 0) close(fd);
  return -1;
}

static int refuse(const target_dir *target, const char *reason, int fd) {
  fprintf(stderr, "Unsafe target directory %s: %s\n", target->path, reason);
  if (fd >= 0) close(fd);
  return -1;
}

// An existing directory: the walk goes on from the parent into the last
// component, and nothing on the way from / may be another user's. Leaves
// the directory open as |*fd|; returns 0, or -1 after printing why.
static int open_existing(target_dir *target, int *fd, struct stat *entered) {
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
      fprintf(stderr,
              "Unsafe target directory %s: %s is controlled by another user\n",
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

// Whether the directory open as |fd| holds nothing but "." and "..": 1 or
// 0, or -1 when it cannot be read (an O_PATH descriptor).
static int is_empty(int fd) {
  char block[4096];
  long length = syscall(SYS_getdents64, fd, block, sizeof block);
  lseek(fd, 0, SEEK_SET);
  for (long at = 0; at < length;) {
    unsigned short record;
    const char *name = block + at + DIRENT_NAME;
    memcpy(&record, block + at + DIRENT_RECLEN, sizeof record);
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) return 0;
    at += record;
  }
  return length >= 0 ? 1 : -1;
}

static int replaced(const target_dir *target, int fd) {
  fprintf(stderr, "%s was replaced before the run could hold it\n",
          target->path);
  if (fd >= 0) close(fd);
  return -1;
}

// The directory this run made, opened from the parent it was made in: it
// must be the very one, as the run made it, or another user swapped theirs
// in, whose contents are not ours to touch.
static int open_made(target_dir *target, int *fd, struct stat *entered) {
  struct stat entry;

  if (fstatat(target->parent, target->name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return cannot_enter(target, -1);
  // A link put in its place is refused, not followed.
  if (S_ISLNK(entry.st_mode)) return replaced(target, -1);
  *fd = open_held(target->parent, target->name);
  if (*fd < 0 && (errno == ELOOP || errno == ENOTDIR))
    return replaced(target, -1);
  if (*fd < 0 || fstat(*fd, entered) != 0) return cannot_enter(target, *fd);
  // A file system may count a directory's links as 1. One that cannot be
  // read is known by its device, inode and mode alone.
  if (entry.st_dev != entered->st_dev || entry.st_ino != entered->st_ino ||
      entered->st_dev != target->made_device ||
      entered->st_ino != target->made_inode || entered->st_uid != geteuid() ||
      (entered->st_mode & 07777) != target->made_mode ||
      entered->st_nlink > 2 || is_empty(*fd) == 0)
    return replaced(target, *fd);
  return 0;
}

// A made directory that the run could not hold goes, with the private
// directory around it, through the descriptors held: both are provably
// the run's own, and empty. Where either is not, it stays.
static void discard_made(target_dir *target) {
  if (target->place < 0) return;
  struct stat named;
  if (fstatat(target->parent, target->name, &named, AT_SYMLINK_NOFOLLOW) ==
          0 &&
      named.st_dev == target->made_device &&
      named.st_ino == target->made_inode)
    unlinkat(target->parent, target->name, AT_REMOVEDIR);
  remove_if_held(target->place, target->private_name, target->parent);
}

int open_target(target_dir *target) {
  struct stat entered;
  int fd = -1;

  int failed = target->made ? open_made(target, &fd, &entered)
                            : open_existing(target, &fd, &entered);
  // A run that made the directory holds it alone until it has removed it;
  // runs that merely use an existing one may share it. One that got to
  // ours first does not keep us from removing what we made.
  if (!failed && flock(fd, (target->made ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    if (target->made) {
      target->fd = fd;
      remove_target(target);
      target->fd = -1;
    }
    failed = refuse(target, "in use by another run", fd);
  }
  if (!failed && fchdir(fd) != 0) failed = cannot_enter(target, fd);
  // What the run did not get hold of is not its own to remove.
  if (failed) {
    if (target->made) discard_made(target);
    target->made = 0;
    return -1;
  }
  target->fd = fd;
  target->device = entered.st_dev;
  target->inode = entered.st_ino;
  target->mode = entered.st_mode & 07777;
  target->owner = entered.st_uid;
  target->group = entered.st_gid;
  return 0;
}

void restore_target(const target_dir *target) {
  struct stat now;

  if (target->fd < 0 || fstat(target->fd, &now) != 0) return;
  // Owner first: a change of owner may clear set-id bits.
  if (now.st_uid != target->owner || now.st_gid != target->group)
    fchownat(target->fd, "", target->owner, target->group, AT_EMPTY_PATH);
  if ((now.st_mode & 07777) != target->mode) chmod_held(target->fd, target->mode);
}

int settle_target(const target_dir *target) {
  struct stat now;

  if (target->fd < 0 || fstat(target->fd, &now) != 0) return 0;
  int owner = now.st_uid != target->owner || now.st_gid != target->group;
  // In an existing target a sticky bit leaves others free to make the
  // names the package uses; a made one waits where nobody else reaches.
  int open = (now.st_mode & 07777) != target->mode &&
             (now.st_mode & (S_IWGRP | S_IWOTH)) &&
             (!target->made || !(now.st_mode & S_ISVTX));
  restore_target(target);
  if (owner)
    fprintf(stderr, "Unsafe package: it changes the owner of %s\n",
            target->path);
  else if (open)
    fprintf(stderr, "Unsafe package: it makes %s writable by other users\n",
            target->path);
  return owner || open ? -1 : 0;
}

void hand_over_target(const target_dir *target) {
  struct stat now;

  if (!target->made || target->fd < 0 || fstat(target->fd, &now) != 0) return;
  chmod_held(target->fd, target->final_mode | (now.st_mode & S_ISGID));
}

// The private directory, emptied of the target, goes too. Returns 0, or
// -1 after printing why.
static int remove_private(const target_dir *target, int fd) {
  return remove_held_directory(target->place, target->private_name, fd,
                               target->private_name);
}

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

// Moves |name| from |from| to |to| unless |to| has it already. Where the
// file system cannot refuse to replace (EINVAL: NFS and others), a
// directory of our own made there first holds the name, and rename
// replaces only that empty directory, or fails.
static int move_new(int from, int to, const char *name) {
  if (syscall(SYS_renameat2, from, name, to, name, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (mkdirat(to, name, 0700) != 0) return -1;
  int placeholder = openat(to, name, O_PATH | O_DIRECTORY | O_NOFOLLOW |
                                         O_CLOEXEC);
  int moved = renameat(from, name, to, name);
  int error = errno;
  // What stands there now may be another's that took the name meanwhile:
  // only our own placeholder goes.
  if (moved != 0 && placeholder >= 0) remove_if_held(to, name, placeholder);
  if (placeholder >= 0) close(placeholder);
  errno = error;
  return moved;
}

int place_target(target_dir *target) {
  if (target->place < 0) return 0;
  if (move_new(target->parent, target->place, target->name) != 0) {
    fprintf(stderr, "Cannot move %s into place: %s\n", target->path,
            strerror(errno));
    return -1;
  }
  int held = target->parent;
  int result = remove_private(target, held);
  close(held);
  target->parent = target->place;
  target->place = -1;
  free(target->private_name);
  target->private_name = NULL;
  return result;
}

int remove_target(const target_dir *target) {
  int result = remove_held_directory(target->parent, target->name, target->fd,
                                     target->path);
  if (result == 0 && target->place >= 0)
    result = remove_private(target, target->parent);
  return result;
}

void release_target(target_dir *target) {
  if (target->fd >= 0) close(target->fd);
  if (target->parent >= 0) close(target->parent);
  if (target->place >= 0) close(target->place);
  free(target->private_name);
  free(target->name);
  free(target->where);
  free(target->culprit);
  free(target->bad_link);
  target_init(target, target->path);
}
