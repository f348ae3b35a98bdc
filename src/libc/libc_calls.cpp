// SPDX-License-Identifier: MIT
// The shipped stub's fcntl, pipe2 and getcwd: the system calls themselves.
// musl's also mend what kernels older than any the stub runs on did
// (no pipe2, F_DUPFD_CLOEXEC before 2.6.24, F_GETOWN's negative answers)
// or allocate a buffer that no caller here asks for, in more bytes than
// every use of them here together.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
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
