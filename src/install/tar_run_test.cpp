#include "install/tar_run.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/installer_options.h"

namespace {

TEST(TarCommandFor, PicksTheFlagFromTheFirstBytes) {
  struct row {
    const char *name;
    std::string magic;
    const char *extract;
    const char *list;
  } rows[] = {
      {"plain tar", std::string("./\0\0\0\0", 6), "tar -xf -", "tar -tvf -"},
      {"gzip", "\x1f\x8b\x08\0\0\0", "tar -xzf -", "tar -tvzf -"},
      {"bzip2", "BZh91A", "tar -xjf -", "tar -tvjf -"},
      {"xz", std::string("\xfd\x37zXZ\0", 6), "tar -xJf -", "tar -tvJf -"},
      {"zstd", "\x28\xb5\x2f\xfd\0\0", "tar --zstd -xf -", "tar --zstd -tvf -"},
      {"xz cut short", "\xfd\x37zXZ", "tar -xf -", "tar -tvf -"},
      {"one byte", "\x1f", "tar -xf -", "tar -tvf -"},
      {"empty", "", "tar -xf -", "tar -tvf -"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const unsigned char *bytes = (const unsigned char *)r.magic.data();
    EXPECT_STREQ(tar_command_for(TAR_EXTRACT, bytes, r.magic.size()),
                 r.extract);
    EXPECT_STREQ(tar_command_for(TAR_LIST, bytes, r.magic.size()), r.list);
  }
}

}  // namespace
