// The target directory is the one place where another user, or another run,
// could slip files, or a script of their own, into what root extracts and
// runs. So the directory that is actually entered is the one that is
// checked: it is opened once, checked, locked and entered through that
// descriptor.
#include "install/target_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_trusted(uid_t owner) { return owner == geteuid() || owner == 0; }

// Why |entered|, the directory that the path |entry| (as lstat saw it) led
// to, may not be used, or null. A directory this run |made| must be the
// very one, and ours. A sticky bit is no help: another user could still
// plant a subdirectory that the package's files would then go into.
static const char *unsafe_reason(const struct stat *entry,
                                 const struct stat *entered, int made) {
  if (S_ISLNK(entry->st_mode) && !made) {
    if (!is_trusted(entry->st_uid))
      return "a symbolic link owned by another user";
  } else if (S_ISLNK(entry->st_mode) || entry->st_dev != entered->st_dev ||
             entry->st_ino != entered->st_ino) {
    return "replaced while it was checked";
  }
  if (made ? entered->st_uid != geteuid() : !is_trusted(entered->st_uid))
    return "owned by another user";
  if (entered->st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
  return NULL;
}

// The path without trailing slashes and "/." components, so that "lnk/"
// and "lnk/." are judged by what "lnk" itself is, not by where it leads.
static char *last_component_path(const char *path) {
  char *copy = strdup(path);
  if (copy == NULL) return NULL;
  size_t length = strlen(copy);
  while (length > 1) {
    if (copy[length - 1] == '/')
      length--;
    else if (length >= 2 && copy[length - 1] == '.' && copy[length - 2] == '/')
      length--;
    else
      break;
    copy[length] = '\0';
  }
  return copy;
}

int make_target(const char *target_dir, int *made) {
  *made = mkdir(target_dir, 0755) == 0;
  if (!*made && errno != EEXIST) {
    fprintf(stderr, "Cannot mkdir %s: %s\n", target_dir, strerror(errno));
    return -1;
  }
  return 0;
}

static int refuse(const char *target_dir, const char *reason, int fd) {
  fprintf(stderr, "Unsafe target directory %s: %s\n", target_dir, reason);
  close(fd);
  return -1;
}

int open_target(const char *target_dir, int made, int *lock) {
  struct stat entry, entered;
  const char *reason;
  char *last = last_component_path(target_dir);
  int fd = -1;

  // The path is looked at before it is opened: a swap in between shows as
  // a different directory. A lock needs a descriptor opened for reading;
  // without read permission the directory is entered through O_PATH, which
  // needs search permission only, as chdir does, and cannot be locked.
  if (last == NULL || lstat(last, &entry) != 0 ||
      ((fd = open(target_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 &&
       (errno != EACCES ||
        (fd = open(target_dir, O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0)) ||
      fstat(fd, &entered) != 0) {
    fprintf(stderr, "Cannot chdir to %s: %s\n", target_dir, strerror(errno));
    free(last);
    if (fd >= 0) close(fd);
    return -1;
  }
  free(last);
  if ((reason = unsafe_reason(&entry, &entered, made)) != NULL)
    return refuse(target_dir, reason, fd);
  // A run that made the directory holds it alone until it has removed it;
  // runs that merely use an existing one may share it.
  if (flock(fd, (made ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK)
    return refuse(target_dir, "in use by another run", fd);
  if (fchdir(fd) != 0) {
    fprintf(stderr, "Cannot chdir to %s: %s\n", target_dir, strerror(errno));
    close(fd);
    return -1;
  }
  *lock = fd;
  return 0;
}

int enter_target(const char *target_dir, int *created, int *lock) {
  int made;

  if (created != NULL) *created = 0;
  if (make_target(target_dir, &made) != 0) return -1;
  if (open_target(target_dir, made, lock) != 0) return -1;
  if (created != NULL) *created = made;
  return 0;
}
