// SPDX-License-Identifier: MIT
// Another local user who controls a directory on the way to the target
// cannot steer what a root run removes, extracts into or runs: the run
// holds the target and its parent from the moment it has them. The other
// user is played by uid 65534; the script waits while the test acts.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

class HeldTarget : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // pkg.run, whose script says it started, then waits for "go".
  void build_waiting() {
    std::string tar = make_package(
        "pkg",
        "touch '" + path("started") + "'\n" + "while [ ! -e '" + path("go") +
            "' ]; do sleep 0.05; done\n",
        {{"payload.txt", "payload\n"}});
    build_installer("pkg.run", tar);
  }
  // Starts |setup|, runs |act| as the other user once the script waits,
  // then lets the script end.
  run_result run_while(const run_setup &setup, const std::string &act) {
    running_program p = start_program(setup);
    EXPECT_TRUE(
        eventually("the script's start", [&] { return exists("started"); }));
    EXPECT_EQ(as_other_user(act), 0) << act;
    write_file("go", "");
    return finish_program(p);
  }
  int as_other_user(const std::string &command) {
    return shell("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" +
                 command + "'");
  }
  // A root-owned tree that must come through unchanged.
  void make_victim(const std::string &name) {
    write_file(name + "/keep.txt", "victim\n", 0600);
    ASSERT_EQ(shell("chmod 700 '" + name + "'"), 0);
  }
};

TEST_F(HeldTarget, ParentsReplacedDuringTheScriptSteerNothing) {
  build_waiting();
  struct row {
    const char *name;
    std::vector<std::string> args;
    std::string cwd;     // the run starts here
    std::string act;     // in u, as the other user
    std::string victim;  // what the new path leads to, unchanged
    std::string ours;    // where the run's own tree went, removed
  } rows[] = {
      {"parent renamed, a link in its place",
       {"--target", path("u/a/t")},
       "",
       "mv a a.x && ln -s ../victim a",
       "victim/t",
       "u/a.x/t"},
      {"the start directory, default target",
       {},
       "u/a",
       "mv a a.x && ln -s ../victim a",
       "victim/pkg.run.dir",
       "u/a.x/pkg.run.dir"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -rf u victim started go && mkdir -p u/a && chown -R 65534 u");
    make_victim(r.victim);
    run_setup setup = setup_for("pkg.run", r.args);
    setup.argv[0] = path("pkg.run");
    if (!r.cwd.empty()) setup.cwd = path(r.cwd);
    run_result res = run_while(setup, "cd " + path("u") + " && " + r.act);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(read_file(r.victim + "/keep.txt"), "victim\n");
    EXPECT_FALSE(exists(r.ours));
  }
}

TEST_F(HeldTarget, TargetSwappedDuringTheScriptIsLeftToItsNewOwner) {
  build_waiting();
  ASSERT_EQ(shell("mkdir -p u/a && chown -R 65534 u"), 0);
  std::string target = path("u/a/t");
  run_setup setup = setup_for("pkg.run", {"--target", target});
  run_result r = run_while(
      setup, "cd " + path("u/a") + " && mv t t.x && mkdir t && echo theirs > t/f");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, target + " was moved during the run: left in place\n");
  EXPECT_EQ(read_file("u/a/t/f"), "theirs\n");
  // What the run extracted is gone; the emptied directory stays where the
  // other user put it.
  EXPECT_EQ(shell("[ -z \"$(ls -A u/a/t.x)\" ]"), 0);
}

TEST_F(HeldTarget, BindMountOverTheParentKeepsItsContents) {
  build_waiting();
  write_file("other/t/theirs.txt", "theirs\n");
  ASSERT_EQ(shell("mkdir p"), 0);
  run_setup setup = setup_for("pkg.run", {"--target", "p/t"});
  running_program prog = start_program(setup);
  ASSERT_TRUE(
      eventually("the script's start", [&] { return exists("started"); }));
  ASSERT_EQ(shell("mount --bind other p"), 0);
  write_file("go", "");
  run_result r = finish_program(prog);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("p/t/theirs.txt"), "theirs\n");
  ASSERT_EQ(shell("umount p"), 0);
  EXPECT_FALSE(exists("p/t"));
}

