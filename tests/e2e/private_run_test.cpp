// SPDX-License-Identifier: MIT
// Nothing another user can reach while a root run holds its directory: a
// package that opens its "./" or its members to everyone, another user's
// script put in place of the package's, links and directories of theirs on
// the way to the target or inside it. The other user is uid 65534.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

// Places a script of its own as DIR/install.sh whenever it can, for SECONDS:
// woken by inotify on the directory above, and trying between wake-ups.
const char *const SWAPPER = R"(
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
  char own[4096], there[4096], above[4096];
  snprintf(own, sizeof own, "%s/theirs.sh", argv[2]);
  snprintf(there, sizeof there, "%s/install.sh", argv[1]);
  snprintf(above, sizeof above, "%s/..", argv[1]);
  int watch = inotify_init1(IN_NONBLOCK);
  inotify_add_watch(watch, above, IN_CREATE | IN_ATTRIB | IN_MOVED_TO);
  char events[4096];
  time_t end = time(NULL) + atoi(argv[3]);
  while (time(NULL) < end) {
    if (access(own, F_OK) != 0) {
      FILE *f = fopen(own, "w");
      fprintf(f, "#!/bin/sh\ntouch %s/ran-theirs\n", argv[2]);
      fclose(f);
      chmod(own, 0755);
    }
    inotify_add_watch(watch, argv[1], IN_ATTRIB | IN_CREATE);
    rename(own, there);
    while (read(watch, events, sizeof events) > 0) {
    }
  }
  return 0;
}
)";

// Makes a tree DEPTH levels deep below the current directory.
const char *const DEEP = R"(
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char **argv) {
  for (int i = atoi(argv[1]); i > 0; i--)
    if (mkdir("d", 0755) != 0 || chdir("d") != 0) return 1;
  return 0;
}
)";

// Becomes root wholly, so that its caller can no longer signal it, says so
// by making the file ARGV[1], and ends once the file ARGV[2] exists (or
// after two minutes, should the test be gone).
const char *const ROOT_SLEEPER = R"(
#include <fcntl.h>
#include <unistd.h>
int main(int argc, char **argv) {
  if (argc != 3 || setuid(0) != 0) return 1;
  close(open(argv[1], O_WRONLY | O_CREAT, 0644));
  for (int i = 0; i < 12000 && access(argv[2], F_OK) != 0; i++) usleep(10000);
  return 0;
}
)";

// 0755 less the umask: the mode a directory the run made is handed over
// with.
std::string handed_over_mode() {
  mode_t mask = umask(0);
  umask(mask);
  char mode[8];
  snprintf(mode, sizeof mode, "%o", 0755 & ~mask);
  return mode;
}

class PrivateRun : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // Compiles |source| as |name| in the test directory.
  void compile(const std::string &name, const char *source) {
    write_file(name + ".c", source);
    ASSERT_EQ(shell("cc -O2 -o " + name + " " + name + ".c"), 0);
  }
  // A package of |files|, with install.sh |script|, tarred after |modes|
  // (a command run in the package directory), built as pkg.run.
  void package(const std::string &script,
               const std::vector<std::pair<std::string, std::string>> &files,
               const std::string &modes = "true") {
    shell("rm -rf pkg pkg.tar pkg.run");
    make_package("pkg", script, files);
    ASSERT_EQ(shell("cd pkg && " + modes + " && cd .. && tar -cf pkg.tar -C "
                    "pkg ."),
              0);
    build_installer("pkg.run", "pkg.tar");
  }
  run_setup with_tar(const std::vector<std::string> &args,
                     const std::string &tar) {
    run_setup setup = setup_for("pkg.run", args);
    if (tar == "BusyBox") {
      shell("mkdir -p busybox && ln -sf /bin/busybox busybox/tar");
      setup.env = {"PATH=" + path("busybox") + ":/usr/bin:/bin"};
    }
    return setup;
  }
};

