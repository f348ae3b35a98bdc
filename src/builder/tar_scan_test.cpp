#include "builder/tar_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Archives made by the host's GNU tar from a directory of files.
class TarScan : public TempDirTest {
 protected:
  void file(const std::string &name, size_t size = 3) {
    fs::create_directories(fs::path(dir + "/d/" + name).parent_path());
    std::ofstream(dir + "/d/" + name) << std::string(size, 'x');
  }
  // The archive that |command| writes to "a", run in the package directory.
  std::string archive(const std::string &command) {
    std::string line = "cd '" + dir + "/d' && " + command + " > ../a";
    EXPECT_EQ(system(line.c_str()), 0) << command;
    std::ifstream in(dir + "/a", std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
  }
};

// The verdict, which must not depend on how the bytes are cut into reads.
int lacks_script(const std::string &bytes) {
  int verdict = -1;
  for (size_t chunk : {bytes.size() + 1, size_t{1}, size_t{7}, size_t{513}}) {
    tar_scan scan;
    tar_scan_start(&scan);
    for (size_t at = 0; at < bytes.size(); at += chunk)
      tar_scan_feed(&scan, (const unsigned char *)bytes.data() + at,
                    std::min(chunk, bytes.size() - at));
    int lacks = tar_scan_lacks_script(&scan);
    tar_scan_end(&scan);
    if (verdict != -1) {
      EXPECT_EQ(lacks, verdict) << "read by " << chunk;
    }
    verdict = lacks;
  }
  return verdict;
}

// Too long for a header's name field, split where ustar can split it.
std::string long_name(char c) {
  std::string part(60, c);
  return part + "/" + part + "/" + part;
}

TEST_F(TarScan, FindsTheScriptOnlyAtTheTop) {
  struct row {
    const char *name;
    std::vector<std::string> files;
    const char *command;
    int lacks;
  } rows[] = {
      {"no script", {"a", "b/c"}, "tar -cf - .", 1},
      {"one level down", {"pkg/install.sh", "pkg/a"}, "tar -cf - .", 1},
      {"top, as install.sh", {"a", "install.sh"}, "tar -cf - a install.sh", 0},
      {"top, as ./install.sh", {"a", "install.sh"}, "tar -cf - .", 0},
      {"a directory named install.sh", {"install.sh/a"}, "tar -cf - .", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(dir + "/d");
    for (const std::string &f : r.files) file(f);
    EXPECT_EQ(lacks_script(archive(r.command)), r.lacks);
  }
}

TEST_F(TarScan, FollowsMembersOfOddSizesAndLongNames) {
  std::string list;
  for (int i = 0; i < 60; i++) {
    std::string name = "m" + std::to_string(i);
    file(name, i * 37 + (i % 3 ? 511 : 1));
    list += " " + name;
  }
  file(long_name('g') + "x", 700);
  file(long_name('g') + "/install.sh");  // deep, not at the top
  file("install.sh");
  struct row {
    const char *format;
    const char *extra;  // the script last, or not at all
    int lacks;
  } rows[] = {
      {"gnu", " install.sh", 0},   {"gnu", "", 1},
      {"pax", " install.sh", 0},   {"pax", "", 1},
      {"ustar", " install.sh", 0}, {"ustar", "", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.format) + r.extra);
    std::string tar =
        archive(std::string("tar --format=") + r.format + " -cf -" + list +
                " " + std::string(60, 'g') + r.extra);
    EXPECT_EQ(lacks_script(tar), r.lacks);
  }
}

TEST_F(TarScan, GivesNoVerdictOnWhatIsNotAPlainTarWithMembers) {
  file("a");
  struct row {
    const char *name;
    std::string bytes;
  } rows[] = {
      {"no bytes", ""},
      {"no members", archive("tar -cf - -T /dev/null")},
      {"gzip", archive("tar -czf - .")},
      {"text", std::string(2048, 'z')},
      {"text with the magic",
       std::string(257, 'z') + "ustar" + std::string(1786, 'z')},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(lacks_script(r.bytes), 0);
  }
  // What ends early holds no script either.
  EXPECT_EQ(lacks_script(archive("tar -cf - a").substr(0, 700)), 1);
  // A damaged header after the first member leaves tar to complain.
  file("b", 600);
  std::string damaged = archive("tar -cf - a b");
  damaged[1024 + 257] ^= 1;  // its magic, so that its checksum counts
  EXPECT_EQ(lacks_script(damaged), 0);
}

}  // namespace
