// SPDX-License-Identifier: MIT
#include "access/acl_rule.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// Groups for the table: 100 has someone else in it, 50 and 60 do not.
int others_in(gid_t gid) { return gid == 100; }

// /etc/group that cannot be read.
int cannot_tell(gid_t) {
  // EACCES differs from the EINVAL that the parser sets itself, so the last check in
  // MalformedIsNoAcl can tell that this errno came through unchanged.
  errno = EACCES;
  return -1;
}

// The rows fill this by position: tag, permissions, id. The members are wider than the encoded
// fields; blob() cuts tag and perm to 16 bits.
struct entry {
  unsigned tag, perm;
  uint32_t id;
};

// Fills the id of entries that name nobody. The parser does not use the id there: for GROUP_OBJ it
// asks about the |group| argument instead.
const uint32_t NONE = 0xffffffff;
// Repeated here because the parser's own tag values are local to its source file. The two sets
// must agree.
const unsigned USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, GROUP = 8, MASK = 0x10,
               OTHER = 0x20;

// The kernel's form: version 2, then tag, permissions and id, little
// endian.
std::vector<unsigned char> blob(const std::vector<entry> &entries,
                                uint32_t version = 2) {
  std::vector<unsigned char> out;
  auto put = [&](uint32_t value, int bytes) {
    // Shifting puts the low byte first whatever the host's byte order: 65534 in four bytes becomes
    // fe ff 00 00.
    for (int i = 0; i < bytes; i++) out.push_back(value >> (8 * i) & 0xff);
  };
  put(version, 4);
  for (const entry &e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

TEST(AclRule, WhoMayWrite) {
  const entry owner = {USER_OBJ, 7, NONE}, group_rx = {GROUP_OBJ, 5, NONE},
              other_rx = {OTHER, 5, NONE};
  // Taken at run time, since the parser compares ids with geteuid(). When the tests run as root
  // this is 0, and both named users in that row are root.
  uint32_t me = geteuid();
  struct row {
    const char *name;
    std::vector<unsigned char> blob;
    gid_t group;  // the file's own group
    int result;
  } rows[] = {
      {"the owner alone", blob({owner, group_rx, other_rx}), 50, 0},
      {"another user may write",
       blob({owner, {USER, 7, 65534}, group_rx, {MASK, 7, NONE}, other_rx}),
       50, 1},
      {"another user may only read",
       blob({owner, {USER, 5, 65534}, group_rx, {MASK, 7, NONE}, other_rx}),
       50, 0},
      {"root and we may write",
       blob({owner, {USER, 7, 0}, {USER, 7, me}, group_rx, {MASK, 7, NONE},
             other_rx}),
       50, 0},
      {"the mask takes write away",
       blob({owner, {USER, 7, 65534}, {GROUP, 7, 100}, {GROUP_OBJ, 7, NONE},
             {MASK, 5, NONE}, other_rx}),
       100, 0},
      {"a named group with someone else in it",
       blob({owner, group_rx, {GROUP, 7, 100}, {MASK, 7, NONE}, other_rx}), 50,
       1},
      {"a named group with nobody else in it",
       blob({owner, group_rx, {GROUP, 7, 60}, {MASK, 7, NONE}, other_rx}), 50,
       0},
      {"the owning group with someone else in it",
       blob({owner, {GROUP_OBJ, 7, NONE}, other_rx}), 100, 1},
      {"the owning group with nobody else in it",
       blob({owner, {GROUP_OBJ, 7, NONE}, other_rx}), 50, 0},
      {"other may write, whatever the mask",
       blob({owner, group_rx, {MASK, 0, NONE}, {OTHER, 7, NONE}}), 50, 1},
      {"no entries", blob({}), 50, 0},
  };
  // In the mask row, three entries carry write (7 & 2 = 2) and set |masked|, but the later mask
  // gives 5 & 2 = 0, so the result is 0. This holds only if the mask is applied after the last
  // entry.
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(acl_lets_others_write(r.blob.data(), r.blob.size(), r.group,
                                    others_in),
              r.result);
  }
}

TEST(AclRule, MalformedIsNoAcl) {
  std::vector<unsigned char> cut = blob({{USER, 7, 65534}});
  // Leaves 11 bytes, 7 after the header, which is no multiple of 8: the length check refuses it
  // before an entry is read.
  cut.pop_back();
  struct row {
    const char *name;
    std::vector<unsigned char> blob;
  } rows[] = {
      {"shorter than its header", {2, 0}},
      {"a cut entry", cut},
      {"another version", blob({{USER_OBJ, 7, NONE}}, 1)},
      {"an unknown tag", blob({{USER_OBJ, 7, NONE}, {0x40, 7, 65534}})},
      {"two masks", blob({{MASK, 7, NONE}, {MASK, 0, NONE}})},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, so that an EINVAL left by the row before cannot satisfy the check
    // below.
    errno = 0;
    EXPECT_EQ(acl_lets_others_write(r.blob.data(), r.blob.size(), 50,
                                    others_in),
              -1);
    EXPECT_EQ(errno, EINVAL);
  }
  // Who is in a group that may write cannot be told: nor can the answer.
  std::vector<unsigned char> group_writes =
      blob({{USER_OBJ, 7, NONE}, {GROUP_OBJ, 7, NONE}, {OTHER, 5, NONE}});
  errno = 0;
  // The owning group has write, so the parser calls |cannot_tell| and returns at once, before it
  // reaches the OTHER entry.
  EXPECT_EQ(acl_lets_others_write(group_writes.data(), group_writes.size(),
                                  50, cannot_tell),
            -1);
  EXPECT_EQ(errno, EACCES);
}

using AclOnDisk = TempDirTest;

// Read from the file system as setfacl wrote it, through a descriptor
// for reading and through one opened with O_PATH.
TEST_F(AclOnDisk, ReadThroughAnyDescriptor) {
  if (system("command -v setfacl >/dev/null") != 0)
    GTEST_SKIP() << "setfacl (package acl) is not installed";
  std::string plain = dir + "/plain", access = dir + "/access",
              fallback = dir + "/default";
  // setfacl also sets a mask that covers the new entry, so its write bit counts. Id 65534 stands
  // for another user only while the tests run under a different id.
  ASSERT_EQ(system(("mkdir '" + plain + "' '" + access + "' '" + fallback +
                    "' && setfacl -m u:65534:rwx '" + access +
                    "' && setfacl -d -m u:65534:rwx '" + fallback + "'")
                       .c_str()),
            0);
  struct row {
    std::string path;
    int access, fallback;
  } rows[] = {{plain, 0, 0}, {access, 1, 0}, {fallback, 0, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    // O_RDONLY lets fgetxattr read the ACL directly; with O_PATH it fails with EBADF, which
    // exercises the way through /proc/self/fd.
    for (int flags : {O_RDONLY, O_PATH}) {
      int fd = open(r.path.c_str(), flags | O_DIRECTORY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(acl_of_lets_others_write(fd, ACL_ACCESS, getegid(), others_in),
                r.access);
      EXPECT_EQ(acl_of_lets_others_write(fd, ACL_DEFAULT, getegid(), others_in),
                r.fallback);
      close(fd);
    }
  }
}

}  // namespace
