// An existing target directory is the one place where another user could
// slip files, or a script of their own, into what root extracts and runs.
// So the directory that is actually entered is the one that is checked:
// it is opened once and entered through that descriptor.
#include "install/target_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_trusted(uid_t owner) { return owner == geteuid() || owner == 0; }

// Why an existing |entry| (as lstat saw the path) that led to |entered| may
// not be used, or null. A sticky bit is no help: another user could still
// plant a subdirectory that the package's files would then go into.
static const char *unsafe_reason(const struct stat *entry,
                                 const struct stat *entered) {
  if (S_ISLNK(entry->st_mode)) {
    if (!is_trusted(entry->st_uid))
      return "a symbolic link owned by another user";
  } else if (entry->st_dev != entered->st_dev ||
             entry->st_ino != entered->st_ino) {
    return "replaced while it was checked";
  }
  if (!is_trusted(entered->st_uid)) return "owned by another user";
  if (entered->st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
  return NULL;
}

int enter_target(const char *target_dir, int *created) {
  struct stat entry, entered;
  const char *reason;
  int made = mkdir(target_dir, 0755) == 0;
  int fd = -1;

  if (!made && errno != EEXIST) {
    fprintf(stderr, "Cannot mkdir %s: %s\n", target_dir, strerror(errno));
    return -1;
  }
  if (created != NULL) *created = made;
  // The path is looked at before it is opened: a swap in between shows as
  // a different directory. O_PATH needs search permission only, as chdir.
  if ((!made && lstat(target_dir, &entry) != 0) ||
      (fd = open(target_dir, O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0 ||
      fstat(fd, &entered) != 0) {
    fprintf(stderr, "Cannot chdir to %s: %s\n", target_dir, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  if (!made && (reason = unsafe_reason(&entry, &entered)) != NULL) {
    fprintf(stderr, "Unsafe target directory %s: %s\n", target_dir, reason);
    close(fd);
    return -1;
  }
  int result = fchdir(fd);
  if (result != 0)
    fprintf(stderr, "Cannot chdir to %s: %s\n", target_dir, strerror(errno));
  close(fd);
  return result;
}
