// SPDX-License-Identifier: MIT
#include "text/report.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// Sends a table of calls through the reporting functions and compares everything each one writes
// to standard error with the expected text, newline included, so that a missing newline or a stray
// second line fails the row.
TEST(Report, OneLineWithTheReasonOrWithout) {
  std::string long_path(300, 'x');
  struct row {
    const char *name;
    void (*call)(const std::string &);
    std::string expected;
  } rows[] = {
      {"errno",
       [](const std::string &) {
         errno = ENOENT;
         report_errno("Cannot open %s", "pkg.run");
       },
       std::string("Cannot open pkg.run: ") + strerror(ENOENT) + "\n"},
      {"given error",
       [](const std::string &) {
         // Cleared so that the reason can come only from the ENOSPC argument and not from the
         // errno that the row before left behind.
         errno = 0;
         report_error(ENOSPC, "Cannot write %s", "pkg.run");
       },
       std::string("Cannot write pkg.run: ") + strerror(ENOSPC) + "\n"},
      {"plain", [](const std::string &) { report("Unsafe %s", "package"); },
       "Unsafe package\n"},
      // Past the line buffer, nothing is cut off.
      {"long",
       [](const std::string &path) {
         errno = EACCES;
         report_errno("Cannot open %s", path.c_str());
       },
       "Cannot open " + long_path + ": " + strerror(EACCES) + "\n"},
      {"warning",
       [](const std::string &) { report_warning(0, "%s is empty", "pkg"); },
       "Warning: pkg is empty\n"},
      {"warning as an error, long",
       [](const std::string &path) {
         report_warning(1, "%s is empty", path.c_str());
       },
       "Error: " + long_path + " is empty\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Capture starts just before the call and ends when the text is fetched, so a row is compared
    // with its own output alone.
    testing::internal::CaptureStderr();
    r.call(long_path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.expected);
  }
}

}  // namespace
