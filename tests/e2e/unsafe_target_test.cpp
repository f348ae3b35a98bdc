// SPDX-License-Identifier: MIT
// Existing target directories that another user could change are refused
// before anything is extracted into them or run from them.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

// Installers run from "shared", a mode-1777 directory like /tmp.
class UnsafeTarget : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
    std::string tar =
        make_package("pkg", "pwd > \"$(dirname \"$PWD\")/script-ran\"\n",
                     {{"top.txt", "top\n"}});
    ASSERT_EQ(shell("mkdir -m 1777 shared"), 0);
    build_installer("shared/pkg.run", tar);
  }
  run_setup setup_in_shared(const std::vector<std::string> &args) {
    run_setup setup = setup_for("shared/pkg.run", args);
    setup.argv[0] = "./pkg.run";
    setup.cwd = path("shared");
    return setup;
  }
  // What a directory holds, with owners and modes, to see it untouched.
  std::string snapshot(const std::string &name) {
    std::string list = path("listing");
    shell("find '" + name + "' -exec stat -c '%n %U %a %s' {} + | sort > '" +
          list + "'");
    return read_file("listing");
  }
};

TEST_F(UnsafeTarget, RefusedBeforeAnythingIsChanged) {
  struct row {
    const char *name;
    const char *prepare;  // run in "shared"; the target is "shared/target"
    std::vector<std::string> args;
    std::string reason;
  } rows[] = {
      {"other user's, 0755",
       "mkdir -m 755 pkg.run.dir && chown 65534 pkg.run.dir",
       {},
       "owned by another user"},
      {"other user's, 0777",
       "mkdir -m 777 pkg.run.dir && chown 65534 pkg.run.dir",
       {},
       "owned by another user"},
      {"root's, 0777",
       "mkdir -m 777 pkg.run.dir",
       {},
       "writable by other users"},
      {"root's, 1777",
       "mkdir -m 1777 pkg.run.dir",
       {},
       "writable by other users"},
      {"root's, 0775, of a group with another user in it",
       "mkdir -m 775 pkg.run.dir && chgrp nogroup pkg.run.dir",
       {},
       "writable by other users"},
      {"--target of another user",
       "mkdir -m 755 theirs && chown 65534 theirs",
       {"--target", "theirs"},
       "owned by another user"},
      {"other user's link to root's directory",
       "mkdir -m 755 ../rootdir && ln -s ../rootdir pkg.run.dir && "
       "chown -h 65534 pkg.run.dir",
       {},
       "a symbolic link owned by another user"},
      // Judged by the link itself, however the path ends.
      {"other user's link, with a trailing slash",
       "mkdir -m 755 ../rootdir && ln -s ../rootdir theirs && "
       "chown -h 65534 theirs",
       {"--target", "theirs/"},
       "a symbolic link owned by another user"},
      {"other user's link, with /.",
       "mkdir -m 755 ../rootdir && ln -s ../rootdir theirs && "
       "chown -h 65534 theirs",
       {"--target", "theirs/."},
       "a symbolic link owned by another user"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -rf shared/pkg.run.dir shared/theirs rootdir");
    ASSERT_EQ(shell(std::string("cd shared && ") + r.prepare), 0);
    std::string target = r.args.empty() ? "pkg.run.dir" : r.args[1];
    // The other user's own script waits in the directory.
    std::string inside = exists("rootdir") ? "rootdir" : "shared/" + target;
    write_file(inside + "/install.sh", "touch ../planted-ran\n", 0755);
    std::string before = snapshot(inside) + snapshot("shared/" + target);

    run_result res = run_program(setup_in_shared(r.args));
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, VERIFIED);
    EXPECT_EQ(res.err,
              "Unsafe target directory " + target + ": " + r.reason + "\n");
    EXPECT_EQ(snapshot(inside) + snapshot("shared/" + target), before);
    for (const char *mark : {"script-ran", "planted-ran"}) {
      EXPECT_FALSE(exists(mark));
      EXPECT_FALSE(exists(std::string("shared/") + mark));
    }
  }
}

