// SPDX-License-Identifier: MIT
#include "process/path_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JoinPath, JoinsOrUsesNameAlone) {
  char buffer[PATH_BUFFER_SIZE];
  // The length 8 takes "/usr/bin" out of a whole PATH value; the rest is not read.
  join_path(buffer, "/usr/bin:/bin", "pkg.run", 8);
  EXPECT_STREQ(buffer, "/usr/bin/pkg.run");
  join_path(buffer, "/usr/bin/", "pkg.run", 9);
  EXPECT_STREQ(buffer, "/usr/bin//pkg.run");
  join_path(buffer, ":/bin", "pkg.run", 0);
  EXPECT_STREQ(buffer, "pkg.run");
}

// Every candidate of a walk, "|" between them, "!" for one that does not
// fit.
std::string walk(const std::string &path, const std::string &name) {
  char buffer[PATH_BUFFER_SIZE];
  std::string seen;
  int fits;

  // The null returned after the last entry ends the walk. An empty path still gives one candidate,
  // as its end is found only by the first call.
  for (const char *entry = path.c_str(); entry != nullptr;) {
    entry = path_candidate(entry, name.c_str(), buffer, &fits);
    // For an entry that does not fit, nothing was written: the buffer may still hold the candidate
    // before it.
    seen += std::string(seen.empty() ? "" : "|") + (fits ? buffer : "!");
  }
  return seen;
}

TEST(PathCandidate, WalksEveryEntryInOrder) {
  // Name, entry and 2 more bytes may just fill the 4096-byte buffer, as 4094 + 0 + 2 and 1 + 4093
  // + 2 do. One more character in the name makes 4097, which does not fit.
  const std::string n4094(4094, 'n'), e4093(4093, 'e');
  struct row {
    const char *name;
    std::string path, program, candidates;
  } rows[] = {
      {"one entry", "/bin", "sh", "/bin/sh"},
      {"in order", "/usr/bin:/bin", "sh", "/usr/bin/sh|/bin/sh"},
      {"empty: current directory", "/a::/b", "sh", "/a/sh|sh|/b/sh"},
      {"empty first and last", ":/a:", "sh", "sh|/a/sh|sh"},
      {"set but empty", "", "sh", "sh"},
      {"copied as it stands", "/a/:rel", "sh", "/a//sh|rel/sh"},
      // The slash counts even for an empty entry.
      {"empty entry, longest name", "", n4094, n4094},
      {"empty entry, name too long", "", n4094 + "n", "!"},
      {"long entry", e4093, "s", e4093 + "/s"},
      {"too long, then on", e4093 + ":/b", "sh", "!|/b/sh"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(walk(r.path, r.program), r.candidates);
  }
}

}  // namespace
