// SPDX-License-Identifier: MIT
// Existing target directories that another user could change are refused
// before anything is extracted into them or run from them.
#include <sys/stat.h>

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

}  // namespace
