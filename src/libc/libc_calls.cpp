// SPDX-License-Identifier: MIT
// The shipped stub's fcntl, pipe2, getcwd, statfs, getrlimit and the
// extended attribute calls it makes: the system calls themselves. musl's also mend what kernels
// older than any the stub runs on did (no pipe2, F_DUPFD_CLOEXEC before
// 2.6.24, F_GETOWN's negative answers) or allocate a buffer that no caller
// here asks for, in more bytes than every use of them here together; its
// attribute calls come as one object of all twelve, which the three used
// here would pull in whole, as its statfs comes with statvfs's conversions.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

extern "C" int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  long argument = va_arg(args, long);
  va_end(args);
#ifdef SYS_fcntl64
  return (int)syscall(SYS_fcntl64, fd, command, argument);
#else
  return (int)syscall(SYS_fcntl, fd, command, argument);
#endif
}

extern "C" int pipe2(int fds[2], int flags) {
  return (int)syscall(SYS_pipe2, fds, flags);
}

// A directory unreachable from the root comes back as "(unreachable)...",
// which is no path.
extern "C" char *getcwd(char *buffer, size_t size) {
  long length = buffer != NULL ? syscall(SYS_getcwd, buffer, size) : -1;
  if (buffer == NULL) errno = EINVAL;
  if (length <= 0) return NULL;
  if (buffer[0] != '/') {
    errno = ENOENT;
    return NULL;
  }
  return buffer;
}

extern "C" ssize_t fgetxattr(int fd, const char *name, void *value,
                             size_t size) {
  return syscall(SYS_fgetxattr, fd, name, value, size);
}

extern "C" ssize_t getxattr(const char *path, const char *name, void *value,
                            size_t size) {
  return syscall(SYS_getxattr, path, name, value, size);
}

extern "C" int fremovexattr(int fd, const char *name) {
  return (int)syscall(SYS_fremovexattr, fd, name);
}

// The 32-bit kernels' statfs64 takes the size of musl's record, which is
// the 64-bit one.
extern "C" int statfs(const char *path, struct statfs *fs) {
#ifdef SYS_statfs64
  return (int)syscall(SYS_statfs64, path, sizeof *fs, fs);
#else
  return (int)syscall(SYS_statfs, path, fs);
#endif
}

// prlimit64's record is musl's struct rlimit on every architecture.
extern "C" int getrlimit(int resource, struct rlimit *limit) {
  return (int)syscall(SYS_prlimit64, 0, resource, NULL, limit);
}
