// SPDX-License-Identifier: MIT
#include "install/target_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/remove_tree.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using TargetDir = TempDirTest;

// The directory this run has just made is swapped for another one before
// it is held (in its private directory, only root could): the run notices,
// stays where it is and touches nothing in it.
TEST_F(TargetDir, DirectoryReplacedAfterItWasMadeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
  struct row {
    const char *name;
    const char *replace;  // run in |dir| once "t" has been made
  } rows[] = {
      {"a link to their 0777 directory",
       "mv t ours && mkdir -m 777 theirs && chown 65534 theirs && "
       "ln -s theirs t && chown -h 65534 t"},
      {"their directory", "mv t ours && mkdir -m 700 t && chown 65534 t"},
      {"root's open directory", "mv t ours && mkdir -m 777 t"},
      {"root's private directory with data",
       "mkdir -m 700 data && touch data/keep && mv t ours && mv data t"},
      {"root's private directory with a subdirectory",
       "mkdir -m 700 data && mkdir data/sub && mv t ours && mv data t"},
  };
  char before[4096];
  std::string held;
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string target = dir + "/t";
    system(("rm -rf '" + dir + "'/* '" + dir + "'/.norvane-*").c_str());
    target_dir t;
    target_init(&t, target.c_str());
    ASSERT_EQ(make_target(&t), TARGET_MADE);
    EXPECT_FALSE(fs::exists(target));
    held = dir + "/" + t.private_name;
    ASSERT_EQ(system(("cd '" + held + "' && " + r.replace).c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_target(&t), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              target + " was replaced before the run could hold it\n");
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, before);
    EXPECT_EQ(t.fd, -1);
    EXPECT_EQ(t.made, 0);  // not ours to remove
    release_target(&t);
  }
  EXPECT_EQ(system(("test -e '" + held + "/t/keep' || test -d '" + held +
                    "/t/sub'").c_str()),
            0);
}

int enter(target_dir *t, const std::string &path) {
  target_init(t, path.c_str());
  if (make_target(t) != TARGET_NOT_MADE) return open_target(t);
  report_make_failure(t);
  return -1;
}

TEST_F(TargetDir, MadeDirectoryIsEnteredAndLocked) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  std::string target = dir + "/t";
  target_dir first, second;
  ASSERT_EQ(enter(&first, target), 0);
  EXPECT_EQ(first.made, 1);
  // Made out of everyone's reach, it has its name once it is moved there.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(fs::current_path().string(),
            dir + "/" + first.private_name + "/t");
  ASSERT_EQ(place_target(&first), 0);
  EXPECT_EQ(fs::current_path().string(), target);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
  ASSERT_EQ(chdir(before), 0);
  // Another run that finds it waits for nothing and changes nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(enter(&second, target), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unsafe target directory " + target + ": in use by another run\n");
  EXPECT_EQ(second.made, 0);
  EXPECT_EQ(fs::current_path().string(), before);
  release_target(&second);
  release_target(&first);
  // Once the first run is done with it, it is an existing directory like
  // any other.
  ASSERT_EQ(enter(&second, target), 0);
  EXPECT_EQ(second.made, 0);
  release_target(&second);
  ASSERT_EQ(chdir(before), 0);
}

// The archive's entry for "." must not open the directory to others.
TEST_F(TargetDir, KeepsItsOwnMode) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  std::string target = dir + "/t";
  mkdir(target.c_str(), 0700);
  target_dir t;
  ASSERT_EQ(enter(&t, target), 0);
  chmod(".", 0777);
  restore_target(&t);
  struct stat now;
  ASSERT_EQ(stat(target.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0700u);
  release_target(&t);
  ASSERT_EQ(chdir(before), 0);
}

// An existing directory is trusted only along a path that nobody but root
// and the running user controls; one the run makes is its own wherever it
// is.
TEST_F(TargetDir, ExistingTargetIsJudgedAlongItsWholePath) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(system(("cd '" + dir +
                    "' && mkdir -p theirs/sub ours/t ours/sub && "
                    "chown 65534 theirs && ln -s ../ours theirs/lnk && "
                    "ln -s ours/t rootlink && ln -s ../theirs/sub ours/up && "
                    "chown -h 65534 theirs/lnk && mkdir -m 777 open && "
                    "mkdir -m 1777 sticky && mkdir open/t sticky/t")
                       .c_str()),
            0);
  struct row {
    const char *name;
    std::string path;
    std::string culprit;  // empty: allowed
  } rows[] = {
      {"through their directory", dir + "/theirs/sub", dir + "/theirs"},
      {"through their link", dir + "/theirs/lnk/t", dir + "/theirs"},
      {"through an open directory", dir + "/open/t", dir + "/open"},
      {"back out of theirs", dir + "/theirs/../ours/t", dir + "/theirs"},
      {"a link of ours into theirs", dir + "/ours/up", dir + "/theirs"},
      {"through a sticky directory", dir + "/sticky/t", ""},
      {"root's link", dir + "/rootlink", ""},
      {"made in their directory", dir + "/theirs/new", ""},
      {"made through their link", dir + "/theirs/lnk/new",
       dir + "/theirs/lnk"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    target_dir t;
    testing::internal::CaptureStderr();
    int result = enter(&t, r.path);
    std::string err = testing::internal::GetCapturedStderr();
    if (r.culprit.empty()) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(err, "Unsafe target directory " + r.path + ": " + r.culprit +
                         " is controlled by another user\n");
    }
    release_target(&t);
    ASSERT_EQ(chdir(before), 0);
  }
}

}  // namespace

