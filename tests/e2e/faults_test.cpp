// SPDX-License-Identifier: MIT
// Faults from the environment: each must end with a message and status
// 255, never a signal, and lose nothing.
#include "harness.h"

namespace {

class Faults : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
    std::string tar = make_package("pkg", "exit 0\n",
                                   {{"big.bin", std::string(300000, 'x')}});
    build_installer("pkg.run", tar);
  }
  bool has(const run_result &r, const std::string &text) {
    return r.err.find(text) != std::string::npos;
  }
};

TEST_F(Faults, DiskFillingWhileTarExtracts) {
  // With SIGXFSZ ignored, the size limit acts as a full disk does: tar's
  // writes fail, tar reads on and exits non-zero.
  if (emulated())
    GTEST_SKIP() << "qemu-user does not hand an ignored SIGXFSZ down to the "
                    "native tar it starts, so qemu, not the stub, decides "
                    "how tar ends";
  run_setup setup = setup_for("pkg.run", {});
  setup.wrap = {"/usr/bin/prlimit", "--fsize=100000", "/bin/sh", "-c",
                "trap '' XFSZ; exec \"$0\" \"$@\""};
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(has(r, "tar: ./big.bin"))
      << r.err;  // tar says what it could not write
  EXPECT_TRUE(
      ends_with(r.err, "Close tar pipe error: tar exited with status 2\n"))
      << r.err;
  // The partial tree this run made is gone; --keep keeps it.
  EXPECT_FALSE(exists("pkg.run.dir"));
  setup.argv.push_back("--keep");
  r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(exists("pkg.run.dir/install.sh"));
}

TEST_F(Faults, SizeLimitKillingTar) {
  // Under the default disposition the limit kills tar; we still end with a
  // message and 255.
  run_setup setup = setup_for("pkg.run", {});
  setup.wrap = {"/usr/bin/prlimit", "--fsize=100000"};
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(
      ends_with(r.err, "Close tar pipe error: tar was killed by signal 25\n"))
      << r.err;
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(Faults, FailedExtractionLeavesAnExistingDirectoryAlone) {
  write_file("pkg.run.dir/mine.txt", "mine\n");
  write_fake_tar("failing", "/bin/tar \"$@\"\nexit 2\n");
  run_setup setup = setup_for("pkg.run", {});
  setup.env = {"PATH=" + path("failing") + ":/usr/bin:/bin"};
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Close tar pipe error: tar exited with status 2\n");
  EXPECT_EQ(read_file("pkg.run.dir/mine.txt"), "mine\n");
  EXPECT_TRUE(exists("pkg.run.dir/big.bin"));
}

TEST_F(Faults, NoTarOnPath) {
  run_setup setup = setup_for("pkg.run", {});
  setup.env = {"PATH=" + path("empty")};
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(has(r, "tar: not found")) << r.err;
  EXPECT_TRUE(
      ends_with(r.err, "Close tar pipe error: tar exited with status 127\n"))
      << r.err;
  EXPECT_FALSE(exists("pkg.run.dir"));
}

}  // namespace
