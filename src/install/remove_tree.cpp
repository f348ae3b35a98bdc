// SPDX-License-Identifier: MIT
// Depth-first removal, as fast as rm -rf: the tree walk's listings say
// which entries are directories, so files are unlinked without a stat or
// an allocation of their own, and nothing outside the tree is touched.
#include "install/remove_tree.h"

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
#include "text/report.h"

enum { MOVED = -2 };

// From the kernel's struct statx, which not every C library declares.
enum {
  KERNEL_STATX_SIZE = 256,
  KERNEL_STATX_ATTRIBUTES = 8,
  KERNEL_STATX_ATTRIBUTES_MASK = 56,
  KERNEL_ATTR_MOUNT_ROOT = 0x2000,
  KERNEL_STATX_DONT_SYNC = 0x4000,
};

// The directory |name| in |dirfd| is the root of a mount: a bind mount of
// a directory of the same file system too, which its device number would
// not show. Kernels before 5.8 do not say; there a change of device shows
// the mounts of other file systems.
static int is_mount_root(int dirfd, const char *name, dev_t tree_device) {
  uint64_t buffer[KERNEL_STATX_SIZE / 8];
  uint64_t attributes, known;
  struct stat entry;

  if (syscall(SYS_statx, dirfd, name,
              AT_SYMLINK_NOFOLLOW | KERNEL_STATX_DONT_SYNC, 0, buffer) == 0) {
    memcpy(&attributes, (char *)buffer + KERNEL_STATX_ATTRIBUTES, 8);
    memcpy(&known, (char *)buffer + KERNEL_STATX_ATTRIBUTES_MASK, 8);
    if (known & KERNEL_ATTR_MOUNT_ROOT)
      return (attributes & KERNEL_ATTR_MOUNT_ROOT) != 0;
  }
  return fstatat(dirfd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         entry.st_dev != tree_device;
}

static void report_removal(const char *parent, const char *name, int error) {
  report_error(error, "Cannot remove `%s/%s'", parent, name);
}

int chmod_held(int fd, mode_t mode) {
  char name[32];

  if (fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return -1;
  // An O_PATH descriptor: its entry in /proc is that very inode.
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return chmod(name, mode);
}

// A package may leave a directory that its own user cannot read, enter or
// change; one of ours gets those rights back, so that it can be emptied.
// Another user's directory is left as it is.
static void make_removable(int fd) {
  struct stat held;

  if (fstat(fd, &held) == 0 && held.st_uid == geteuid() &&
      (held.st_mode & S_IRWXU) != S_IRWXU)
    chmod_held(fd, (held.st_mode & 07777) | S_IRWXU);
}

// Opens the directory |name| in |dirfd| for listing, never through a link,
// making it removable first.
static int open_for_removal(int dirfd, const char *name) {
  int fd = openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  make_removable(fd);
  int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(fd);
  return listing;
}

// The removal's part of a walk: each entry goes as it is met, each
// directory once it is empty, and nothing is entered that is not on the
// tree's own mount.
static int unlink_entry(void *, int dirfd, const char *path, const char *name,
                        unsigned char) {
  if (unlinkat(dirfd, name, 0) == 0) return 0;
  report_removal(path, name, errno);
  return -1;
}

// A directory that cannot be read is "not readable"; one the limits leave
// no room to open says which limit ran out.
static void report_unwalkable(const char *path, const char *name, int error) {
  char why[128];

  const char *slash = name != NULL ? "/" : "", *shown = name ? name : "";
  if (error == EMFILE || error == ENFILE || error == ENOMEM) {
    describe_walk_error(error, why, sizeof why);
    report("Error: Directory `%s%s%s' cannot be walked: %s", path, slash, shown,
           why);
  } else if (error == WALK_MOVED) {
    report("Cannot remove `%s': it was moved out of the tree", path);
  } else {
    report("Error: Directory `%s%s%s' is not readable", path, slash, shown);
  }
}

static void cannot_remove(void *, const char *path, const char *name,
                          int error) {
  if (name != NULL && error != EMFILE && error != ENFILE && error != ENOMEM)
    report("Error: Cannot stat `%s/%s'", path, name);
  else
    report_unwalkable(path, name, error);
}

static int enter_for_removal(void *context, int dirfd, const char *path,
                             const char *name) {
  dev_t tree_device = *(const dev_t *)context;

  if (is_mount_root(dirfd, name, tree_device)) {
    report_removal(path, name, EBUSY);
    return -1;
  }
  int fd = open_for_removal(dirfd, name);
  if (fd < 0) report_unwalkable(path, name, errno);
  return fd;
}

static int remove_left(void *, int dirfd, const char *path, const char *name) {
  if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0) return 0;
  report_removal(path, name, errno);
  return -1;
}

// Removes everything in the directory open as |fd|, whose path is |path|.
static int empty_directory(int fd, const char *path, dev_t tree_device) {
  tree_visit removal = {unlink_entry, enter_for_removal, remove_left,
                        cannot_remove, &tree_device, 1};
  return walk_tree(fd, path, &removal);
}

// The top is emptied through the descriptor held since the run opened it,
// then removed by its name only if that name still leads to it: whoever
// could rename things around it meanwhile steers nothing.
static int remove_top(int parent, const char *name, int fd, const char *path) {
  struct stat held, named;
  int listing, result;

  // A top removed behind our back has no entry of its own to blame.
  if (fstat(fd, &held) != 0 || held.st_nlink == 0) return -1;
  make_removable(fd);
  listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    report_unwalkable(path, NULL, errno);
    return -1;
  }
  result = empty_directory(listing, path, held.st_dev);
  close(listing);
  if (result != 0) return -1;
  if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return MOVED;
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0) return 0;
  report_errno("Cannot remove `%s'", path);
  return -1;
}

int remove_held_directory(int parent, const char *name, int fd,
                          const char *path) {
  int result = remove_top(parent, name, fd, path);
  if (result == MOVED) {
    report("%s was moved during the run: left in place", path);
    return -1;
  }
  if (result != 0) report("Directory `%s' has not been removed", path);
  return result;
}