namespace {

// A directory made in a set-group-ID directory inherits that bit; it is
// still the one the run made.
TEST_F(TargetDir, MadeInASetGroupIdDirectory) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  std::string parent = dir + "/shared";
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  ASSERT_EQ(chmod(parent.c_str(), 02775), 0);
  target_dir t;
  EXPECT_EQ(enter(&t, parent + "/t"), 0);
  EXPECT_EQ(t.made, 1);
  ASSERT_EQ(place_target(&t), 0);
  hand_over_target(&t);
  struct stat st;
  ASSERT_EQ(stat((parent + "/t").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_ISGID);
  release_target(&t);
  ASSERT_EQ(chdir(before), 0);
}

}  // namespace

namespace {

// Makes |levels| directories "d" one in another below |top|, whatever the
// depth: each is made and entered through its parent's descriptor. The
// level |theirs| (1 for the first, 0 for none) is uid 65534's.
void make_chain(const std::string &top, int levels, int theirs) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 1; i <= levels; i++) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << "level " << i;
    if (i == theirs) {
      ASSERT_EQ(fchownat(fd, "d", 65534, 65534, 0), 0);
    }
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0) << "level " << i;
    fd = next;
  }
  close(fd);
}

// Runs |body| in a child process whose descriptor limit is |limit| and
// whose standard error goes to |err|; returns its exit status.
int with_limit(rlim_t limit, const std::string &err, int (*body)(const char *),
               const char *arg) {
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(99);
    _exit(body(arg));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Opens |path| as an existing target, which checks all it holds.
// The target keeps the path it was given: it must outlive |t|.
int check(const char *path) {
  target_dir t;
  std::string held = path;
  int result = enter(&t, held) == 0 ? 0 : 1;
  release_target(&t);
  return result;
}

// Checks |path| as an existing target, then removes it as a run removes
// the directory it made.
int check_and_remove(const char *path) {
  target_dir t;
  std::string held = path;
  if (enter(&t, held) != 0) return 1;
  int result = remove_target(&t) == 0 ? 0 : 2;
  release_target(&t);
  return result;
}

std::string contents(const std::string &file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Descriptors never decide: under a limit of 32 the check sees another
// user's directory 70 levels down, and a tree 20,000 levels deep is
// checked and removed whole.
TEST_F(TargetDir, AnyDepthUnderALowDescriptorLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
  std::string err = dir + "/err", target = dir + "/t";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  make_chain(target, 80, 70);
  std::string theirs = target;
  for (int i = 0; i < 70; i++) theirs += "/d";
  EXPECT_EQ(with_limit(32, err, check, target.c_str()), 1);
  EXPECT_EQ(contents(err), "Unsafe target directory " + target + ": " +
                               theirs + " is controlled by another user\n");

  // On a tmpfs of its own: some disks take a minute to remove 20,000
  // directories one by one.
  std::string deep = dir + "/deep";
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  bool mounted = system(("mount -t tmpfs -o size=64m tmpfs '" + deep + "'")
                            .c_str()) == 0;
  target = deep + "/t";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  make_chain(target, 20000, 0);
  EXPECT_EQ(with_limit(32, err, check_and_remove, target.c_str()), 0)
      << contents(err);
  EXPECT_EQ(contents(err), "");
  EXPECT_FALSE(fs::exists(target));
  system(("rm -rf '" + target + "'").c_str());
  if (mounted) system(("umount '" + deep + "'").c_str());
}

// Where the limit leaves too little to walk at all, the check refuses and
// says which limit.
TEST_F(TargetDir, NoRoomToWalkRefuses) {
  std::string err = dir + "/err", target = dir + "/t";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((target + "/sub").c_str(), 0755), 0);
  // The three streams, the file the error goes to, and what the run holds
  // of the target leave less than a walk needs under 12.
  EXPECT_EQ(with_limit(12, err, check, target.c_str()), 1);
  EXPECT_EQ(contents(err), "Unsafe target directory " + target +
                               ": cannot inspect " + target +
                               ": Too many open files (RLIMIT_NOFILE is 12)\n");
}

}  // namespace
