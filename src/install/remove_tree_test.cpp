// SPDX-License-Identifier: MIT
#include "install/remove_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using RemoveDirectory = TempDirTest;

// Removes dir/|name| as a run does: through descriptors opened before.
int remove_in(const std::string &dir, const char *name) {
  int parent = open(dir.c_str(), O_PATH | O_DIRECTORY);
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  int result = remove_held_directory(parent, name, fd, (dir + "/" + name).c_str());
  close(fd);
  close(parent);
  return result;
}

TEST_F(RemoveDirectory, RemovesTreeButNotWhatLinksPointTo) {
  fs::create_directories(dir + "/t/a/b");
  std::ofstream(dir + "/t/a/b/f") << "x";
  std::ofstream(dir + "/outside") << "keep";
  fs::create_directory(dir + "/outdir");
  std::ofstream(dir + "/outdir/g") << "keep";
  fs::create_symlink(dir + "/outside", dir + "/t/link");
  fs::create_directory_symlink(dir + "/outdir", dir + "/t/a/dirlink");
  fs::create_symlink(dir + "/missing", dir + "/t/dangling");

  testing::internal::CaptureStderr();
  EXPECT_EQ(remove_in(dir, "t"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir + "/t"));
  EXPECT_TRUE(fs::exists(dir + "/outside"));
  EXPECT_TRUE(fs::exists(dir + "/outdir/g"));
}

TEST_F(RemoveDirectory, TopThatIsGoneOrMovedIsLeft) {
  // Removed behind our back: nothing of its own to blame.
  fs::create_directories(dir + "/gone");
  int parent = open(dir.c_str(), O_PATH | O_DIRECTORY);
  int fd = openat(parent, "gone", O_RDONLY | O_DIRECTORY);
  fs::remove(dir + "/gone");
  std::string top = dir + "/gone";
  testing::internal::CaptureStderr();
  EXPECT_NE(remove_held_directory(parent, "gone", fd, top.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Directory `" + top + "' has not been removed\n");
  close(fd);

  // Renamed, and another directory put in its place: what it held goes,
  // the newcomer and the moved one stay.
  fs::create_directories(dir + "/t/sub");
  std::ofstream(dir + "/t/sub/f") << "x";
  fd = openat(parent, "t", O_RDONLY | O_DIRECTORY);
  fs::rename(dir + "/t", dir + "/moved");
  fs::create_directories(dir + "/t");
  std::ofstream(dir + "/t/theirs") << "keep";
  top = dir + "/t";
  testing::internal::CaptureStderr();
  EXPECT_NE(remove_held_directory(parent, "t", fd, top.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            top + " was moved during the run: left in place\n");
  EXPECT_TRUE(fs::exists(dir + "/t/theirs"));
  EXPECT_TRUE(fs::is_empty(dir + "/moved"));
  close(fd);
  close(parent);
}

TEST_F(RemoveDirectory, StaysOnTheTreesMount) {
  // A bind mount of a directory of the same file system: only the mount's
  // identity tells it apart.
  fs::create_directories(dir + "/t/sub/mnt");
  fs::create_directory(dir + "/kept");
  std::ofstream(dir + "/kept/file") << "keep";
  std::ofstream(dir + "/t/sub/before") << "x";
  std::string mnt = dir + "/t/sub/mnt";
  if (system(("mount --bind '" + dir + "/kept' '" + mnt + "'").c_str()) != 0)
    GTEST_SKIP() << "mount --bind needs root";
  testing::internal::CaptureStderr();
  EXPECT_NE(remove_in(dir, "t"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(system(("umount '" + mnt + "'").c_str()), 0);
  EXPECT_EQ(err, "Cannot remove `" + mnt + "': " + strerror(EBUSY) +
                     "\nDirectory `" + dir + "/t' has not been removed\n");
  EXPECT_TRUE(fs::exists(dir + "/kept/file"));
}

TEST_F(RemoveDirectory, LargeAndDeepTrees) {
  // More entries than one block of the listing holds, and more levels than
  // a few.
  std::string deep = dir + "/t";
  for (int i = 0; i < 100; i++) deep += "/d";
  fs::create_directories(deep);
  for (int i = 0; i < 3000; i++)
    std::ofstream(dir + "/t/file-with-a-longish-name-" + std::to_string(i));
  std::ofstream(deep + "/f") << "x";
  testing::internal::CaptureStderr();
  EXPECT_EQ(remove_in(dir, "t"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir + "/t"));
}

}  // namespace