// A package whose "./" is 0777, run by root into a directory it makes, while
// the other user tries all the time to put their own install.sh there.
TEST_F(PrivateRun, OpenPackageRaceLoop) {
  compile("swapper", SWAPPER);
  ASSERT_EQ(shell("mkdir -m 755 race && mkdir -m 777 u && chown 65534 u"), 0);
  package("touch '" + path("ran-vendor") + "'\n",
          {{"data/big.bin", std::string(4 << 20, 'x')}}, "chmod -R 777 .");
  const int RUNS = rounds(100);
  for (const char *tar : {"GNU", "BusyBox"}) {
    SCOPED_TRACE(tar);
    if (HasFailure()) break;
    if (std::string(tar) == "BusyBox" && access("/bin/busybox", X_OK) != 0) {
      printf("no /bin/busybox: the BusyBox rows are left out\n");
      continue;
    }
    shell("rm -f ran-vendor u/ran-theirs");
    run_setup attack;
    attack.program = path("swapper");
    attack.argv = {"swapper", path("race/target"), path("u"), "600"};
    attack.as_user = true;
    running_program swapper = start_program(attack);
    int installed = 0, refused = 0, met = 0;
    for (int i = 0; i < RUNS && !HasFailure(); i++) {
      run_result r = run_program(with_tar({"--keep", "--target",
                                           "race/target"}, tar));
      if (r.status == 0) {
        installed++;
        EXPECT_EQ(r.err, "");
        // Nothing of theirs in what is handed over.
        EXPECT_EQ(shell("[ -z \"$(find race/target -uid 65534)\" ]"), 0);
        EXPECT_EQ(shell("[ \"$(stat -c %a race/target)\" = " +
                        handed_over_mode() + " ]"),
                  0);
      } else {
        refused++;
        // tar may have met their file first, and said so.
        met += r.err.find("tar") != std::string::npos;
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(ends_with(r.err, "Unsafe package: it makes race/target "
                                     "writable by other users\n"))
            << r.err;
        EXPECT_FALSE(exists("race/target"));
      }
      EXPECT_FALSE(exists("u/ran-theirs")) << "their script ran as root";
      shell("rm -rf race/target");
    }
    kill(swapper.pid, SIGKILL);  // setpriv became the swapper
    finish_program(swapper);
    printf("%s tar: %d installed, %d refused (%d after tar met their file), "
           "of %d runs\n",
           tar, installed, refused, met, RUNS);
    if (std::string(tar) == "GNU") {
      EXPECT_EQ(installed, RUNS);
      EXPECT_TRUE(exists("ran-vendor"));
    } else {
      EXPECT_EQ(refused, RUNS);
      EXPECT_FALSE(exists("ran-vendor"));
    }
  }
}

// A package opened to everyone with chmod -R 777: while its script runs,
// the other user cannot reach a member; a kept tree is opened as the umask
// says only when it is handed over.
TEST_F(PrivateRun, MembersAreOutOfReachWhileTheScriptRuns) {
  package("touch '" + path("started") + "'\nwhile [ ! -e '" + path("go") +
              "' ]; do sleep 0.05; done\n",
          {{"data/shared.txt", "vendor\n"}}, "chmod -R 777 .");
  run_setup setup = setup_for("pkg.run", {"--keep", "--target", "t"});
  running_program p = start_program(setup);
  ASSERT_TRUE(
      eventually("the script's start", [&] { return exists("started"); }));
  run_setup attack;
  attack.program = "/bin/sh";
  attack.argv = {"sh", "-c", "echo theirs > t/data/shared.txt"};
  attack.cwd = dir;
  attack.as_user = true;
  run_result a = run_program(attack);
  EXPECT_NE(a.status, 0);
  EXPECT_NE(a.err.find("Permission denied"), std::string::npos) << a.err;
  write_file("go", "");
  run_result r = finish_program(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("t/data/shared.txt"), "vendor\n");
  EXPECT_EQ(shell("[ \"$(stat -c %a t)\" = " + handed_over_mode() + " ]"), 0);
}

