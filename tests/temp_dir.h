// SPDX-License-Identifier: MIT
// Unit tests that need files: a fresh directory for each test.
#ifndef NORVANE_TESTS_TEMP_DIR_H
#define NORVANE_TESTS_TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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

#endif
