#include "install/remove_tree.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using RemoveDirectory = TempDirTest;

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
  EXPECT_EQ(remove_directory((dir + "/t").c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir + "/t"));
  EXPECT_TRUE(fs::exists(dir + "/outside"));
  EXPECT_TRUE(fs::exists(dir + "/outdir/g"));
}

TEST_F(RemoveDirectory, MissingTopIsReported) {
  std::string top = dir + "/gone";
  testing::internal::CaptureStderr();
  EXPECT_NE(remove_directory(top.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Directory `" + top + "' has not been removed\n");
}

TEST(RemoveEntry, ReportsEntriesItCannotHandle) {
  struct row {
    int type;
    std::string err;
  } rows[] = {
      {FTS_DNR, "Error: Directory `p' is not readable\n"},
      {FTS_NS, "Error: Cannot stat `p'\n"},
      {FTS_DC, "Error: Something went wrong deleting `p'\n"},
      {FTS_ERR, "Error: Something went wrong deleting `p'\n"},
  };
  for (const row &r : rows) {
    FTSENT entry;
    memset(&entry, 0, sizeof entry);
    entry.fts_path = entry.fts_accpath = (char *)"p";
    entry.fts_info = r.type;
    testing::internal::CaptureStderr();
    EXPECT_EQ(remove_entry(&entry), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
  }
}

}  // namespace