TEST_F(UnsafeTarget, TargetsOfOurOwnAreUsed) {
  // Made by this run in the shared directory, by root and by a user.
  for (bool as_user : {false, true}) {
    SCOPED_TRACE(as_user ? "user" : "root");
    run_setup setup = setup_in_shared({});
    setup.as_user = as_user;
    run_result r = run_program(setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
    EXPECT_EQ(read_file("shared/script-ran"),
              path("shared/pkg.run.dir") + "\n");
    EXPECT_FALSE(exists("shared/pkg.run.dir"));
    shell("rm -f shared/script-ran");
  }

  // A user's own existing directory: used, and kept with what it held.
  ASSERT_EQ(shell("mkdir -m 755 shared/mine && echo old > shared/mine/old.txt "
                  "&& chown -R 65534:65534 shared/mine"),
            0);
  run_setup setup = setup_in_shared({"--target", "mine"});
  setup.as_user = true;
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("shared/script-ran"), path("shared/mine") + "\n");
  EXPECT_EQ(read_file("shared/mine/old.txt"), "old\n");
  EXPECT_EQ(read_file("shared/mine/top.txt"), "top\n");
}

// An ACL that lets another user write, on the target, inside it or on the
// way to it, is judged as the mode bits would be.
TEST_F(UnsafeTarget, AclsThatLetAnotherUserWriteAreRefused) {
  if (shell("command -v setfacl >/dev/null") != 0)
    GTEST_SKIP() << "setfacl (package acl) is not installed";
  struct row {
    const char *name;
    const char *prepare;  // run in "shared"
    std::string target;
    std::string err;  // empty: used
  } rows[] = {
      {"on the target", "mkdir -m 755 app && setfacl -m u:nobody:rwx app",
       "app", "Unsafe target directory app: writable by other users\n"},
      {"a default ACL on the target",
       "mkdir -m 755 app && setfacl -d -m u:nobody:rwx app", "app",
       "Unsafe target directory app: writable by other users\n"},
      {"on a directory inside",
       "mkdir -m 755 app app/sub && setfacl -m u:nobody:rwx app/sub", "app",
       "Unsafe target directory app: app/sub is controlled by another user\n"},
      {"a default ACL inside",
       "mkdir -m 755 app app/sub && setfacl -d -m u:nobody:rwx app/sub", "app",
       "Unsafe target directory app: app/sub is controlled by another user\n"},
      {"on a parent", "mkdir -m 755 p p/app && setfacl -m u:nobody:rwx p",
       "p/app",
       "Unsafe target directory p/app: " + path("shared/p") +
           " is controlled by another user\n"},
      {"a mask that takes write away",
       "mkdir -m 755 app app/sub && setfacl -m u:nobody:rwx,m::rx app/sub",
       "app", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -rf shared/app shared/p shared/script-ran");
    ASSERT_EQ(shell(std::string("cd shared && ") + r.prepare), 0);
    run_result res = run_program(setup_in_shared({"--target", r.target}));
    EXPECT_EQ(res.err, r.err);
    EXPECT_EQ(res.status, r.err.empty() ? 0 : 255);
    EXPECT_EQ(exists("shared/" + r.target + "/top.txt"), r.err.empty());
    EXPECT_EQ(exists("shared/script-ran") || exists("shared/p/script-ran"),
              r.err.empty());
  }
}

// What cannot be inspected refuses: the check never passes it by.
TEST_F(UnsafeTarget, WhatCannotBeInspectedRefuses) {
  ASSERT_EQ(shell("mkdir -m 755 shared/mine shared/mine/locked && "
                  "chmod 300 shared/mine/locked && "
                  "chown -R 65534:65534 shared/mine"),
            0);
  run_setup setup = setup_in_shared({"--target", "mine"});
  setup.as_user = true;
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, std::string("Unsafe target directory mine: cannot inspect "
                               "mine/locked: ") +
                       strerror(EACCES) + "\n");
  EXPECT_FALSE(exists("shared/mine/top.txt"));
}

