// SPDX-License-Identifier: MIT
// What a run may change: only what it extracted, only in a directory that
// no other user or run can steer, and nothing beyond the tree's own mount
// when it is removed.
#include <sys/stat.h>

#include "harness.h"

namespace {

// Runs installers with root's rights, save for one run as an ordinary user, and checks what they
// leave on disk. Each test packs a tree into pkg.run, runs it, then compares exit status, messages
// and files with what is expected. File states are compared as text from stat, which passes
// through one scratch file, so a listing is read back before the next one overwrites it.
const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

class RootInstall : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // Owners, modes and sizes of everything under |name|.
  std::string snapshot(const std::string &name) {
    // Sorting makes two snapshots comparable whatever order find walks in. Contents are not
    // covered, just their size.
    shell("find '" + name + "' -exec stat -c '%n %U %a %s' {} + | sort > " +
          "listing");
    return read_file("listing");
  }
  std::string mode_of(const std::string &name) {
    shell("stat -c '%U %a' '" + name + "' > listing");
    return read_file("listing");
  }
};

TEST_F(RootInstall, ExtractionChangesOnlyWhatItExtracts) {
  write_file("pkg/install.sh", "exit 0\n", 0755);
  write_file("pkg/bin/tool", "#!/bin/sh\n", 04755);
  write_file("pkg/doc.txt", "doc\n");
  // The archive names 1234 as owner of everything, so a tar run by root that restored owners would
  // show up in mode_of below.
  ASSERT_EQ(shell("tar --owner=1234 --group=1234 -cf pkg.tar -C pkg ."), 0);
  build_installer("pkg.run", "pkg.tar");
  // What the target held before: another user's files, a setuid helper.
  write_file("opt/theirs.txt", "theirs\n", 0640);
  write_file("opt/sub/more.txt", "more\n", 0600);
  write_file("opt/helper", "#!/bin/sh\n", 04755);
  ASSERT_EQ(shell("chown 65534:65534 opt/theirs.txt opt/sub/more.txt"), 0);
  ASSERT_EQ(shell("chmod 4755 opt/helper"), 0);
  // opt itself stays out of the snapshot, because the entries unpacked into it may change its
  // size.
  std::string before =
      snapshot("opt/theirs.txt") + snapshot("opt/sub") + snapshot("opt/helper");
  write_fake_tar("fake", "echo \"$*\" >> '" + path("tar-args") +
                             "'\nexec /bin/tar \"$@\"\n");
  run_setup setup = setup_for("pkg.run", {"--target", "opt"});
  setup.env = {"PATH=" + path("fake") + ":/usr/bin:/bin"};

  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      snapshot("opt/theirs.txt") + snapshot("opt/sub") + snapshot("opt/helper"),
      before);
  // Root owns the tool although the archive says 1234, which is the work of -o; the setuid bit
  // still comes through.
  EXPECT_EQ(mode_of("opt/bin/tool"), "root 4755\n");
  EXPECT_EQ(mode_of("opt/doc.txt"), "root 644\n");

  // An ordinary user's tar line differs in -o alone; GNU tar leaves the
  // target's own mode alone for both.
  chown_to_user(".");
  // Without --target the second run stays out of opt. The environment is kept, so the logging tar
  // is found first again.
  setup.argv = {"./pkg.run"};
  setup.as_user = true;
  r = run_program(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("tar-args"),
            "--no-overwrite-dir -xof -\n--no-overwrite-dir -xf -\n");
}

