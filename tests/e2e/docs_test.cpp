// SPDX-License-Identifier: MIT
// The manual page and the installation rules.
#include <filesystem>
#include <regex>
#include <set>

#include "harness.h"

namespace {

TEST_F(E2E, ManualRendersCleanlyAndCoversEveryOption) {
  std::string page = build_dir() + "/norvane.1";
  ASSERT_EQ(shell("MANWIDTH=80 man --warnings -E UTF-8 -l '" + page +
                  "' > rendered 2> warnings"),
            0);
  EXPECT_EQ(read_file("warnings"), "");
  std::string rendered = read_file("rendered");
  EXPECT_NE(rendered.find("Norvane Installer " NORVANE_VERSION),
            std::string::npos);

  std::set<std::string> options = {"--create", "--version", "-h"};
  std::string help = read_fixture("installer_help.txt");
  std::regex option(" (--[a-z]+)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert((*it)[1]);
  EXPECT_EQ(options.size(), 15u);  // twelve from the help text
  for (const std::string &o : options)
    EXPECT_NE(rendered.find(o), std::string::npos) << o << " missing";

  // The synopsis names every option of both roles: the builder's, as its
  // own help lists them, and the installer's.
  ASSERT_EQ(shell("cp '" + norvane_binary() + "' stub"), 0);
  run_result builder_help = run("stub", {"--help"});
  ASSERT_EQ(builder_help.status, 0);
  for (auto it = std::sregex_iterator(builder_help.out.begin(),
                                      builder_help.out.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert((*it)[1]);
  size_t from = rendered.find("SYNOPSIS"), to = rendered.find("DESCRIPTION");
  ASSERT_LT(from, to);
  std::string synopsis = rendered.substr(from, to - from);
  for (const std::string &o : options)
    EXPECT_NE(synopsis.find(o), std::string::npos) << o << " not in SYNOPSIS";
}

TEST_F(E2E, InstallPutsProgramStubsAndManualUnderThePrefix) {
  ASSERT_EQ(shell("DESTDIR=" + dir + "/root cmake --install " + build_dir() +
                  " --prefix /opt/nv > /dev/null"),
            0);
  // The stub under test is installed in lib/norvane as norvane-ARCH, and as
  // the builder when it is this machine's own.
  std::string name = std::filesystem::path(norvane_binary()).filename();
  std::string lib = "root/opt/nv/lib/norvane/";
  EXPECT_EQ(shell("test -x root/opt/nv/bin/norvane"), 0);
  if (name.rfind("norvane-", 0) == 0) {
    EXPECT_EQ(shell("cmp -s " + lib + name + " '" + norvane_binary() + "'"), 0);
  } else {
    EXPECT_EQ(shell("cmp -s root/opt/nv/bin/norvane '" + norvane_binary() +
                    "'"),
              0);
  }
  EXPECT_EQ(shell("cmp -s root/opt/nv/share/man/man1/norvane.1 '" +
                  build_dir() + "/norvane.1'"),
            0);

  // The installed builder finds every installed stub by itself.
  write_file("pkg/install.sh", "exit 0\n", 0755);
  ASSERT_EQ(shell("tar -cf pkg.tar -C pkg ."), 0);
  for (const architecture &a : architectures()) {
    const std::string &arch = a.name;
    if (!exists(lib + "norvane-" + arch)) continue;
    SCOPED_TRACE(arch);
    EXPECT_EQ(shell("env -u NORVANE_STUB_DIR root/opt/nv/bin/norvane --arch " +
                    arch + " --create " + arch + ".run pkg.tar"),
              0);
    check_round_trip(arch + ".run", "pkg.tar");
    // The stub's bytes, but for the ELF header that learns of the section.
    EXPECT_EQ(shell("cmp -s -i 64 -n $(($(stat -c %s " + lib + "norvane-" +
                    arch + ") - 64)) " + lib + "norvane-" + arch + " " + arch +
                    ".run"),
              0);
  }
}

}  // namespace