// Makes DIR/cache, theirs and open to all, as soon as it can, and keeps
// renaming a script of theirs over DIR/cache/hook.sh, for SECONDS: woken
// by inotify on DIR, and trying between wake-ups.
const char *const CACHE_RACER = R"(
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
  char cache[4096], own[4096], hook[4096];
  snprintf(cache, sizeof cache, "%s/cache", argv[1]);
  snprintf(own, sizeof own, "%s/cache/.theirs", argv[1]);
  snprintf(hook, sizeof hook, "%s/cache/hook.sh", argv[1]);
  int watch = inotify_init1(IN_NONBLOCK);
  inotify_add_watch(watch, argv[1], IN_CREATE | IN_OPEN | IN_ACCESS);
  char events[4096];
  time_t end = time(NULL) + atoi(argv[3]);
  while (time(NULL) < end) {
    if (mkdir(cache, 0777) == 0) chmod(cache, 0777);
    FILE *f = fopen(own, "w");
    if (f != NULL) {
      fprintf(f, "touch %s\n", argv[2]);
      fclose(f);
      rename(own, hook);
    }
    while (read(watch, events, sizeof events) > 0) {
    }
  }
  return 0;
}
)";

// Root's T (0755) holds T/shared (1777); the package brings
// ./shared/cache/hook.sh and runs it. Another user could make
// T/shared/cache theirs and put their own hook there, so T is refused
// before anything is extracted, with every tar, while they try.
TEST_F(UnsafeTarget, StickyDirectoryInsideIsRefusedWithEveryTar) {
  write_file("hook/shared/cache/hook.sh", "touch \"$1\"\n", 0755);
  write_file("hook/install.sh", "sh shared/cache/hook.sh '" +
                                    path("ran-vendor") + "'\n", 0755);
  ASSERT_EQ(shell("tar -cf hook.tar -C hook ."), 0);
  build_installer("hook.run", "hook.tar");
  write_file("racer.c", CACHE_RACER);
  ASSERT_EQ(shell("cc -O2 -o racer racer.c"), 0);
  ASSERT_EQ(shell("mkdir -m 755 T && mkdir -m 1777 T/shared && "
                  "mkdir -m 777 u && chown 65534 u"),
            0);
  const std::string refused =
      "Unsafe target directory T: T/shared is controlled by another user\n";
  const int RUNS = rounds(100);
  for (const char *tar : {"GNU", "BusyBox", "bsdtar"}) {
    SCOPED_TRACE(tar);
    std::string program = std::string(tar) == "GNU"      ? "/bin/tar"
                          : std::string(tar) == "bsdtar" ? "/usr/bin/bsdtar"
                                                         : "/bin/busybox";
    if (access(program.c_str(), X_OK) != 0) {
      printf("no %s: the %s rows are left out\n", program.c_str(), tar);
      continue;
    }
    ASSERT_EQ(shell("mkdir -p tar-" + std::string(tar) + " && ln -sf " +
                    program + " tar-" + tar + "/tar"),
              0);
    run_setup setup = setup_for("hook.run", {"--target", "T"});
    setup.env = {"PATH=" + path("tar-" + std::string(tar)) + ":/usr/bin:/bin"};
    // Before they have made anything, then while they race.
    run_result r = run_program(setup);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, refused);
    EXPECT_FALSE(exists("T/shared/cache"));

    run_setup attack;
    attack.program = path("racer");
    attack.argv = {"racer", path("T/shared"), path("u/ran-theirs"), "600"};
    attack.as_user = true;
    running_program racer = start_program(attack);
    ASSERT_TRUE(eventually([&] { return exists("T/shared/cache/hook.sh"); }))
        << "the other user did not get their hook in place";
    int refusals = 0;
    for (int i = 0; i < RUNS && !HasFailure(); i++) {
      r = run_program(setup);
      refusals += r.status == 255 && r.err == refused;
      EXPECT_EQ(r.err, refused);
      EXPECT_FALSE(exists("u/ran-theirs")) << "their code ran as root";
      EXPECT_FALSE(exists("ran-vendor"));
      // Nothing of the package's, or of root's, reached their directory.
      EXPECT_EQ(shell("[ -z \"$(find T/shared -user 0 ! -path T/shared 2>/dev/null)\" ]"),
                0);
    }
    kill(racer.pid, SIGKILL);  // setpriv became the racer
    finish_program(racer);
    printf("%s tar: %d of %d runs refused before extracting while uid 65534 "
           "raced\n",
           tar, refusals, RUNS);
    EXPECT_EQ(refusals, RUNS);
    shell("rm -rf T/shared/cache");
  }
}

}  // namespace
