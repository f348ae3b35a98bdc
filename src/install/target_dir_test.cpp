#include "install/target_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using TargetDir = TempDirTest;

// Another user swaps the directory this run has just made for one of their
// own before it is entered: the run notices and stays where it is.
TEST_F(TargetDir, DirectoryReplacedAfterItWasMadeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
  struct row {
    const char *name;
    const char *replace;  // run in |dir| once "t" has been made
    std::string reason;
  } rows[] = {
      {"a link to their 0777 directory",
       "mv t ours && mkdir -m 777 theirs && chown 65534 theirs && "
       "ln -s theirs t && chown -h 65534 t",
       "replaced while it was checked"},
      {"their directory", "mv t ours && mkdir t && chown 65534 t",
       "owned by another user"},
      {"root's open directory", "mv t ours && mkdir -m 777 t",
       "writable by other users"},
  };
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string target = dir + "/t";
    system(("rm -rf '" + dir + "'/*").c_str());
    int made = 0, lock = -1;
    ASSERT_EQ(make_target(target.c_str(), &made), 0);
    ASSERT_EQ(made, 1);
    ASSERT_EQ(system(("cd '" + dir + "' && " + r.replace).c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_target(target.c_str(), made, &lock), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unsafe target directory " + target + ": " + r.reason + "\n");
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, before);
    EXPECT_EQ(lock, -1);
  }
}

TEST_F(TargetDir, MadeDirectoryIsEnteredAndLocked) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  std::string target = dir + "/t";
  int created = 0, lock = -1, again = -1;
  ASSERT_EQ(enter_target(target.c_str(), &created, &lock), 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(fs::current_path().string(), target);
  ASSERT_EQ(chdir(before), 0);
  // Another run that finds it waits for nothing and changes nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(enter_target(target.c_str(), &created, &again), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unsafe target directory " + target + ": in use by another run\n");
  EXPECT_EQ(created, 0);
  EXPECT_EQ(fs::current_path().string(), before);
  close(lock);
  // Once the first run is done with it, it is an existing directory like
  // any other.
  ASSERT_EQ(enter_target(target.c_str(), &created, &again), 0);
  EXPECT_EQ(created, 0);
  close(again);
  ASSERT_EQ(chdir(before), 0);
}

}  // namespace