// The script root runs must be the one the package carried.
TEST_F(PrivateRun, ScriptThatIsNotThePackagesOwnIsRefused) {
  struct row {
    const char *name;
    const char *prepare;  // run in the test directory
    std::string script;   // the package's install.sh, or none
    std::string modes;
    std::string target;
    std::string err;
  } rows[] = {
      {"theirs, waiting in an existing target",
       "mkdir -m 755 app && printf 'touch ../ran-theirs\\n' > app/install.sh "
       "&& chown 65534 app/install.sh",
       "", "true", "app",
       "install.sh is not the package's own: owned by another user\n"},
      {"writable by others, in an existing target", "mkdir -m 755 app",
       "touch ../ran-vendor\n", "chmod 777 install.sh", "app",
       "install.sh is not the package's own: writable by other users\n"},
      {"writable by others, in a target the run makes", "true",
       "touch ../ran-vendor\n", "chmod 777 install.sh", "made", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -rf app made ran-theirs ran-vendor");
    ASSERT_EQ(shell(r.prepare), 0);
    std::vector<std::pair<std::string, std::string>> files = {{"f", "f\n"}};
    package(r.script.empty() ? "exit 0\n" : r.script, files,
            r.script.empty() ? "rm install.sh" : r.modes);
    run_result res = run("pkg.run", {"--target", r.target});
    EXPECT_EQ(res.err, r.err);
    EXPECT_EQ(res.status, r.err.empty() ? 0 : 255);
    EXPECT_FALSE(exists("ran-theirs"));
    EXPECT_EQ(exists("ran-vendor"), r.err.empty());
  }
}

// Paths that would lead a root run into what another user chose.
TEST_F(PrivateRun, TargetsThroughOtherUsersPlacesAreRefused) {
  package("touch '" + path("ran") + "'\n",
          {{"data/conf/evil.txt", "evil\n"}});
  ASSERT_EQ(shell("mkdir -m 1777 st && mkdir -m 700 elsewhere && "
                  "ln -s ../elsewhere st/link && chown -h 65534 st/link && "
                  "mkdir -m 700 victim && mkdir -m 755 app app/data && "
                  "chown 65534 app/data && ln -s ../../victim app/data/conf && "
                  "chown -h 65534 app/data/conf"),
            0);
  struct row {
    const char *name;
    std::string target;
    std::string err;
  } rows[] = {
      {"made through their link in a sticky directory", "st/link/x",
       "Unsafe target directory st/link/x: " + path("st/link") +
           " is controlled by another user\n"},
      {"an empty name", "",
       "Cannot mkdir : No such file or directory\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_result res = run("pkg.run", {"--noexec", "--target", r.target});
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, "Verifying archive integrity... Succeed.\n");
    EXPECT_EQ(res.err, r.err);
  }
  EXPECT_EQ(shell("[ -z \"$(ls -A elsewhere)\" ]"), 0);

  // Inside an existing target: their directory, then their link in ours.
  run_result res = run("pkg.run", {"--target", "app"});
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.err, "Unsafe target directory app: app/data is controlled by "
                     "another user\n");
  ASSERT_EQ(shell("rm -rf app/data && mkdir -m 755 app/mine && "
                  "ln -s ../../victim app/mine/conf && "
                  "chown -h 65534 app/mine/conf"),
            0);
  res = run("pkg.run", {"--target", "app"});
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.err, "Unsafe target directory app: app/mine/conf is "
                     "controlled by another user\n");
  EXPECT_EQ(shell("[ -z \"$(ls -A victim)\" ]"), 0);
  EXPECT_FALSE(exists("ran"));
}

