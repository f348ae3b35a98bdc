// SPDX-License-Identifier: MIT
// Unit tests that need files: a fresh directory for each test.
#ifndef NORVANE_TESTS_TEMP_DIR_H
#define NORVANE_TESTS_TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// |dir| is made under /tmp before each test and removed after it, never
// with the code under test.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvane-unit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string dir;
};

// A TempDirTest that runs inside |dir| and may change PATH: the current
// directory and PATH are put back after it.
class TempCwdTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    char *cwd = getcwd(nullptr, 0);
    old_cwd = cwd;
    free(cwd);
    const char *path = getenv("PATH");
    had_path = path != nullptr;
    if (had_path) old_path = path;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    set_path(had_path ? old_path.c_str() : nullptr);
    TempDirTest::TearDown();
  }
  // PATH set to |path|, or unset for null.
  void set_path(const char *path) {
    if (path == nullptr)
      unsetenv("PATH");
    else
      setenv("PATH", path, 1);
  }
  // A file |name| below |dir| holding |text|, of |mode|.
  void make(const std::string &name, int mode, const std::string &text) {
    std::ofstream(dir + "/" + name) << text;
    chmod((dir + "/" + name).c_str(), mode);
  }

  std::string old_cwd, old_path;
  bool had_path = false;
};

#endif
