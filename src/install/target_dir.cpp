// SPDX-License-Identifier: MIT
// The target directory is the one place where another user, or another run,
// could slip files, or a script of their own, into what root extracts and
// runs, or steer what root removes. So the directory is found by walking
// its path one component at a time through descriptors, judging who
// controls each directory and link on the way; it is opened once, checked,
// locked and entered through that descriptor, and from then on it is never
// looked up by its path again. Here it is opened, held, put in place and
// removed; make_target.cpp makes it, existing_target.cpp judges one that
// was there already.
#include "install/target_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "install/remove_tree.h"
#include "install/target_parts.h"
#include "process/kernel_dirent.h"
#include "text/report.h"

void target_init(target_dir *target, const char *path) {
  memset(target, 0, sizeof *target);
  target->path = path;
  target->parent = -1;
  target->fd = -1;
  target->place = -1;
}

int remove_if_held(int dirfd, const char *name, int held) {
  struct stat named, own;

  if (fstat(held, &own) != 0 ||
      fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return -1;
  if (named.st_dev != own.st_dev || named.st_ino != own.st_ino) return -1;
  return unlinkat(dirfd, name, AT_REMOVEDIR);
}

int open_held(int dirfd, const char *name) {
  int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dirfd, name, O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = openat(dirfd, name, O_PATH | flags);
  return fd;
}

int cannot_enter(const target_dir *target, int fd) {
  report_errno("Cannot chdir to %s", target->path);
  if (fd >= 0) close(fd);
  return -1;
}

int refuse(const target_dir *target, const char *reason, int fd) {
  report("Unsafe target directory %s: %s", target->path, reason);
  if (fd >= 0) close(fd);
  return -1;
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
  report("%s was replaced before the run could hold it", target->path);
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
    report("Unsafe package: it changes the owner of %s", target->path);
  else if (open)
    report("Unsafe package: it makes %s writable by other users", target->path);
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
    report_errno("Cannot move %s into place", target->path);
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
