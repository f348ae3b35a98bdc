// SPDX-License-Identifier: MIT
#include "access/ownership.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace {

class Ownership : public TempDirTest {};

// Who may act as a group, from the two files as they stand.
TEST_F(Ownership, GroupHasSomeoneElse) {
  std::string me = std::to_string(geteuid());
  std::string passwd = "root:x:0:0::/root:/bin/sh\n"
                       "me:x:" + me + ":100::/home/me:/bin/sh\n"
                       "other:x:4242:200::/home/other:/bin/sh\n"
                       "huge:x:4294967296:400::/:/bin/sh\n"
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
      // Read as a 32-bit id, 2^32 would be root's.
      {"a member whose uid is no id", "admins:x:54:huge\n", 54, 1},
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
  // Files that cannot be read tell nothing: the caller says why.
  std::string missing = dir + "/missing";
  errno = 0;
  EXPECT_EQ(group_has_others(50, missing.c_str(), (dir + "/passwd").c_str()),
            -1);
  EXPECT_EQ(errno, ENOENT);
  std::ofstream(dir + "/group") << "staff:x:50:\n";
  errno = 0;
  EXPECT_EQ(group_has_others(50, (dir + "/group").c_str(), missing.c_str()),
            -1);
  EXPECT_EQ(errno, ENOENT);
  // A line too long to read may name anyone.
  std::ofstream(dir + "/group") << "staff:x:50:" << std::string(5000, 'a')
                                << "\n";
  EXPECT_EQ(group_has_others(50, (dir + "/group").c_str(),
                             (dir + "/passwd").c_str()),
            1);
}

}  // namespace
