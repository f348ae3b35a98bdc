// SPDX-License-Identifier: MIT
// tar works where no other user can reach: a directory the run makes is
// unpacked inside a private one and moved to its name once judged, and a
// package that would open a directory of an existing target is refused
// before tar starts. The other user is uid 65534.
#include <signal.h>
#include <unistd.h>

#include "harness.h"

namespace {

// For SECONDS, moves DIR/sub aside and puts a link to VICTIM in its place,
// again and again.
const char *const LINKER = R"(
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
  char sub[4096], moved[4096];
  snprintf(sub, sizeof sub, "%s/sub", argv[1]);
  snprintf(moved, sizeof moved, "%s/.moved", argv[1]);
  time_t end = time(NULL) + atoi(argv[3]);
  while (time(NULL) < end) {
    rename(sub, moved);
    symlink(argv[2], sub);
  }
  return 0;
}
)";

class PrivateExtraction : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // A PATH that finds |tar| (GNU, bsdtar, BusyBox) as "tar".
  std::vector<std::string> tar_path(const std::string &tar) {
    std::string target = tar == "GNU"      ? "/bin/tar"
                         : tar == "bsdtar" ? "/usr/bin/bsdtar"
                                           : "/bin/busybox";
    shell("mkdir -p hosttar && ln -sf " + target + " hosttar/tar");
    return {"PATH=" + path("hosttar") + ":/usr/bin:/bin"};
  }
  // What the victim directory holds, names, owners, modes and bytes.
  std::string fingerprint(const std::string &name) {
    shell("(cd " + name + " && find . -printf '%p %u %m %l\\n' | sort && "
          "find . -type f -exec md5sum {} + | sort) > fingerprint.txt");
    return read_file("fingerprint.txt");
  }
  // Whatever the run leaves beside its target.
  std::string listing(const std::string &name) {
    shell("ls -A " + name + " > listing.txt");
    return read_file("listing.txt");
  }
  // The first byte of the members= value of |installer|'s section made
  // a letter: a damaged section, which counts as none.
  void damage_section(const std::string &installer) {
    std::string bytes = read_file(installer);
    size_t at = bytes.find("\nmembers=");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 9] = 'x';
    write_file(installer, bytes, 0755);
  }
};

// BusyBox applies the archive's "./" (0777) to the directory it unpacks
// into before anything else; the other user keeps swapping the package's
// "sub" for a link to a directory of root's. Nothing outside the run's
// tree changes, whichever tar runs.
TEST_F(PrivateExtraction, OpenPackageWithLinksSwappedIn) {
  write_file("linker.c", LINKER);
  ASSERT_EQ(shell("cc -O2 -o linker linker.c"), 0);
  ASSERT_EQ(shell("mkdir -m 755 race victim && echo root > victim/keep && "
                  "chmod 755 victim/keep"),
            0);
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 200; i++)
    files.push_back({"sub/f" + std::to_string(i), std::string(4096, 'p')});
  files.push_back({"sub/keep", "package\n"});
  make_package("pkg", "exit 0\n", files);
  ASSERT_EQ(shell("chmod -R 777 pkg && tar -cf pkg.tar -C pkg ."), 0);
  build_installer("pkg.run", "pkg.tar");
  const std::string before = fingerprint("victim");
  const int RUNS = rounds(100);
  for (const char *tar : {"BusyBox", "bsdtar", "GNU"}) {
    SCOPED_TRACE(tar);
    if (HasFailure()) break;
    run_setup attack;
    attack.program = path("linker");
    attack.argv = {"linker", path("race/target"), path("victim"), "600"};
    attack.as_user = true;
    running_program linker = start_program(attack);
    int installed = 0, refused = 0;
    for (int i = 0; i < RUNS && !HasFailure(); i++) {
      run_setup setup = setup_for("pkg.run", {"--target", "race/target"});
      setup.env = tar_path(tar);
      run_result r = run_program(setup);
      if (r.status == 0) {
        installed++;
        EXPECT_EQ(r.err, "");
      } else {
        refused++;
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(ends_with(r.err, "Unsafe package: it makes race/target "
                                     "writable by other users\n"))
            << r.err;
      }
      EXPECT_EQ(fingerprint("victim"), before) << "a write outside the tree";
      EXPECT_EQ(listing("race"), "");
    }
    kill(linker.pid, SIGKILL);  // setpriv became the linker
    finish_program(linker);
    printf("%s tar: %d installed, %d refused, victim untouched, of %d runs\n",
           tar, installed, refused, RUNS);
    // GNU tar is told to leave the target's own mode; the others apply it.
    EXPECT_EQ(installed, std::string(tar) == "GNU" ? RUNS : 0);
  }
}

