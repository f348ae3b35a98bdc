// SPDX-License-Identifier: MIT
// Another architecture's stub in a root that holds nothing but that
// architecture's static BusyBox: it builds an installer there and the
// installer runs there, as on such a machine. Run for the foreign stubs
// alone ($NORVANE_BUSYBOX, $NORVANE_ARCH).
#include <stdlib.h>

#include <map>

#include "harness.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

class ForeignRoot : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    const char *busybox = getenv("NORVANE_BUSYBOX");
    ASSERT_NE(busybox, nullptr) << "NORVANE_BUSYBOX names the foreign BusyBox";
    ASSERT_EQ(shell("mkdir -p root/bin root/work root/tmp && cp '" +
                    std::string(busybox) + "' root/bin/busybox"),
              0);
    for (const char *tool : {"sh", "tar", "uname", "printf", "cat", "ls"})
      ASSERT_EQ(shell(std::string("ln -s busybox root/bin/") + tool), 0);
    ASSERT_EQ(shell("cp '" + norvane_binary() + "' root/norvane"), 0);
    write_file("root/work/pkg/install.sh",
               "printf '%s\\n' \"$@\" > /work/args\n"
               "uname -m > /work/machine\n");
    write_file("root/work/pkg/data.txt", "data\n");
  }
  // Runs |line| with the root's own sh, in /work inside the root.
  run_result in_root(const std::string &line) {
    run_setup setup;
    setup.program = "/usr/sbin/chroot";
    setup.argv = {"chroot", path("root"), "/bin/sh", "-c",
                  "cd /work && " + line};
    setup.env = {"PATH=/bin"};
    setup.cwd = dir;
    return run_program(setup);
  }
};

TEST_F(ForeignRoot, BuildsAndInstallsOnItsOwnArchitecture) {
  // What uname -m says on each machine.
  std::map<std::string, std::string> machines;
  for (const architecture &a : architectures()) machines[a.name] = a.uname;
  const char *arch = getenv("NORVANE_ARCH");
  ASSERT_NE(arch, nullptr);
  ASSERT_EQ(machines.count(arch), 1u) << arch;

  run_result r =
      in_root("tar -cf pkg.tar -C pkg . && /norvane --create pkg.run pkg.tar");
  ASSERT_EQ(r.status, 0) << r.err;
  check_round_trip("root/work/pkg.run", "root/work/pkg.tar");

  r = in_root("./pkg.run -- 'two words' -x");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("root/work/args"), "two words\n-x\n");
  EXPECT_EQ(read_file("root/work/machine"), machines.at(arch) + "\n");
  EXPECT_FALSE(exists("root/work/pkg.run.dir"));

  r = in_root("./pkg.run --list");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("install.sh"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("data.txt"), std::string::npos) << r.out;

  r = in_root("./pkg.run --check");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, VERIFIED);

  // One archive byte changed, counted from the end, where the archive
  // is: refused, nothing extracted or run.
  shell(
      "rm -f root/work/args root/work/machine && cp root/work/pkg.run "
      "root/work/bad.run && printf X | dd of=root/work/bad.run bs=1 seek=$(("
      "$(stat -c %s root/work/pkg.run) - 600)) conv=notrunc status=none");
  r = in_root("./bad.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Verifying archive integrity... Failed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("root/work/bad.run.dir"));
  EXPECT_FALSE(exists("root/work/args"));
}

}  // namespace
