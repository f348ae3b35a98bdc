// SPDX-License-Identifier: MIT
#include "process/child_process.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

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

// A tree where a/prog may not be executed, b/prog is a directory, and
// c/prog and ./prog are scripts that exit 3 and 4. The test runs inside it.
class StartByName : public TempCwdTest {
 protected:
  void SetUp() override {
    TempCwdTest::SetUp();
    for (const char *d : {"a", "b/prog", "c"})
      std::filesystem::create_directories(dir + "/" + d);
    make("a/prog", 0644, "#!/bin/sh\nexit 1\n");
    make("c/prog", 0755, "#!/bin/sh\nexit 3\n");
    make("prog", 0755, "#!/bin/sh\nexit 4\n");
  }
};

// Found as a shell finds it: the first regular file that may be executed,
// an empty entry naming the current directory, the usual places without
// PATH. Which one ran shows in its status; -1 is "not started".
TEST_F(StartByName, TakesTheFirstRegularExecutableAlongPath) {
  struct row {
    const char *path;  // null: unset
    std::vector<const char *> argv;
    int status;
  } rows[] = {
      {"a:b:c", {"prog"}, 3},
      {"a::c", {"prog"}, 4},
      {"a:b:", {"prog"}, 4},
      {"", {"prog"}, 4},
      {"c/", {"prog"}, 3},
      {"a:b", {"prog"}, -1},
      {nullptr, {"prog"}, -1},
      {nullptr, {"sh", "-c", "exit 5"}, 5},
      {"a", {"./prog"}, 4},  // a slash: PATH is not read
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.argv[0]) + " PATH=" +
                 (r.path != nullptr ? r.path : "unset"));
    set_path(r.path);
    std::vector<const char *> argv = r.argv;
    argv.push_back(nullptr);
    child_start start = {argv[0], (char *const *)argv.data(), nullptr, -1, -1,
                         -1, 0, 0};
    pid_t pid = start_child(&start);
    int error = errno, status = -1;
    if (pid > 0) {
      ASSERT_EQ(wait_for_child(pid, &status, nullptr), 0);
      ASSERT_TRUE(WIFEXITED(status));
      status = WEXITSTATUS(status);
    } else {
      EXPECT_EQ(error, ENOENT);
    }
    EXPECT_EQ(status, r.status);
  }
}

// The first line alone counts, errors included, and only after the name.
TEST(HasVersion, ComparesTheVersionAfterTheName) {
  struct row {
    const char *script;
    long major, minor;
    int has;
  } rows[] = {
      {"echo 'tar (GNU tar) 1.34'; echo 0.1", 1, 28, 1},
      {"echo 'tar (GNU tar) 1.28' >&2", 1, 28, 1},
      {"echo 'tar (GNU tar) 1.27.1'", 1, 28, 0},
      {"echo 'tar (GNU tar) 2'", 1, 28, 1},
      {"echo 'tar (GNU tar) 1.27'", 0, 0, 1},
      {"echo 'bsdtar 3.6.2'", 0, 0, 0},
      {"echo; echo 'tar (GNU tar) 1.34'", 0, 0, 0},
  };
  char line[64];
  for (const row &r : rows) {
    SCOPED_TRACE(r.script);
    const char *argv[] = {"/bin/sh", "-c", r.script, nullptr};
    EXPECT_EQ(has_version(argv, "tar (GNU tar) ", r.major, r.minor, line,
                          sizeof line),
              r.has);
  }
  const char *missing[] = {"/nonexistent/tar", "--version", nullptr};
  EXPECT_EQ(has_version(missing, "tar (GNU tar) ", 0, 0, line, sizeof line),
            0);
  EXPECT_STREQ(line, "");
}

}  // namespace