// A name that appears where the target goes while tar unpacks is left as
// it is; the run's own tree goes.
TEST_F(PrivateExtraction, NameThatAppearsMeanwhileIsLeftAlone) {
  ASSERT_EQ(shell("mkdir -m 1777 shared"), 0);
  make_package("pkg", "touch ../ran\n", {{"f", "package\n"}});
  build_installer("pkg.run", "pkg.tar");
  // Their directory is made once tar has started in ours.
  write_fake_tar("faketar",
                 "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                 "'mkdir " + path("shared/app") + " && echo theirs > " +
                     path("shared/app/f") + "' || exit 9\n"
                     "exec /bin/tar \"$@\"\n");
  for (int round = 0; round < 4; round++) {
    bool as_root = round < 2;
    // Without renameat2 an empty placeholder of the run's holds the name;
    // theirs is not taken for it.
    bool fallback = round % 2;
    SCOPED_TRACE(std::string(as_root ? "root" : "ordinary user") +
                 (fallback ? ", without renameat2" : ""));
    shell("rm -rf shared/app ran");
    run_setup setup = setup_for("pkg.run", {"--target", "shared/app"});
    setup.env = {"PATH=" + path("faketar") + ":/usr/bin:/bin"};
    setup.no_rename_noreplace = fallback;
    if (!as_root) {
      // Only root may become 65534: under an ordinary run the fake tar
      // makes the name as that user, which is no more the run's own.
      write_fake_tar("faketar", "mkdir " + path("shared/app") +
                                    " && echo theirs > " +
                                    path("shared/app/f") +
                                    " || exit 9\nexec /bin/tar \"$@\"\n");
      setup.as_user = true;
    }
    run_result r = run_program(setup);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Verifying archive integrity... Succeed.\n"
                     "Uncompressing in shared/app...\n");
    EXPECT_EQ(r.err, "Cannot move shared/app into place: File exists\n");
    EXPECT_EQ(read_file("shared/app/f"), "theirs\n");
    EXPECT_EQ(listing("shared"), "app\n");
    EXPECT_EQ(listing("shared/app"), "f\n");
    EXPECT_FALSE(exists("ran"));
  }
  // Where nothing takes the name, the placeholder gives way to the target.
  shell("rm -rf shared/app");
  run_setup setup = setup_for("pkg.run", {"--target", "shared/app", "--keep"});
  setup.no_rename_noreplace = true;
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("shared/app/f"), "package\n");
  EXPECT_EQ(listing("shared"), "app\nran\n");
}

// Into an existing target, a package that opens a directory to others, or
// one whose section does not tell, is refused before tar starts; a
// directory the run makes needs no such rule.
TEST_F(PrivateExtraction, PackageThatOpensADirectoryIsRefusedForAnExistingTarget) {
  make_package("pkg", "touch ../ran\n", {{"sub/f", "package\n"}});
  ASSERT_EQ(shell("chmod 777 pkg/sub && tar -cf open.tar -C pkg . && "
                  "gzip -c open.tar > open.tar.gz && chmod 755 pkg/sub && "
                  "tar -cf safe.tar -C pkg . && gzip -c safe.tar > safe.tar.gz"),
            0);
  build_installer("open.run", "open.tar");
  build_installer("open-gz.run", "open.tar.gz");
  // Inside the tree a sticky bit excuses nothing: others could still make
  // the names tar is about to use.
  ASSERT_EQ(shell("chmod 1777 pkg && tar -cf sticky-top.tar -C pkg . && "
                  "chmod 755 pkg && chmod 1777 pkg/sub && "
                  "tar -cf sticky-sub.tar -C pkg . && chmod 755 pkg/sub"),
            0);
  // bsdtar restores ACLs as root, which the mode (0755 here) does not show.
  ASSERT_EQ(shell("setfacl -m u:nobody:r-x pkg/sub && "
                  "tar --acls --format=posix -cf acl.tar -C pkg . && "
                  "setfacl -b pkg/sub"),
            0);
  build_installer("acl.run", "acl.tar");
  build_installer("sticky-top.run", "sticky-top.tar");
  build_installer("sticky-sub.run", "sticky-sub.tar");
  build_installer("safe.run", "safe.tar");
  build_installer("safe-gz.run", "safe.tar.gz");
  ASSERT_EQ(shell("cp safe.run safe-old.run && cp safe-gz.run safe-gz-old.run"),
            0);
  damage_section("safe-old.run");
  damage_section("safe-gz-old.run");
  const std::string opened =
      "Unsafe package: it makes ./sub/ writable by other users\n";
  const std::string unknown =
      "Unsafe package: it makes a directory writable by other users\n";
  struct row {
    const char *name;
    const char *installer;
    bool existing;
    std::string err;
  } rows[] = {
      {"the section names it", "open.run", true, opened},
      {"compressed, the section names it", "open-gz.run", true, opened},
      // Every installer has one: without it, it was damaged, and tells
      // nothing.
      {"without a section", "safe-old.run", true, unknown},
      {"compressed without a section", "safe-gz-old.run", true, unknown},
      {"a sticky ./", "sticky-top.run", true,
       "Unsafe package: it makes ./ writable by other users\n"},
      {"a sticky member", "sticky-sub.run", true, opened},
      {"a member with an ACL", "acl.run", true, opened},
      {"a made target, a sticky member", "sticky-sub.run", false, ""},
      {"the section says none", "safe.run", true, ""},
      {"compressed, the section says none", "safe-gz.run", true, ""},
      {"a made target", "open-gz.run", false, ""},
      {"a made target, compressed without a section", "safe-gz-old.run", false,
       ""},
  };
  for (bool as_root : {true, false}) {
    if (!as_root) {
      ASSERT_EQ(shell("chown 65534 ."), 0);
    }
    for (const row &w : rows) {
      SCOPED_TRACE(std::string(w.name) + (as_root ? ", root" : ", user"));
      shell("rm -rf app ran");
      if (w.existing) {
        ASSERT_EQ(shell("mkdir -m 755 app"), 0);
      }
      if (!as_root && w.existing) chown_to_user("app");
      run_result r = as_root ? run(w.installer, {"--target", "app"})
                             : run_as_user(w.installer, {"--target", "app"});
      EXPECT_EQ(r.err, w.err);
      EXPECT_EQ(r.status, w.err.empty() ? 0 : 255);
      EXPECT_EQ(exists("ran"), w.err.empty());
      if (!w.err.empty()) {
        EXPECT_EQ(r.out, "Verifying archive integrity... Succeed.\n");
        EXPECT_EQ(listing("app"), "");
      }
    }
  }
}

}  // namespace

