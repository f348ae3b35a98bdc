// SPDX-License-Identifier: MIT
#include "launcher/self_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace {

// A temporary tree with executables a/prog, c/prog and ./prog; b/prog is
// there but not executable. The test runs inside it.
class FindProgramPath : public TempCwdTest {
 protected:
  void SetUp() override {
    TempCwdTest::SetUp();
    for (const char *d : {"a", "b", "c"})
      std::filesystem::create_directory(dir + "/" + d);
    make("a/prog", 0755, "x");
    make("b/prog", 0644, "x");
    make("c/prog", 0755, "x");
    make("prog", 0755, "x");
  }
  // The path found for |argv0| under PATH |path| (null: unset), with stderr.
  std::string find(const char *argv0, const char *path, std::string *err) {
    set_path(path);
    testing::internal::CaptureStderr();
    char *found = find_program_path(argv0);
    *err = testing::internal::GetCapturedStderr();
    std::string result = found == nullptr ? "(null)" : found;
    free(found);
    return result;
  }
};

TEST_F(FindProgramPath, SearchesPathInOrder) {
  struct row {
    const char *argv0;
    const char *path;
    const char *found;
    const char *err;
  } rows[] = {
      {"prog", "b:a:c", "a/prog", ""},
      {"prog", "b::a", "prog", ""},  // empty element: current directory
      {"prog", "b:", "prog", ""},    // empty last element
      {"prog", "", "prog", ""},      // set but empty
      {"prog", "b", "(null)", "Cannot find prog executable\n"},
      {"prog", "a/", "a//prog", ""},      // element copied unchanged
      {"./prog", nullptr, "./prog", ""},  // a slash: PATH never read
      {"c/prog", "a", "c/prog", ""},
      {"b/prog", "a", "(null)", "Cannot find b/prog executable\n"},
      {"prog", nullptr, "(null)", "Cannot find PATH env\n"},
      {"nothere", "a:b:c", "(null)", "Cannot find nothere executable\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.argv0) + " PATH=" + (r.path ? r.path : "unset"));
    std::string err;
    EXPECT_EQ(find(r.argv0, r.path, &err), r.found);
    EXPECT_EQ(err, r.err);
  }
}

TEST_F(FindProgramPath, BoundsTheBuffer) {
  std::string err;
  std::string name4094(4094, 'n'), name4095(4095, 'n');
  // 4094 + 0 + 2 fits: tested, and simply not found.
  EXPECT_EQ(find(name4094.c_str(), "", &err), "(null)");
  EXPECT_EQ(err, "Cannot find " + name4094 + " executable\n");
  EXPECT_EQ(find(name4095.c_str(), "", &err), "(null)");
  EXPECT_EQ(err, "Too long PATH \n");
  EXPECT_EQ(find(name4095.c_str(), "a:b", &err), "(null)");
  EXPECT_EQ(err, "Too big PATH a:b\n");
  std::string long_path = "./" + std::string(4094, 'p');
  EXPECT_EQ(find(long_path.c_str(), "a", &err), "(null)");
  EXPECT_EQ(err, "Too long program name " + long_path + "\n");
}

}  // namespace