// A directory writable by its group is another user's to change only when
// the group has someone else in it.
TEST_F(PrivateRun, GroupWritableDirectoriesWhoseGroupHasNobodyElse) {
  package("touch '" + path("ran") + "'\n", {{"f", "f\n"}});
  // An ordinary user's own target under umask 002, in a group that nobody
  // else is in (as a private group is; Debian's staff here).
  ASSERT_EQ(shell("mkdir -m 775 tool && chown 65534:staff tool && "
                  "chown 65534 ."),
            0);
  run_result r = run_as_user("pkg.run", {"--target", "tool"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(shell("chown 0 . && rm -f ran"), 0);
  // For root: Debian's staff has no members; nogroup is the group of
  // nobody and of _apt.
  struct row {
    const char *group;
    std::string err;
  } rows[] = {
      {"staff", ""},
      {"nogroup", "Unsafe target directory local/app: " + path("local") +
                      " is controlled by another user\n"},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.group);
    shell("rm -rf local ran");
    ASSERT_EQ(shell(std::string("mkdir -m 2775 local && chgrp ") + w.group +
                    " local && mkdir -m 755 local/app"),
              0);
    r = run("pkg.run", {"--target", "local/app"});
    EXPECT_EQ(r.err, w.err);
    EXPECT_EQ(r.status, w.err.empty() ? 0 : 255);
    EXPECT_EQ(exists("ran"), w.err.empty());
  }
}

// A tree deeper than the descriptors a process may hold, its paths longer
// than PATH_MAX, is removed whole. Under emulation a shallower one: the
// walk is the same on every architecture, and each level costs far more.
TEST_F(PrivateRun, TreeDeeperThanTheDescriptorLimitIsRemoved) {
  compile("deep", DEEP);
  const int DEPTH = emulated() ? 3000 : 20000;
  printf("a tree %d deep\n", DEPTH);
  package("'" + path("deep") + "' " + std::to_string(DEPTH) + "\n",
          {{"f", "f\n"}});
  run_setup setup = setup_for("pkg.run", {});
  setup.wrap = {"/usr/bin/prlimit", "--nofile=128"};
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("pkg.run.dir"));
}

// Descriptors never decide: under a limit of 32 an existing target 20,000
// levels deep is checked and used, another user's directory 70 levels down
// in one is found, and a tree that deep made by the script is removed. On
// a tmpfs of its own: some disks take a minute to remove 20,000 directories.
TEST_F(PrivateRun, AnyDepthUnderALimitOf32Descriptors) {
  mount_other_file_system("m");
  compile("deep", DEEP);
  package("test -d d || '" + path("deep") + "' 20000\n", {{"f", "f\n"}});
  std::string chain = "m/chain";
  for (int i = 0; i < 70; i++) chain += "/d";
  ASSERT_EQ(shell("mkdir -p m/existing && cd m/existing && ../../deep 20000"),
            0);
  ASSERT_EQ(shell("mkdir -p " + chain + "/d/d/d/d/d/d/d/d/d/d && chown 65534 " +
                  chain),
            0);
  struct row {
    const char *name;
    std::string target;
    std::string err;
  } rows[] = {
      {"an existing target 20,000 deep", "m/existing", ""},
      {"another user's directory 70 levels down", "m/chain",
       "Unsafe target directory m/chain: " + chain +
           " is controlled by another user\n"},
      {"a made target the script fills 20,000 deep", "m/made", ""},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    run_setup setup = setup_for("pkg.run", {"--target", w.target});
    setup.wrap = {"/usr/bin/prlimit", "--nofile=32"};
    run_result r = run_program(setup);
    EXPECT_EQ(r.err, w.err);
    EXPECT_EQ(r.status, w.err.empty() ? 0 : 255);
  }
  EXPECT_TRUE(exists("m/existing/f"));
  EXPECT_FALSE(exists("m/chain/f"));
  EXPECT_FALSE(exists("m/made"));
}

// A signal while the script's last program (one the run may not signal)
// runs: the run waits for it, then ends by the signal, its tree removed.
TEST_F(PrivateRun, SignalWhileTheScriptRunsAProgramWeCannotSignal) {
  compile("rootsleep", ROOT_SLEEPER);
  ASSERT_EQ(shell("chmod 4755 rootsleep && chown 65534 ."), 0);
  package("exec '" + path("rootsleep") + "' '" + path("started") + "' '" +
              path("go") + "'\n",
          {{"f", "f\n"}});
  run_setup setup = setup_for("pkg.run", {});
  setup.as_user = true;
  running_program p = start_program(setup);
  ASSERT_TRUE(
      eventually("rootsleep's start", [&] { return exists("started"); }));
  kill(p.pid, SIGTERM);
  // The signal is the run's already: rootsleep may end.
  write_file("go", "");
  run_result r = finish_program(p);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.err, "Interrupted: removed pkg.run.dir\n");
  EXPECT_FALSE(exists("pkg.run.dir"));
}

}  // namespace