namespace {

// A tar that makes the target sticky and open to all, as one applying a
// "./" of 1777 would, though the section says the package opens nothing:
// in an existing target others could make the names tar uses meanwhile;
// a made one waits where nobody else reaches.
TEST_F(PrivateExtraction, StickyTargetOpenedByTarCounts) {
  make_package("pkg", "touch ../ran\n", {{"f", "package\n"}});
  build_installer("pkg.run", "pkg.tar");
  write_fake_tar("faketar", "chmod 1777 . && exec /bin/tar \"$@\"\n");
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing" : "made");
    shell("rm -rf app ran");
    if (existing) {
      ASSERT_EQ(shell("mkdir -m 755 app"), 0);
    }
    run_setup setup = setup_for("pkg.run", {"--target", "app"});
    setup.env = {"PATH=" + path("faketar") + ":/usr/bin:/bin"};
    run_result r = run_program(setup);
    if (existing) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, "Unsafe package: it makes app writable by other users\n");
      EXPECT_FALSE(exists("ran"));
      EXPECT_EQ(shell("[ \"$(stat -c %a app)\" = 755 ]"), 0);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(exists("ran"));
    }
  }
}

}  // namespace

namespace {

// A default ACL on the parent reaches neither the directory the run makes
// nor what tar makes in it, whatever the umask; and whether the run
// installs or fails, it leaves nothing of its own beside the target.
TEST_F(PrivateExtraction, DefaultAclOfTheParentIsNotInherited) {
  make_package("pkg", "touch ../ran\n", {{"sub/f", "package\n"}});
  build_installer("pkg.run", "pkg.tar");
  struct row {
    const char *name;
    const char *acl;
    const char *umask;
    bool as_user;
    bool installs;  // an ordinary user's umask of 0277 keeps tar out of sub
  } rows[] = {
      {"rwx for nobody", "u:nobody:rwx", "022", false, true},
      {"r-x for nobody, umask 0277", "u:nobody:r-x", "0277", false, true},
      {"rwx for nobody, as the user", "u:nobody:rwx", "022", true, true},
      {"r-x for nobody, umask 0277, as the user", "u:nobody:r-x", "0277",
       true, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -rf p");
    ASSERT_EQ(shell(std::string("mkdir -m 755 p && setfacl -d -m ") + r.acl +
                    " p"),
              0);
    if (r.as_user) {
      chown_to_user("p");
    }
    run_setup setup = setup_for("pkg.run", {"--target", "p/app", "--keep"});
    setup.wrap = {"/bin/sh", "-c",
                  std::string("umask ") + r.umask + " && exec \"$0\" \"$@\""};
    setup.as_user = r.as_user;
    run_result res = run_program(setup);
    if (r.installs) {
      EXPECT_EQ(res.status, 0) << res.err;
      EXPECT_EQ(res.err, "");
      EXPECT_EQ(listing("p"), "app\nran\n");
      EXPECT_NE(shell("getfacl -cp p/app p/app/sub | grep nobody"), 0)
          << "an entry inherited from the parent's default ACL";
    } else {
      EXPECT_EQ(res.status, 255);
      EXPECT_NE(res.err.find("Close tar pipe error: tar exited with status "
                             "2\n"),
                std::string::npos)
          << res.err;
      EXPECT_EQ(listing("p"), "");
    }
  }
}

}  // namespace