// renameat2's exchange, which the C library may not wrap.
int exchange(const char *a, const char *b) {
  return (int)syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b,
                      RENAME_EXCHANGE);
}

TEST_F(HeldTarget, ParentSwappedRightAfterTheDirectoryIsMade) {
  // The other user swaps their directory and a link to root's directory
  // as fast as they can while root runs the installer again and again.
  std::string tar = make_package("pkg", "exit 0\n");
  build_installer("pkg.run", tar);
  make_victim("victim/t");
  ASSERT_EQ(shell("mkdir -p u/a && ln -s ../victim u/b && chown -Rh 65534 u"),
            0);
  std::string a = path("u/a"), b = path("u/b");
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    for (;;) exchange(a.c_str(), b.c_str());
  }
  const int RUNS = rounds(300);
  int installed = 0, refused = 0;
  std::string refusal = "Unsafe target directory " + a + "/t: " + path("u") +
                        " is controlled by another user\n";
  for (int i = 0; i < RUNS; i++) {
    run_result r = run("pkg.run", {"--target", a + "/t"});
    if (r.status == 0 && r.err.empty()) {
      installed++;
    } else if (r.status == 255 && r.err == refusal) {
      refused++;
    } else {
      ADD_FAILURE() << "run " << i << ": " << r.status << " " << r.err;
      break;
    }
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, NULL, 0);
  EXPECT_EQ(installed + refused, RUNS);
  printf("swap right after the directory is made: %d installed, %d refused\n",
         installed, refused);
  EXPECT_EQ(read_file("victim/t/keep.txt"), "victim\n");
  EXPECT_EQ(shell("[ -z \"$(ls -A victim/t | grep -v keep.txt)\" ]"), 0);
  // The user's own directory is a or b, whichever the swap stopped at.
  EXPECT_EQ(shell("[ -z \"$(ls -A \"$(find u -mindepth 1 -type d)\")\" ]"), 0);
}

TEST_F(HeldTarget, ExistingTargetOnlyAlongAPathNobodyElseControls) {
  std::string tar = make_package("pkg", "touch ../../script-ran\n",
                                 {{"payload.txt", "payload\n"}});
  build_installer("pkg.run", tar);
  make_victim("elsewhere/t");
  ASSERT_EQ(shell("mkdir u && ln -s ../elsewhere u/p && chown -Rh 65534 u"), 0);
  run_result r = run("pkg.run", {"--target", "u/p/t"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, VERIFIED);
  EXPECT_EQ(r.err, "Unsafe target directory u/p/t: " + path("u") +
                       " is controlled by another user\n");
  EXPECT_FALSE(exists("elsewhere/t/payload.txt"));
  EXPECT_FALSE(exists("script-ran"));

  // One the run makes there itself is its own.
  r = run("pkg.run", {"--target", "u/new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists("script-ran"));
  EXPECT_FALSE(exists("u/new"));
}

TEST_F(HeldTarget, TargetKeepsItsOwnMode) {
  // A package packed under umask 000: its "." is 0777.
  write_file("pkg/install.sh", "stat -c %a . > ../seen\n", 0755);
  ASSERT_EQ(shell("chmod 777 pkg && tar -cf pkg.tar -C pkg ."), 0);
  build_installer("pkg.run", "pkg.tar");
  // The directory the run makes is its own alone while it holds it, and
  // opened to others as it is handed over.
  run_result r = run("pkg.run");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("seen"), "700\n");
  r = run("pkg.run", {"--keep"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shell("[ \"$(stat -c %a pkg.run.dir)\" = 755 ]"), 0);
  r = run("pkg.run", {"--noexec", "--target", "other"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shell("[ \"$(stat -c %a other)\" = 755 ]"), 0);

  // Into an existing directory such a package is refused before tar
  // starts: whatever tar applied would stand open while it writes.
  ASSERT_EQ(shell("mkdir -m 700 mine && rm seen"), 0);
  r = run("pkg.run", {"--target", "mine"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Unsafe package: it makes ./ writable by other users\n");
  EXPECT_EQ(shell("[ \"$(stat -c %a mine)\" = 700 ]"), 0);
  EXPECT_EQ(shell("[ -z \"$(ls -A mine)\" ]"), 0);
  EXPECT_FALSE(exists("seen"));
}

}  // namespace