TEST_F(RootInstall, RemovalDoesNotEnterAMountInTheTree) {
  write_file("kept/file", "keep me\n");
  // A script that succeeded ends as 255 when its directory cannot be removed; a script's own
  // failure, here 3, is passed on instead.
  struct row {
    int script_status;
    int status;
  } rows[] = {{0, 255}, {3, 3}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.script_status);
    std::string tar = make_package(
        "pkg",
        "mkdir mnt && mount --bind \"$NORVANE_START_DIR/kept\" mnt\n"
        "exit " +
            std::to_string(w.script_status) + "\n");
    build_installer("pkg.run", tar);
    run_result r = run("pkg.run");
    // Unmounted before anything else, so that no clean-up can go through.
    int unmounted = shell("umount pkg.run.dir/mnt");
    // The script exits with the row's status whether or not its mount worked, so a successful
    // umount is the proof that there was one.
    ASSERT_EQ(unmounted, 0) << "the script could not mount: " << r.err;
    EXPECT_EQ(r.status, w.status);
    std::string prefix = "Cannot remove `pkg.run.dir/mnt': ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(ends_with(r.err,
                          "busy\nDirectory `pkg.run.dir' has not "
                          "been removed\n"))
        << r.err;
    // A removal that went into mnt would have deleted this file through the bind mount.
    EXPECT_EQ(read_file("kept/file"), "keep me\n");
    // Clears the tree the installer left, so that the next row starts afresh. This must come after
    // the umount, or rm would reach kept/file itself.
    shell("rm -rf pkg.run.dir");
  }
}

TEST_F(RootInstall, ASecondRunKeepsOutOfTheFirstOnesDirectory) {
  // The script runs inside pkg.run.dir and signals through files one level up: it creates started,
  // waits for go, then copies top.txt. That holds the first run open while the second is tried.
  std::string tar = make_package("pkg",
                                 "touch ../started\n"
                                 "while [ ! -e ../go ]; do sleep 0.05; done\n"
                                 "cat top.txt > ../first-saw\n",
                                 {{"top.txt", "top\n"}});
  build_installer("pkg.run", tar);
  running_program first = start_program(setup_for("pkg.run", {}));
  ASSERT_TRUE(
      eventually("the script's start", [&] { return exists("started"); }));
  std::string during = snapshot("pkg.run.dir");

  run_result second = run("pkg.run");
  EXPECT_EQ(second.status, 255);
  // The second run gets as far as verifying and stops before it announces any unpacking.
  EXPECT_EQ(second.out, VERIFIED);
  EXPECT_EQ(second.err,
            "Unsafe target directory pkg.run.dir: in use by another run\n");
  EXPECT_EQ(snapshot("pkg.run.dir"), during);

  // Releases the first script; finish_program would otherwise wait for a loop that never ends.
  write_file("go", "");
  run_result r = finish_program(first);
  EXPECT_EQ(r.status, 0) << r.err;
  // Read after the second run had gone, so the first run's files outlived it.
  EXPECT_EQ(read_file("first-saw"), "top\n");
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(RootInstall, ScriptThatIsNotARegularFileIsRefused) {
  // The same directory in place of install.sh gives 255 when it is to be run and 0 with --noexec.
  // --keep leaves the tree behind even after a refusal.
  struct row {
    const char *name;
    const char *make;  // run in the package directory
    std::vector<std::string> args;
    int status;
    bool directory_left;
  } rows[] = {
      {"a directory", "mkdir install.sh && touch install.sh/x", {}, 255, false},
      {"a link to a directory",
       "mkdir d && ln -s d install.sh",
       {},
       255,
       false},
      // Not "sh: cannot open ./install.sh" and sh's own status.
      {"a link that leads nowhere", "ln -s missing.sh install.sh", {}, 255,
       false},
      {"a directory, kept", "mkdir install.sh", {"--keep"}, 255, true},
      {"a directory, not run", "mkdir install.sh", {"--noexec"}, 0, true},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    // The --keep and --noexec rows leave pkg.run.dir behind, and pkg still holds the previous
    // row's install.sh.
    shell("rm -rf pkg pkg.run.dir && mkdir pkg");
    ASSERT_EQ(shell(std::string("cd pkg && ") + w.make), 0);
    ASSERT_EQ(shell("tar -cf pkg.tar -C pkg ."), 0);
    build_installer("pkg.run", "pkg.tar");
    run_result r = run("pkg.run", w.args);
    EXPECT_EQ(r.status, w.status);
    // Expected in the refused rows too: the script is judged after unpacking, not before.
    EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
    EXPECT_EQ(r.err, w.status == 0 ? "" : "install.sh is not a regular file\n");
    EXPECT_EQ(exists("pkg.run.dir"), w.directory_left);
  }
}

}  // namespace
