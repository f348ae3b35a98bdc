// SPDX-License-Identifier: MIT
// Whole runs with each host tar an installer may meet, on plain and
// compressed archives.
#include "harness.h"

namespace {

struct host_tar_case {
  const char *tar;          // GNU, bsdtar, BusyBox
  const char *compression;  // none, gzip, bzip2, xz, zstd
  bool supported;
};

void PrintTo(const host_tar_case &c, std::ostream *os) {
  *os << c.tar << "/" << c.compression;
}

class HostTar : public E2E,
                public ::testing::WithParamInterface<host_tar_case> {
 protected:
  // A directory holding only "tar", linked to the implementation.
  std::string install_tar(const std::string &tar) {
    std::string target = tar == "GNU"      ? "/bin/tar"
                         : tar == "bsdtar" ? "/usr/bin/bsdtar"
                                           : "/bin/busybox";
    EXPECT_EQ(shell("mkdir -p hosttar && ln -sf " + target + " hosttar/tar"),
              0);
    return path("hosttar");
  }
  // pkg.run whose archive is compressed with |compression|.
  void build(const std::string &compression) {
    // Members of another owner, one of them setuid: root's extraction
    // makes them root's.
    write_file("pkg/install.sh",
               "printf '%s\\n' \"$@\" > ../args\n"
               "stat -c '%u %a' share/data.txt share/helper > ../modes\n");
    write_file("pkg/share/data.txt", "payload\n");
    write_file("pkg/share/helper", "#!/bin/sh\n", 04755);
    ASSERT_EQ(shell("tar --owner=1234 --group=1234 -cf pkg.tar -C pkg ."), 0);
    std::string command = compression == "none"    ? "cat"
                          : compression == "zstd"  ? "zstd -q -c"
                          : compression == "xz"    ? "xz -c"
                          : compression == "bzip2" ? "bzip2 -c"
                                                   : "gzip -c -n";
    ASSERT_EQ(shell(command + " < pkg.tar > pkg.archive"), 0);
    build_installer("pkg.run", "pkg.archive");
  }
};

TEST_P(HostTar, InstallsAndLists) {
  const host_tar_case &c = GetParam();
  build(c.compression);
  run_setup setup = setup_for("pkg.run", {"--", "one arg"});
  setup.env = {"PATH=" + install_tar(c.tar) + ":/usr/bin:/bin"};
  run_result r = run_program(setup);
  EXPECT_EQ(r.signal, 0);
  if (!c.supported) {
    // BusyBox tar has no zstd: it quits before reading, and we say so.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("tar pipe error"), std::string::npos) << r.err;
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Verifying archive integrity... Succeed.\n"
            "Uncompressing in pkg.run.dir...\n");
  EXPECT_EQ(read_file("args"), "one arg\n");
  // bsdtar keeps no setuid bit on a file whose owner it did not restore.
  EXPECT_EQ(read_file("modes"),
            std::string("0 644\n0 ") +
                (c.tar == std::string("bsdtar") ? "755\n" : "4755\n"));
  EXPECT_FALSE(exists("pkg.run.dir"));

  setup.argv = {"./pkg.run", "--list"};
  r = run_program(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("share/data.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("install.sh"), std::string::npos) << r.out;
}

std::vector<host_tar_case> all_cases() {
  std::vector<host_tar_case> cases;
  for (const char *tar : {"GNU", "bsdtar", "BusyBox"})
    for (const char *compression : {"none", "gzip", "bzip2", "xz", "zstd"})
      cases.push_back({tar, compression,
                       !(std::string(tar) == "BusyBox" &&
                         std::string(compression) == "zstd")});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, HostTar, ::testing::ValuesIn(all_cases()),
                         [](const auto &info) {
                           return std::string(info.param.tar) + "_" +
                                  info.param.compression;
                         });

}  // namespace
