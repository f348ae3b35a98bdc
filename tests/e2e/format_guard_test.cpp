// SPDX-License-Identifier: MIT
// scripts/check-format-strings, which every build runs: on the sources as
// they are, on a copy of them with one format gone wrong, and on a table
// of small files.
#include <algorithm>

#include "fixture.h"
#include "harness.h"

namespace {

std::string guard() { return source_dir() + "/scripts/check-format-strings"; }

TEST_F(E2E, FormatGuardPassesTheSourcesAndItsFixture) {
  EXPECT_EQ(shell(guard() + " " + source_dir() + "/src > out 2> err"), 0)
      << read_file("err");
  EXPECT_EQ(read_file("err"), "");
  EXPECT_EQ(shell(guard() + " " + source_dir() +
                  "/tests/fixtures/format_strings > out 2> err"),
            0)
      << read_file("err");
  EXPECT_EQ(read_file("out"),
            "check-format-strings: 8 formats in 8 calls, each within the "
            "stub's printf\n");
}

// A %f in a message of a copy of src/ fails the guard, by file and line.
TEST_F(E2E, FormatGuardCatchesAFloatSeededInTheSources) {
  ASSERT_EQ(shell("cp -r " + source_dir() + "/src copy"), 0);
  std::string file = "copy/builder/create_installer.cpp";
  ASSERT_EQ(shell("grep -q 'report_warning(strict,' " + file), 0);
  ASSERT_EQ(
      shell(
          "sed -i '0,/report_warning(strict,/s//report_warning(strict, \"%.1f "
          "MB: \"/' " +
          file),
      0);
  ASSERT_EQ(shell("sed -n '/%.1f MB/=' " + file + " > line"), 0);
  std::string line = read_file("line");
  ASSERT_NE(line, "");
  line.pop_back();
  EXPECT_EQ(shell(guard() + " copy > out 2> err"), 1);
  std::string err = read_file("err");
  EXPECT_EQ(err.rfind("check-format-strings: copy/builder/create_installer"
                      ".cpp:" + line + ": \"%.1f\" in \"%.1f MB: %s ", 0),
            0u)
      << err;
  EXPECT_TRUE(ends_with(err, "\": the stub's printf does not implement "
                             "it\n"))
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

struct guard_case {
  const char *name;
  const char *call;    // a statement in a function of its own
  const char *caught;  // what the guard names, or "" for a format it passes
};

// Each call in a file of its own, beside a function of the file's own
// marked as taking a format, as report.cpp marks its own.
TEST_F(E2E, FormatGuardTakesOnlyWhatTheStubsPrintfImplements) {
  const guard_case cases[] = {
      {"float", "printf(\"%f\\n\", 1.0);", "\"%f\""},
      {"exponent", "fprintf(stderr, \"%5.2e\", 1.0);", "\"%5.2e\""},
      {"general", "snprintf(b, 9, \"%g\", 1.0);", "\"%g\""},
      {"hex float", "dprintf(2, \"%a\", 1.0);", "\"%a\""},
      {"long double", "printf(\"%Lg\", (long double)1);", "\"%L\""},
      {"errno text", "note(1, \"failed: %m\\n\");", "\"%m\""},
      {"count", "printf(\"%n\", &n);", "\"%n\""},
      {"wide string", "printf(\"%ls\", L\"w\");", "\"%ls\""},
      {"wide char", "printf(\"%lc\", 1);", "\"%lc\""},
      {"positional", "printf(\"%1$s\", \"a\");", "\"%1$\""},
      {"grouping", "printf(\"%'d\", 1);", "\"%'\""},
      {"percent last", "printf(\"100%\");", "\"%\""},
      {"split", "printf(\"%\" \"f\", 1.0);", "\"%f\""},
      {"ternary", "printf(n ? \"%d\" : \"%f\", 1);", "\"%f\""},
      {"marked before", "say(\"%e\", 1.0);", "\"%e\""},
      {"not a literal", "printf(b);",
       "printf() is given a format that is "
       "not a string literal"},
      {"another's format", "vfprintf(stderr, b, args);",
       "vfprintf() is given a format"},
      {"integers",
       "printf(\"%-+5lld|%#.3hhx|%*zu|%jd\", 1LL, 2, 3, "
       "(size_t)4, (intmax_t)5);",
       ""},
      {"strings", "printf(\"%.*s|%-3c|%p|%%\", 1, \"a\", 'c', b);", ""},
      // The report functions end the line themselves.
      {"reported newline", "report(\"done\" \"\\n\");",
       "report() ends the line itself: a format that ends in \\n prints"},
      {"reported line", "report(\"done\\nagain %s\", b);", ""},
  };
  for (const guard_case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(shell("rm -rf case && mkdir case"), 0);
    write_file("case/a.cpp",
               std::string("#include <stdarg.h>\n#include <stdio.h>\n"
                           "void note(int level, const char *format, ...)\n"
                           "    __attribute__((format(printf, 2, 3)));\n"
                           "__attribute__((format(printf, 1, 2)))\n"
                           "void say(const char *format, ...); void "
                           "report(const char *format, ...)"
                           " __attribute__((format(printf, 1, 2)));\n"
                           "void f(char *b, int n, va_list args) {\n  ") +
                   c.call + "\n}\n");
    int status = shell(guard() + " case > out 2> err");
    std::string err = read_file("err");
    if (*c.caught == '\0') {
      EXPECT_EQ(status, 0) << err;
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.rfind("check-format-strings: case/a.cpp:8: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.caught), std::string::npos) << err;
  }
}

}  // namespace
