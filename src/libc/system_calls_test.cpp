// SPDX-License-Identifier: MIT
// fcntl, pipe2, getcwd, statfs, getrlimit and the attribute calls as
// the program calls them: in libc_tests the
// stub's own wrappers (libc_calls.cpp), which hand their arguments to the
// kernel as each architecture's calling convention and system call table
// have them (fcntl64 on the 32-bit ones); in the unit tests the C
// library's, which must agree.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "libc/libc_test.h"

TEST(SystemCalls, FcntlSetsAndReadsFlags) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), 0);
  EXPECT_EQ(fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(fcntl(fds[1], F_GETFL) & (O_NONBLOCK | O_ACCMODE),
            O_NONBLOCK | O_WRONLY);
  // A copy at the lowest free descriptor from 40 up, closed on exec.
  int copy = fcntl(fds[1], F_DUPFD_CLOEXEC, 40);
  EXPECT_GE(copy, 40);
  EXPECT_EQ(fcntl(copy, F_GETFD), FD_CLOEXEC);
  close(copy);
  errno = 0;
  EXPECT_EQ(fcntl(-1, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  close(fds[0]);
  close(fds[1]);
}

TEST(SystemCalls, Pipe2GivesItsFlagsToBothEnds) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  for (int fd : fds) {
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  }
  char byte;
  errno = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fds[0]);
  close(fds[1]);
  errno = 0;
  EXPECT_EQ(pipe2(fds, -1), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SystemCalls, GetcwdFillsTheCallersBuffer) {
  char here[PATH_MAX];
  ASSERT_EQ(getcwd(here, sizeof here), here);
  EXPECT_EQ(here[0], '/');
  struct stat by_path, by_dot;
  ASSERT_EQ(stat(here, &by_path), 0);
  ASSERT_EQ(stat(".", &by_dot), 0);
  EXPECT_EQ(by_path.st_ino, by_dot.st_ino);
  // Too small a buffer: nothing, and ERANGE.
  char small[2];
  errno = 0;
  EXPECT_EQ(getcwd(small, sizeof small), nullptr);
  EXPECT_EQ(errno, ERANGE);
}

// Every file system the tests run on takes user attributes but tmpfs before
// 6.6; where none can be set, reading and removing must still say so.
TEST(SystemCalls, ExtendedAttributesReadAndRemove) {
  char name[] = "xattr-test.XXXXXX";
  int fd = mkstemp(name);
  ASSERT_NE(fd, -1);
  char value[16];
  errno = 0;
  EXPECT_EQ(fgetxattr(fd, "user.norvane", value, sizeof value), -1);
  int none = errno;
  EXPECT_TRUE(none == ENODATA || none == ENOTSUP);
  // Set by the system call itself: musl's fsetxattr comes in one object
  // with the calls under test.
  if (syscall(SYS_fsetxattr, fd, "user.norvane", "abc", 3, 0) == 0) {
    EXPECT_EQ(fgetxattr(fd, "user.norvane", value, sizeof value), 3);
    EXPECT_EQ(memcmp(value, "abc", 3), 0);
    EXPECT_EQ(getxattr(name, "user.norvane", value, sizeof value), 3);
    errno = 0;
    EXPECT_EQ(fgetxattr(fd, "user.norvane", value, 2), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(fremovexattr(fd, "user.norvane"), 0);
  }
  errno = 0;
  EXPECT_EQ(getxattr(name, "user.norvane", value, sizeof value), -1);
  EXPECT_EQ(errno, none);
  errno = 0;
  EXPECT_EQ(fremovexattr(fd, "user.norvane"), -1);
  EXPECT_EQ(errno, none);
  errno = 0;
  EXPECT_EQ(fgetxattr(-1, "user.norvane", value, sizeof value), -1);
  EXPECT_EQ(errno, EBADF);
  close(fd);
  unlink(name);
}

TEST(SystemCalls, StatfsDescribesTheFileSystem) {
  struct statfs here, proc;
  memset(&here, 0xff, sizeof here);
  ASSERT_EQ(statfs(".", &here), 0);
  EXPECT_TRUE(here.f_bsize > 0);
  EXPECT_TRUE(here.f_bavail <= here.f_blocks);
  if (statfs("/proc/self", &proc) == 0) {
    EXPECT_TRUE(proc.f_type == 0x9fa0);
  }
  errno = 0;
  EXPECT_EQ(statfs("no-such-directory/x", &here), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SystemCalls, GetrlimitReadsWhatSetrlimitSet) {
  struct rlimit limit, seen;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_TRUE(limit.rlim_cur <= limit.rlim_max);
  struct rlimit lower = {limit.rlim_cur > 64 ? 64 : limit.rlim_cur,
                         limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &seen), 0);
  EXPECT_TRUE(seen.rlim_cur == lower.rlim_cur);
  EXPECT_TRUE(seen.rlim_max == limit.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  errno = 0;
  EXPECT_EQ(getrlimit(-1, &seen), -1);
  EXPECT_EQ(errno, EINVAL);
}
