// SPDX-License-Identifier: MIT
#include "process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Where the kernel lists no children, they are found by their parent.
TEST(FindChildren, FindsEveryChildByItsParent) {
  pid_t started[2];
  for (pid_t &pid : started) {
    pid = fork();
    if (pid == 0) {
      pause();
      _exit(0);
    }
    ASSERT_GT(pid, 0);
  }
  pid_t found[16];
  ssize_t count = find_children(found, 16);
  for (pid_t pid : started) {
    EXPECT_NE(std::find(found, found + std::max<ssize_t>(count, 0), pid),
              found + std::max<ssize_t>(count, 0))
        << pid;
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
