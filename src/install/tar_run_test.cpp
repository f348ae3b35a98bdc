// SPDX-License-Identifier: MIT
#include "install/tar_run.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/installer_options.h"
#include "package/package_format.h"

namespace {

// Runs sample archive openings through compression_of and then tar_command_for, comparing the
// resulting command lines for extracting, extracting as root and listing. Openings too short to
// name a compressor must give the plain tar form.
TEST(TarCommandFor, PicksTheFlagFromTheFirstBytes) {
  struct row {
    const char *name;
    // Bytes with an explicit length keep their NULs; a bare literal ends at its first one, so the
    // gzip row holds three bytes.
    std::string magic;
    const char *extract;
    const char *as_root;
    const char *list;
  } rows[] = {
      {"plain tar", std::string("./\0\0\0\0", 6), "tar -xf -", "tar -xof -",
       "tar -tvf -"},
      {"gzip", "\x1f\x8b\x08\0\0\0", "tar -xzf -", "tar -xzof -",
       "tar -tvzf -"},
      {"bzip2", "BZh91A", "tar -xjf -", "tar -xjof -", "tar -tvjf -"},
      {"xz", std::string("\xfd\x37zXZ\0", 6), "tar -xJf -", "tar -xJof -",
       "tar -tvJf -"},
      {"zstd", "\x28\xb5\x2f\xfd\0\0", "tar --zstd -xf -", "tar --zstd -xof -",
       "tar --zstd -tvf -"},
      {"xz cut short", "\xfd\x37zXZ", "tar -xf -", "tar -xof -", "tar -tvf -"},
      {"one byte", "\x1f", "tar -xf -", "tar -xof -", "tar -tvf -"},
      {"empty", "", "tar -xf -", "tar -xof -", "tar -tvf -"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    int compression = compression_of((const unsigned char *)r.magic.data(),
                                     r.magic.size());
    EXPECT_STREQ(tar_command_for(TAR_EXTRACT, 0, 0, compression), r.extract);
    EXPECT_STREQ(tar_command_for(TAR_EXTRACT, 1, 0, compression), r.as_root);
    EXPECT_STREQ(tar_command_for(TAR_LIST, 0, 0, compression), r.list);
    // Listing ignores both root and GNU tar, so setting them must change nothing.
    EXPECT_STREQ(tar_command_for(TAR_LIST, 1, 1, compression), r.list);
    // GNU tar is told to leave the target's own mode alone.
    for (int as_root : {0, 1}) {
      std::string plain = as_root ? r.as_root : r.extract;
      // Copied into a string because the returned line is a static buffer, and the erase below
      // edits it.
      std::string gnu = tar_command_for(TAR_EXTRACT, as_root, 1, compression);
      EXPECT_NE(gnu.find(" --no-overwrite-dir -x"), std::string::npos) << gnu;
      // The 19 characters are the option and its leading space: "tar --no-overwrite-dir -xof -"
      // becomes "tar -xof -".
      gnu.erase(gnu.find(" --no-overwrite-dir"), 19);
      EXPECT_EQ(gnu, plain);
    }
  }
}

}  // namespace
