// SPDX-License-Identifier: MIT
// Depth-first removal, as fast as rm -rf: each directory is read in large
// blocks straight from the kernel, whose entries say which are directories,
// so files are unlinked without a stat or an allocation of their own. Every
// step is taken relative to the directory that holds it, opened without
// following links, starting from the top that the run holds open, so
// nothing outside the tree is touched and no path is looked up again.
#include "install/remove_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { LISTING_BLOCK = 32768, MOVED = -2 };

// From the kernel's struct linux_dirent64 and struct statx, which not every
// C library declares.
enum {
  DIRENT_RECLEN = 16,
  DIRENT_TYPE = 18,
  DIRENT_NAME = 19,
  DIRENT_TYPE_UNKNOWN = 0,
  DIRENT_TYPE_DIR = 4,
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
  fprintf(stderr, "Cannot remove `%s/%s': %s\n", parent, name, strerror(error));
}

static int empty_directory(int fd, const char *path, dev_t tree_device);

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

// Removes the directory |name| in |dirfd|, shown as |path|, with
// everything in it.
static int remove_directory_at(int dirfd, const char *name, const char *path,
                               dev_t tree_device) {
  int fd, result;

  if (is_mount_root(dirfd, name, tree_device)) {
    fprintf(stderr, "Cannot remove `%s': %s\n", path, strerror(EBUSY));
    return -1;
  }
  fd = open_for_removal(dirfd, name);
  if (fd < 0) {
    fprintf(stderr, "Error: Directory `%s' is not readable\n", path);
    return -1;
  }
  result = empty_directory(fd, path, tree_device);
  close(fd);
  if (result == 0 && unlinkat(dirfd, name, AT_REMOVEDIR) != 0) {
    fprintf(stderr, "Cannot remove `%s': %s\n", path, strerror(errno));
    result = -1;
  }
  return result;
}

static int remove_subdirectory(int dirfd, const char *parent, const char *name,
                               dev_t tree_device) {
  size_t length = strlen(parent) + strlen(name) + 2;
  char *path = (char *)malloc(length);

  if (path == NULL) {
    report_removal(parent, name, errno);
    return -1;
  }
  snprintf(path, length, "%s/%s", parent, name);
  int result = remove_directory_at(dirfd, name, path, tree_device);
  free(path);
  return result;
}

// Removes one entry of the directory open as |fd|; |type| is what the
// listing says it is.
static int remove_listed(int fd, const char *path, const char *name,
                         unsigned char type, dev_t tree_device) {
  struct stat entry;

  if (type == DIRENT_TYPE_UNKNOWN) {
    if (fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      fprintf(stderr, "Error: Cannot stat `%s/%s'\n", path, name);
      return -1;
    }
    if (S_ISDIR(entry.st_mode)) type = DIRENT_TYPE_DIR;
  }
  if (type == DIRENT_TYPE_DIR)
    return remove_subdirectory(fd, path, name, tree_device);
  if (unlinkat(fd, name, 0) != 0) {
    report_removal(path, name, errno);
    return -1;
  }
  return 0;
}

// Removes everything in the directory open as |fd|, whose path is |path|.
static int empty_directory(int fd, const char *path, dev_t tree_device) {
  char *block = (char *)malloc(LISTING_BLOCK);
  long length = 0;
  int result = 0;

  if (block == NULL) {
    fprintf(stderr, "Error: Directory `%s' is not readable\n", path);
    return -1;
  }
  while (result == 0 &&
         (length = syscall(SYS_getdents64, fd, block, LISTING_BLOCK)) > 0) {
    for (long at = 0; result == 0 && at < length;) {
      unsigned short record;
      const char *name = block + at + DIRENT_NAME;
      memcpy(&record, block + at + DIRENT_RECLEN, sizeof record);
      if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
        result =
            remove_listed(fd, path, name,
                          (unsigned char)block[at + DIRENT_TYPE], tree_device);
      at += record;
    }
  }
  if (result == 0 && length < 0) {
    fprintf(stderr, "Error: Directory `%s' is not readable\n", path);
    result = -1;
  }
  free(block);
  return result;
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
    fprintf(stderr, "Error: Directory `%s' is not readable\n", path);
    return -1;
  }
  result = empty_directory(listing, path, held.st_dev);
  close(listing);
  if (result != 0) return -1;
  if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return MOVED;
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0) return 0;
  fprintf(stderr, "Cannot remove `%s': %s\n", path, strerror(errno));
  return -1;
}

int remove_held_directory(int parent, const char *name, int fd,
                          const char *path) {
  int result = remove_top(parent, name, fd, path);
  if (result == MOVED) {
    fprintf(stderr, "%s was moved during the run: left in place\n", path);
    return -1;
  }
  if (result != 0)
    fprintf(stderr, "Directory `%s' has not been removed\n", path);
  return result;
}
