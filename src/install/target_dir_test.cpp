// SPDX-License-Identifier: MIT
#include "install/target_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
    ASSERT_EQ(make_target(&t), 1);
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
  if (make_target(t) >= 0) return open_target(t);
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

// Who may act as a group, from the two files as they stand.
TEST_F(TargetDir, GroupHasSomeoneElse) {
  std::string me = std::to_string(geteuid());
  std::string passwd = "root:x:0:0::/root:/bin/sh\n"
                       "me:x:" + me + ":100::/home/me:/bin/sh\n"
                       "other:x:4242:200::/home/other:/bin/sh\n"
                       "last:x:4343:300::/:/bin/sh";  // no newline at its end
  struct row {
    const char *name;
    std::string group;
    gid_t gid;
    int others;
  } rows[] = {
      {"no members", "staff:x:50:\n", 50, 0},
      {"root and us", "admins:x:51:root,me\n", 51, 0},
      {"another member", "admins:x:51:root,other\n", 51, 1},
      {"a member nobody knows", "admins:x:51:ghost\n", 51, 1},
      {"another user's primary group", "theirs:x:200:\n", 200, 1},
      {"ours alone", "mine:x:100:\n", 100, 0},
      {"on a last line without a newline", "a:x:1:\nlast:x:300:", 300, 1},
      {"the gid on a second line too", "a:x:52:\nb:x:52:other\n", 52, 1},
      {"not listed", "staff:x:50:\n", 53, 1},
      {"other sources of groups", "staff:x:50:\n+:::\n", 50, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::ofstream(dir + "/group") << r.group;
    std::ofstream(dir + "/passwd") << passwd;
    EXPECT_EQ(group_has_others(r.gid, (dir + "/group").c_str(),
                               (dir + "/passwd").c_str()),
              r.others);
  }
}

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
