// SPDX-License-Identifier: MIT
// The builder's whole command line: other architectures' stubs, a
// directory as the source, compression, and the packaging mistakes it
// lets through only with a word of warning, if at all.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "harness.h"
#include "package/elf_extent.h"

namespace {

// Runs the builder with many command lines and environments and checks its exit status, its
// messages and the installers it writes. The fixture gives every test a stub and a small package,
// and its builder() makes a setup that the tests alter before they run it. A refused build is
// expected to exit with 255 and to say why on standard error. Good builds are compared byte for
// byte with one another or with what another stub makes, and several installers are run to see
// that the package still installs.
bool file_exists(const std::string &name) {
  return access(name.c_str(), F_OK) == 0;
}

// Every test starts with a builder named stub and a package pkg, used both as a directory and as
// pkg.tar. Its install.sh prints "installing" and its arguments, which is what the tests look for
// when they run an installer.
class BuilderSources : public E2E {
 protected:
  // An override replaces the base class's SetUp(), so that one has to be called by hand, before
  // the files are made.
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
    make_package("pkg", "echo \"installing $*\"\n", {{"bin/tool", "tool\n"}});
  }
  // The environment is replaced outright by two entries whose order the tests rely on: PATH is
  // env[0] and NORVANE_STUB_DIR is env.back(). Tests overwrite one of these in place or append
  // further entries, so a third entry added here must not become the first or the last.
  run_setup builder(const std::vector<std::string> &args,
                    const std::string &path = "/usr/local/bin:/usr/bin:/bin") {
    run_setup setup = setup_for("stub", args);
    setup.env = {"PATH=" + path, "NORVANE_STUB_DIR=" + stubs_dir()};
    return setup;
  }
  // The bytes behind the image (the stub and its section) of installer
  // |name|.
  std::string package_of(const std::string &name, const std::string &) {
    // The image's end is asked of the open file, while the bytes are read separately by name. A
    // file that does not open gives -1, the same as an end that is not found.
    int fd = open(path(name).c_str(), O_RDONLY);
    int64_t end = fd >= 0 ? elf_image_end(fd, 0) : -1;
    if (fd >= 0) close(fd);
    std::string bytes = read_file(name);
    // A negative end yields an empty string. Passed on to substr it would turn into a huge
    // position and throw.
    return end < 0 ? "" : bytes.substr(end);
  }
};

// Each row makes one mistake, and the builder has to notice it early: status 255, nothing on
// standard output, the expected message, and no output file under any of the names that the rows
// use.
TEST_F(BuilderSources, MistakesAreRefusedBeforeAnythingIsWritten) {
  // The -k keeps pkg.tar beside pkg.tar.gz, as the rows need both. Of the two static programs one
  // has nothing in common with a stub and the other prints its banner, to show that neither static
  // linking nor the banner is enough to pass for one.
  ASSERT_EQ(shell("gzip -k pkg.tar && mkdir empty-stubs && "
                  "printf 'int main(void){return 0;}' | "
                  "gcc -static -x c - -o plain-static && "
                  "printf '#include <stdio.h>\\nint main(void){puts(\"Norvane "
                  "Installer 9\");}' | gcc -static -x c - -o banner-static"),
            0);
  build_installer("pkg.run", "pkg.tar");
  // A stub with its notices blanked out after their first line.
  std::string stripped = read_file("stub");
  // The blanking starts 100 bytes after the place where this text is found and covers 300 bytes.
  // As 300 spaces replace 300 bytes, the file keeps its size and nothing in the ELF layout moves,
  // so only the notices can be the reason for the refusal.
  size_t notices = stripped.find("Norvane Installer, and every installer");
  ASSERT_NE(notices, std::string::npos);
  stripped.replace(notices + 100, 300, std::string(300, ' '));
  write_file("stripped", stripped, 0755);
  // An architecture that is certainly not this machine's: ppc64le, or s390x where the machine is
  // itself ppc64le.
  std::string other = own_arch() == "ppc64le" ? "s390x" : "ppc64le";
  // The last two members have defaults, so only the rows about missing tools and about
  // SOURCE_DATE_EPOCH fill them in.
  struct row {
    const char *name;
    std::vector<std::string> args;
    std::string err;
    std::string path = "";  // PATH, when not the usual one
    // Appended to the entries that builder() sets, so PATH and NORVANE_STUB_DIR stay as they are.
    std::vector<std::string> env = {};
  } rows[] = {
      {"a stray word", {"--create", "out.run", "pkg.tar", "stray"},
       "Unexpected argument stray\n"},
      {"an unknown option after the source",
       {"--create", "out.run", "pkg.tar", "--xz", "--title", "My App"},
       unrecognized_option("./stub", "title")},
      {"an unknown architecture", {"--arch", "mips", "--create", "out.run",
                                   "pkg.tar"},
       "Unknown architecture mips (known: x86_64, aarch64, armhf, ppc64le, "
       "s390x)\n"},
      {"an installer as the stub",
       {"--create", "out.run", "pkg.tar", "--stub", "pkg.run"},
       "pkg.run is not a bare norvane stub: it carries a package\n"},
      {"a tar file as the stub",
       {"--create", "out.run", "pkg.tar", "--stub", "pkg.tar"},
       "pkg.tar is not a bare norvane stub: not an ELF file\n"},
      {"a dynamic program as the stub",
       {"--create", "out.run", "pkg.tar", "--stub", "/bin/ls"},
       "/bin/ls is not a bare norvane stub: dynamically linked\n"},
      {"a static program as the stub",
       {"--create", "out.run", "pkg.tar", "--stub", "plain-static"},
       "plain-static is not a bare norvane stub: not a norvane stub\n"},
      // The sanitized build's program is no static stub to begin with.
      {"a stub without its notices",
       {"--create", "out.run", "pkg.tar", "--stub", "stripped"},
       std::string("stripped is not a bare norvane stub: ") +
           (getenv("NORVANE_GLIBC_OPTIONS") != NULL ? "dynamically linked\n"
                                                   : "not a norvane stub\n")},
      {"a static program with the banner but no notices as the stub",
       {"--create", "out.run", "pkg.tar", "--stub", "banner-static"},
       "banner-static is not a bare norvane stub: not a norvane stub\n"},
      {"two compressors", {"--xz", "--create", "out.run", "pkg", "--gzip"},
       "Choose one of --gzip, --bzip2, --xz and --zstd\n"},
      {"--create twice",
       {"--create", "out.run", "pkg", "--create", "other.run", "pkg"},
       "--create given twice\n"},
      {"--level below gzip's", {"--level", "0", "--gzip", "--create",
                                "out.run", "pkg"},
       "--level 0 does not fit --gzip (1-9)\n"},
      {"--level above zstd's", {"--create", "out.run", "pkg", "--zstd",
                                "--level=20"},
       "--level 20 does not fit --zstd (1-19)\n"},
      {"--level not a number", {"--create", "out.run", "pkg", "--xz",
                                "--level", "5x"},
       "--level 5x does not fit --xz (0-9)\n"},
      {"--level alone", {"--level", "5", "--create", "out.run", "pkg"},
       "--level needs --gzip, --bzip2, --xz or --zstd\n"},
      {"--threads for gzip", {"--threads", "2", "--gzip", "--create",
                              "out.run", "pkg"},
       "--threads needs --xz or --zstd\n"},
      {"no threads", {"--threads", "0", "--xz", "--create", "out.run", "pkg"},
       "--threads 0 is not a number from 1 to 4096\n"},
      {"a word after --", {"--create", "out.run", "--", "pkg", "--xz"},
       "Unexpected argument --xz\n"},
      {"SOURCE_DATE_EPOCH not a number", {"--create", "out.run", "pkg"},
       "SOURCE_DATE_EPOCH is not a number of seconds: abc\n", "",
       {"SOURCE_DATE_EPOCH=abc"}},
      {"SOURCE_DATE_EPOCH beyond tar", {"--create", "out.run", "pkg"},
       "SOURCE_DATE_EPOCH is not a number of seconds: 99999999999999999999\n",
       "", {"SOURCE_DATE_EPOCH=99999999999999999999"}},
      {"SOURCE_DATE_EPOCH negative", {"--create", "out.run", "pkg"},
       "SOURCE_DATE_EPOCH is not a number of seconds: -1\n", "",
       {"SOURCE_DATE_EPOCH=-1"}},
      {"SOURCE_DATE_EPOCH empty", {"--create", "out.run", "pkg"},
       "SOURCE_DATE_EPOCH is set but empty: unset it or give a number of "
       "seconds\n",
       "", {"SOURCE_DATE_EPOCH="}},
      {"already compressed", {"--create", "out.run", "pkg.tar.gz", "--gzip"},
       "pkg.tar.gz is already gzip-compressed\n"},
      {"no gzip", {"--create", "out.run", "pkg.tar", "--gzip"},
       "Cannot run gzip: No such file or directory\n", "/nonexistent"},
      {"no bzip2", {"--create", "out.run", "pkg.tar", "--bzip2"},
       "Cannot run bzip2: No such file or directory\n", "/nonexistent"},
      {"no xz", {"--create", "out.run", "pkg.tar", "--xz"},
       "Cannot run xz: No such file or directory\n", "/nonexistent"},
      {"no zstd", {"--create", "out.run", "pkg", "--zstd"},
       "Cannot run zstd: No such file or directory\n", path("onlytar")},
      {"the output inside the directory", {"--create", "pkg/out.run", "pkg"},
       "Cannot write pkg/out.run inside the directory it packs\n"},
      {"BusyBox tar first on PATH", {"--create", "out.run", "pkg"},
       "Building from a directory needs GNU tar 1.28 or later, found: "
       "tar (busybox) ",
       path("busybox")},
      {"no tar at all", {"--create", "out.run", "pkg"},
       "Building from a directory needs GNU tar 1.28 or later, found: no "
       "tar\n",
       "/nonexistent"},
  };
  // The table above already names these directories as PATH values, but they need to exist only
  // when the rows run. In busybox the name tar leads to BusyBox; in onlytar there is the usual tar
  // and nothing else, so that a directory can be packed while zstd is not found.
  ASSERT_EQ(shell("mkdir busybox onlytar && ln -s /bin/busybox busybox/tar && "
                  "ln -s \"$(command -v tar)\" onlytar/tar"),
            0);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_setup setup = r.path.empty() ? builder(r.args) : builder(r.args, r.path);
    setup.env.insert(setup.env.end(), r.env.begin(), r.env.end());
    run_result res = run_build(setup);
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, "");
    // Only as many characters as the row gives are compared, because the BusyBox row stops just
    // before the version number. Anything after the expected text is let pass.
    EXPECT_EQ(res.err.substr(0, r.err.size()), r.err);
    // Covers the three outputs that the rows name: the usual one, the one inside the packed
    // directory and the second of two --create options.
    EXPECT_FALSE(exists("out.run") || exists("pkg/out.run") ||
                 exists("other.run"));
  }

  // Where the stubs of other architectures are not to be found.
  run_setup setup =
      builder({"--arch", other, "--create", "out.run", "pkg.tar"});
  // Replaces the whole environment, so that the stub directory is the empty one made at the start
  // and the search there finds nothing.
  setup.env = {"PATH=/usr/bin:/bin", "NORVANE_STUB_DIR=" + path("empty-stubs")};
  run_result res = run_build(setup);
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.err, "No stub for " + other + ": name one with --stub\n");
  EXPECT_FALSE(exists("out.run"));
}

// Builds the same package for each architecture and holds every installer against two references:
// the package bytes behind this machine's own stub, and the whole file that the foreign stub
// builds when it can be run here.
TEST_F(BuilderSources, EveryArchitectureFromOneBuilder) {
  // One foreign stub stands for them all: where the one for s390x is missing the test is skipped,
  // and where it is present the others are expected too.
  if (!file_exists(stubs_dir() + "/norvane-s390x"))
    GTEST_SKIP() << "the stubs of the other architectures are not built";
  build_installer("own.run", "pkg.tar");
  // The reference for the loop: what this machine's own stub puts behind its image.
  std::string behind = package_of("own.run", "stub");
  for (const architecture &a : architectures()) {
    const std::string &arch = a.name;
    SCOPED_TRACE(arch);
    std::string foreign = stubs_dir() + "/norvane-" + arch;
    std::string out = arch + ".run";
    run_result r = run_build(builder({"--arch", arch, "--create", out,
                                        "pkg.tar"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The stub (but for its ELF header, which learns of the section), then
    // the same bytes as behind any other stub's image.
    EXPECT_EQ(shell("cmp -s -i 64 -n $(($(stat -c %s " + foreign + ") - 64)) " +
                    foreign + " " + out),
              0);
    // The stubs differ in size, so the package starts at another offset in each installer. Cutting
    // at the end of the image first is what makes the bytes comparable.
    EXPECT_EQ(package_of(out, foreign), behind);
    // Byte for byte what that architecture's own stub builds, where this
    // machine can run it.
    if (!file_exists("/proc/sys/fs/binfmt_misc/qemu-" + a.qemu) &&
        arch != own_arch())
      continue;
    // The foreign stub is started directly, as a builder in its own right. The kernel hands it to
    // qemu through the registered handler, or runs it itself where the architecture is this
    // machine's own.
    ASSERT_EQ(shell("'" + foreign + "' --create native-" + out + " pkg.tar"), 0);
    check_round_trip("native-" + out, "pkg.tar");
    // cmp -s prints nothing and exits with 0 only when the files are identical, so the status
    // alone is the verdict here and in the other comparisons.
    EXPECT_EQ(shell("cmp -s " + out + " native-" + out), 0);
  }
  // Debian's names for the same, and a stub named outright.
  run_result r = run_program(
      builder({"--arch", "arm64", "--create", "arm64.run", "pkg.tar"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // aarch64.run was left by the loop above, so this line depends on the loop having built it.
  EXPECT_EQ(shell("cmp -s arm64.run aarch64.run"), 0);
  r = run_build(builder({"--create", "s.run", "pkg.tar", "--stub",
                           stubs_dir() + "/norvane-s390x"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // No --arch was given, so the named stub alone settled what the installer is for, and the result
  // has to match the one built by architecture name.
  EXPECT_EQ(shell("cmp -s s.run s390x.run"), 0);
  // Here --stub and --arch contradict each other. Neither wins: the builder refuses, so that
  // nobody gets an installer for a machine they did not ask for.
  r = run_build(builder({"--create", "s.run", "pkg.tar", "--stub",
                           stubs_dir() + "/norvane-armhf", "--arch", "s390x"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, stubs_dir() +
                       "/norvane-armhf is not a bare norvane stub: built for "
                       "another architecture\n");
}

TEST_F(BuilderSources, SameTreeGivesTheSameInstaller) {
  // Made in another order, under another umask, at other times since the
  // release's epoch, to which they are all clamped.
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  // Every time in this tree is later than the epoch: the tool's is set to 2024-06-01 and the other
  // files have the time of the test run. All of them should end up at the epoch itself.
  ASSERT_EQ(shell("umask 022 && mkdir -p a/bin && echo 'echo ok' > "
                  "a/install.sh && echo t > a/bin/tool && echo s > a/bin/suid "
                  "&& chmod 775 a/bin/tool && chmod 4755 a/bin/suid && "
                  "touch -d 2024-06-01 a/bin/tool"),
            0);
  // The umask of 002 leaves install.sh with mode 664 and bin with 775, where the first tree has
  // 644 and 755, and the files are made in the reverse order. The installers can match only if the
  // builder sorts the names and drops the group's write permission.
  ASSERT_EQ(shell("umask 002 && mkdir -p b/bin && echo s > b/bin/suid && "
                  "echo t > b/bin/tool && echo 'echo ok' > b/install.sh && "
                  "chmod 775 b/bin/tool && chmod 4755 b/bin/suid"),
            0);
  for (const char *tree : {"a", "b"}) {
    run_setup setup = builder({"--create", std::string(tree) + ".run", tree});
    // Added after the entries from builder(). Without it the files would keep their own times and
    // the two installers would differ.
    setup.env.push_back(epoch);
    run_result r = run_build(setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(shell("cmp -s a.run b.run"), 0);
  run_result list = run("a.run", {"--list"});
  // The line shows each adjustment at once: mode 775 has become 755, the owner is 0/0, the size of
  // 2 is the letter t and its newline, and 1700000000 is 2023-11-14 22:13:20 in UTC.
  EXPECT_NE(list.out.find("-rwxr-xr-x 0/0               2 2023-11-14 22:13 "
                          "./bin/tool"),
            std::string::npos)
      << list.out;
  // Only the write permission of group and others is taken away. The setuid bit of mode 4755 has
  // to survive, which tar shows as an s in place of the owner's x.
  EXPECT_NE(list.out.find("-rwsr-xr-x 0/0"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(" ./install.sh"), std::string::npos);
  run_result r = run("a.run");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ends_with(r.out, "ok\n"));
}

// For each compressor, three builds from different kinds of source must agree to the byte, start
// with the right format and still install.
TEST_F(BuilderSources, CompressedTheSameEverywhere) {
  struct row {
    const char *option;
    const char *magic;  // the archive's first bytes, in hex
  } rows[] = {{"--gzip", "1f8b"},
              {"--bzip2", "425a68"},
              {"--xz", "fd377a585a00"},
              {"--zstd", "28b52ffd"}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.option);
    // From the directory, the tar file and standard input alike.
    run_result a = run_build(builder({"--create", "a.run", "pkg", w.option}));
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err, "");
    // These options have to reproduce the archive that the builder makes from the directory:
    // sorted names, owner and group 0, no write permission for group and others. If the builder
    // packed differently, a.run and b.run would no longer match.
    shell("tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner "
          "--mode=go-w -C pkg -cf sorted.tar .");
    ASSERT_EQ(run_build(builder({w.option, "--create", "b.run", "sorted.tar"}))
                  .status,
              0);
    // The source "-" stands for standard input, which is fed the same archive that b.run was built
    // from.
    run_setup piped = builder({"--create", "c.run", "-", w.option});
    piped.input = read_file("sorted.tar");
    ASSERT_EQ(run_build(piped).status, 0);
    EXPECT_EQ(shell("cmp -s a.run b.run && cmp -s a.run c.run"), 0);
    std::string behind = package_of("a.run", "stub");
    std::string hex;
    // The archive's first byte is expected 24 bytes into the package. The magic has two hex digits
    // for a byte, so "1f8b" makes the loop read bytes 24 and 25. A package that is too short ends
    // the loop early and leaves hex incomplete, which fails the comparison below instead of
    // reading past the end.
    for (size_t i = 0; i < strlen(w.magic) / 2 && 24 + i < behind.size(); i++) {
      char two[3];
      // Without the cast a byte such as 0x8b would be negative where char is signed. It would be
      // widened to ffffff8b, and the three-byte buffer would keep only "ff".
      snprintf(two, sizeof two, "%02x", (unsigned char)behind[24 + i]);
      hex += two;
    }
    EXPECT_EQ(hex, w.magic);
    // The right first bytes do not prove that the archive can be unpacked, so the installer is run
    // too. What follows "--" reaches install.sh, which prints it back.
    run_result r = run("a.run", {"--", "now"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with(r.out, "installing now\n")) << r.out;
  }
}

// Each source is built twice. Without --strict the builder may warn but still writes the
// installer; with it, the same words become an error and the file that was there before stays as
// it was.
TEST_F(BuilderSources, WhatNoInstallerCanUnpackIsSaidSo) {
  // In high.tgz the package lies in a directory of its own, so its install.sh is not at the top.
  // The directory nozstd offers tar and gzip only, which makes a PATH on which zstd cannot be
  // found.
  ASSERT_EQ(shell("mkdir top && cp -r pkg top/ && tar -czf high.tgz -C top . "
                  "&& tar -cf - -C pkg . | zstd -q > pkg.tar.zst && "
                  "printf '\\004\\042\\115\\030rest' > data.lz4 && "
                  "mkdir nozstd && for p in tar gzip; do "
                  "ln -s $(command -v $p) nozstd/$p; done"),
            0);
  const std::string odd =
      " has an install.sh that is not a regular file of the archive; "
      "installers built from it cannot run it\n";
  // The shell splits each string in two: "nowhere missing.sh" makes nowhere.tar, in which
  // install.sh is a link to missing.sh. Every round replaces the script in pkg itself, so
  // pkg.tar.zst has to be packed before this loop, while install.sh is still a regular file.
  for (const char *link :
       {"nowhere missing.sh", "todir bin", "out /bin/sh", "tofile bin/tool"})
    ASSERT_EQ(shell(std::string("set -- ") + link +
                    " && rm -f pkg/install.sh && ln -s $2 pkg/install.sh && "
                    "tar -cf $1.tar -C pkg . && gzip -k $1.tar"),
              0);
  struct row {
    const char *name;
    const char *source;
    // The whole of standard error. Empty means that the builder has no complaint, and then
    // --strict must succeed as well.
    std::string err;
    std::string path = "";
  } rows[] = {
      {"compressed, packed one level too high", "high.tgz",
       "Warning: high.tgz has no install.sh at its top; installers built "
       "from it can only --list, --tar or --noexec\n"},
      {"compressed, well packed", "pkg.tar.zst", ""},
      {"lz4", "data.lz4",
       "Warning: data.lz4 is neither a tar archive nor gzip, bzip2, xz or "
       "zstd-compressed; installers built from it cannot unpack it\n"},
      {"no decompressor here", "pkg.tar.zst",
       "Warning: pkg.tar.zst is zstd-compressed and zstd is not installed "
       "here; it was not checked for install.sh\n",
       path("nozstd")},
      // The installer would refuse it, or run what is not the package's.
      {"install.sh a link to nothing", "nowhere.tar.gz",
       "Warning: nowhere.tar.gz" + odd},
      {"install.sh a link to a directory", "todir.tar",
       "Warning: todir.tar" + odd},
      {"install.sh a link out of the archive", "out.tar",
       "Warning: out.tar" + odd},
      {"install.sh a link to a file of the archive", "tofile.tar", ""},
      {"no script", "bare.tar",
       "Warning: bare.tar has no install.sh at its top; installers built "
       "from it can only --list, --tar or --noexec\n"},
      {"not a byte", "empty.tar",
       "Warning: empty.tar is empty: installers built from it have nothing "
       "to unpack\n"},
      {"zero blocks only", "zeros.tar",
       "Warning: zeros.tar is empty: installers built from it have nothing "
       "to unpack\n"},
      // The customer's tar would fail on it.
      {"xz of random bytes", "noise.xz",
       "Warning: noise.xz does not hold a tar archive once decompressed\n"},
      {"gzip of a short text", "hello.gz",
       "Warning: hello.gz does not hold a tar archive once decompressed\n"},
      {"compressed zero blocks", "zeros.tar.gz",
       "Warning: zeros.tar.gz is empty: installers built from it have "
       "nothing to unpack\n"},
      // tar stops at the zero block, whatever follows it.
      {"compressed zero blocks, then more", "zr.tar.gz",
       "Warning: zr.tar.gz is empty: installers built from it have "
       "nothing to unpack\n"},
  };
  // noise.xz is sound as xz data, so it fails only for what it holds once decompressed. In
  // zr.tar.gz 10240 zero bytes come before 3000000 random ones, so a check that read on past the
  // zero blocks would find rubbish and give another message.
  ASSERT_EQ(shell("mkdir bare && echo x > bare/data && tar -cf bare.tar -C "
                  "bare . && : > empty.tar && head -c 10240 /dev/zero > "
                  "zeros.tar && gzip -k zeros.tar && { cat zeros.tar; head -c "
                  "3000000 /dev/urandom; } | gzip > zr.tar.gz && "
                  "head -c 100000 /dev/urandom | xz > noise.xz && "
                  "echo hello | gzip > hello.gz"),
            0);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The previous row leaves an out.run behind. Unless it is removed, the check that this row
    // wrote one would pass in any case.
    shell("rm -f out.run");
    run_setup setup = builder({"--create", "out.run", r.source});
    // Overwrites the PATH entry, which builder() puts first, and leaves the stub directory alone.
    if (!r.path.empty()) setup.env[0] = "PATH=" + r.path;
    run_result res = run_build(setup);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, r.err);
    EXPECT_TRUE(exists("out.run"));

    // --strict: the same words as an error, and nothing written.
    write_file("out.run", "earlier");
    // The same setup is used again with one more word after the source. The text just written to
    // out.run shows afterwards whether the builder touched it.
    setup.argv.push_back("--strict");
    res = run_build(setup);
    std::string error = r.err;
    // Swaps the first seven characters only, so "Warning: empty.tar is empty" turns into "Error:
    // empty.tar is empty" and the rest must match to the letter.
    if (!error.empty()) error.replace(0, strlen("Warning"), "Error");
    EXPECT_EQ(res.status, r.err.empty() ? 0 : 255);
    EXPECT_EQ(res.err, error);
    // A row without a complaint is built under --strict too, and its installer rightly takes the
    // place of the earlier text, so only refused rows are checked.
    if (!r.err.empty()) {
      EXPECT_EQ(read_file("out.run"), "earlier");
    }
  }
  // Nothing at all from standard input.
  run_setup setup = builder({"--strict", "--create", "out.run", "-"});
  run_result res = run_build(setup);
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.err,
            "Error: - is empty: installers built from it have nothing to "
            "unpack\n");
  // The text is still the one written for the table's last row, which --strict refuses. With a row
  // that succeeds in last place, out.run would hold an installer and this line would fail.
  EXPECT_EQ(read_file("out.run"), "earlier");
}

// xz and zstd on every core, the same bytes on one thread or eight.
TEST_F(BuilderSources, ThreadsDoNotChangeTheOutput) {
  // base64 turns the 3000000 random bytes into 4000000 characters and line ends. Each character
  // carries six bits in eight, so there is something left to compress, which raw random data would
  // not offer.
  shell("head -c 3000000 /dev/urandom | base64 > pkg/data && tar "
        "--sort=name --format=gnu --owner=0 --group=0 --numeric-owner "
        "--mode=go-w -C pkg -cf sorted.tar .");
  for (const char *compressor : {"--xz", "--zstd"}) {
    SCOPED_TRACE(compressor);
    // Built with neither --threads nor --level: the reference for the runs below that give only a
    // thread count.
    run_result first =
        run_build(builder({"--create", "default.run", "pkg", compressor}));
    ASSERT_EQ(first.status, 0) << first.err;
    // One thread from a directory first: the bytes the others must match.
    // Under emulation the first three: every thread count, each source.
    struct {
      const char *threads, *source;
    } runs[] = {{"1", "pkg"},        {"8", "sorted.tar"}, {"2", "pkg"},
                {"1", "sorted.tar"}, {"8", "pkg"},        {"2", "sorted.tar"}};
    const int RUNS = rounds(sizeof runs / sizeof runs[0]);
    for (int i = 0; i < RUNS; i++) {
      const char *threads = runs[i].threads, *source = runs[i].source;
      SCOPED_TRACE(std::string(threads) + " " + source);
      run_result r = run_build(builder({"--create", "t.run", source, compressor,
                                        "--threads", threads, "--level", "1"}));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // Only the first row of the table matches, so level1.run exists before another row is
      // compared with it. For --zstd the first row comes round again and replaces the file that
      // --xz left.
      if (std::string(threads) == "1" && std::string(source) == "pkg")
        shell("cp t.run level1.run");
      EXPECT_EQ(shell("cmp -s t.run level1.run"), 0);
      // The same source and threads at the default level, so that a thread count given outright is
      // also held against the builder's own choice.
      r = run_build(builder(
          {"--create", "d.run", source, compressor, "--threads", threads}));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(shell("cmp -s d.run default.run"), 0);
    }
    // If --level were ignored, both references would be the same and every comparison above would
    // still pass. This line rules that out.
    EXPECT_NE(shell("cmp -s level1.run default.run"), 0);
    run_result r = run("default.run", {"--", "now"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with(r.out, "installing now\n")) << r.out;
  }
}

// xz before 5.4 has its multi-threaded format on two threads or more
// only: it gets one thread, whatever --threads says, and so the same
// bytes everywhere.
TEST_F(BuilderSources, OlderXzRunsOnOneThread) {
  // A script that goes by the name of xz. It answers --version with 5.2.5 and exits before
  // anything is logged; any other call has its arguments appended to xz-args and is then handed to
  // the installed xz, so the builds still succeed.
  write_file("oldxz/xz",
             "#!/bin/sh\n"
             "[ \"$1\" = --version ] && { echo 'xz (XZ Utils) 5.2.5'; exit; }\n"
             "echo \"$@\" >> " + path("xz-args") + "\n"
             "exec /usr/bin/xz \"$@\"\n",
             0755);
  for (const char *threads : {"1", "4"}) {
    // The script's directory comes first on PATH, so it is found before the installed xz. The
    // usual directories follow because the build needs tar as well.
    run_result r = run_build(
        builder({"--create", "out.run", "pkg", "--xz", "--threads", threads},
                path("oldxz") + ":/usr/local/bin:/usr/bin:/bin"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // One line for each of the two builds, and the same in both: asking for 4 threads has changed
  // nothing.
  EXPECT_EQ(read_file("xz-args"), "-T1 -c\n-T1 -c\n");
}

// "--" ends the builder's options too: the source may follow it.
TEST_F(BuilderSources, SourceAfterDoubleDash) {
  run_result r = run_build(builder({"--create", "out.run", "--", "pkg"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first "--" ends the options, so the second is an ordinary word and names the source. The
  // complaint is therefore about a file called "--", not about an option.
  r = run_build(builder({"--xz", "--create", "dash.run", "--", "--"}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Cannot open --: No such file or directory\n");
}

// A builder in a directory that others can write takes no stub that
// another user could have put beside it.
TEST_F(BuilderSources, StubsOthersControlArePassedOver) {
  std::string other = own_arch() == "ppc64le" ? "s390x" : "ppc64le";
  std::string stub = stubs_dir() + "/norvane-" + other;
  if (!file_exists(stub))
    GTEST_SKIP() << "the stubs of the other architectures are not built";
  // Two stubs that another user could have a hand in, in different ways. The one in shared belongs
  // to user 1234, while shared itself has the sticky bit. The one in shared/stubs lies in a
  // directory that everyone can write and that has no sticky bit.
  ASSERT_EQ(shell("mkdir -p shared/stubs lib/norvane && cp stub shared/ && "
                  "chmod 1777 shared && chmod 777 shared/stubs && "
                  "cp '" + stub + "' shared/stubs/ && cp '" + stub +
                  "' shared/ && chown 1234 shared/norvane-" + other),
            0);
  run_setup setup = setup_for("shared/stub", {"--arch", other, "--create",
                                              "out.run", "pkg.tar"});
  setup.argv[0] = "shared/stub";
  run_result r = run_build(setup);
  EXPECT_EQ(r.status, 255);
  // The two are reported in the order of the search, first beside the builder and then in stubs
  // below it. The first message blames the stub itself, for its owner; the second blames the
  // directory.
  EXPECT_EQ(r.err, "Ignoring " + path("shared/norvane-" + other) + ": " +
                       path("shared/norvane-" + other) +
                       " is controlled by another user\n"
                       "Ignoring " + path("shared/stubs/norvane-" + other) +
                       ": " + path("shared/stubs") +
                       " is controlled by another user\n"
                       "No stub for " + other + ": name one with --stub\n");
  EXPECT_FALSE(exists("out.run"));

  // A stub in a place of the user's own is taken after them.
  ASSERT_EQ(shell("mkdir -p lib/norvane && cp '" + stub + "' lib/norvane/"),
            0);
  // The setup is unchanged; only lib/norvane, next to the builder's directory, now has a stub in
  // it. The two refused stubs are still there and may be reported again, so the check is only that
  // the search did not end without a stub.
  r = run_build(setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("No stub"), std::string::npos) << r.err;

  // A link to a good stub, in a directory another user owns, is theirs to
  // change.
  ASSERT_EQ(shell("mkdir theirs && ln -s '" + stub + "' theirs/ && "
                  "chown -R 1234 theirs"),
            0);
  setup = builder({"--arch", other, "--create", "out.run", "pkg.tar"});
  setup.env.back() = "NORVANE_STUB_DIR=" + path("theirs");
  r = run_build(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Ignoring " + path("theirs/norvane-" + other) + ": " +
                       path("theirs") +
                       " is controlled by another user\n"
                       "No stub for " + other + ": name one with --stub\n");
}

// An ACL that lets another user write counts as their control, as their
// ownership would: of the directory the stub is found in, or of the stub.
TEST_F(BuilderSources, StubsOthersMayWriteByAclArePassedOver) {
  // The shell's status is not 0 when setfacl cannot be found, and then the test is skipped instead
  // of failing.
  if (shell("command -v setfacl >/dev/null") != 0)
    GTEST_SKIP() << "setfacl (package acl) is not installed";
  std::string other = own_arch() == "ppc64le" ? "s390x" : "ppc64le";
  std::string name = "norvane-" + other;
  // In dir the extra entry lets user 65534 write the directory, in file only the stub. Copies of
  // this machine's own stub will do under the foreign name, since they are passed over before
  // their architecture matters.
  ASSERT_EQ(shell("mkdir dir file && cp stub dir/" + name + " && cp stub file/" +
                  name + " && setfacl -m u:65534:rwx dir && "
                  "setfacl -m u:65534:rw file/" + name),
            0);
  for (const char *dir : {"dir", "file"}) {
    SCOPED_TRACE(dir);
    run_setup setup = builder({"--arch", other, "--create", "out.run", "pkg.tar"});
    setup.env.back() = "NORVANE_STUB_DIR=" + path(dir);
    run_result r = run_build(setup);
    // The message has to name the thing that the other user may write: the directory in one case,
    // the stub in the other.
    std::string culprit = path(std::string(dir) == "dir" ? "dir" : "file/" + name);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Ignoring " + path(std::string(dir) + "/" + name) + ": " +
                         culprit + " is controlled by another user\n"
                         "No stub for " + other + ": name one with --stub\n");
  }
}

// Every link the stub search follows must be root's or the user's, even
// in a sticky directory (where others keep names of their own): another
// user's link there, to the stub or on the way to it, is passed over, as
// is a link the search cannot follow, while the user's own link is
// followed (to a stub for the wrong machine, here, so no foreign stub is
// needed).
TEST_F(BuilderSources, StubSearchFollowsNoLinkOfAnotherUser) {
  std::string other = own_arch() == "ppc64le" ? "s390x" : "ppc64le";
  std::string name = "norvane-" + other;
  // The -h makes chown change the links themselves and not what they lead to. So shared/via and
  // the link to the stub belong to user 1234, while shared/mine, which leads to the same place as
  // shared/via, stays the user's own. shared/loop leads to itself and can never be resolved.
  ASSERT_EQ(shell("mkdir -m 1777 shared && mkdir own && cp stub own/" + name +
                  " && ln -s ../own/" + name + " shared/" + name +
                  " && ln -s ../own shared/via && ln -s ../own shared/mine && "
                  "ln -s loop shared/loop && "
                  "chown -h 1234:1234 shared/" + name + " shared/via"),
            0);
  struct row {
    const char *name;
    std::string dir;  // NORVANE_STUB_DIR
    // The refusal only. The "No stub for" line that ends every one of these searches is added when
    // the row is compared.
    std::string err;
  } rows[] = {
      {"their link to the stub", path("shared"),
       "Ignoring " + path("shared/" + name) + ": " + path("shared/" + name) +
           " is controlled by another user\n"},
      {"their link on the way", path("shared/via"),
       "Ignoring " + path("shared/via/" + name) + ": " + path("shared/via") +
           " is controlled by another user\n"},
      // .. after a link goes up from where the link leads.
      {"their link past .. after a link", path("shared/mine/../shared/via"),
       "Ignoring " + path("shared/mine/../shared/via/" + name) + ": " +
           path("shared/via") + " is controlled by another user\n"},
      // What the search cannot judge it refuses, in the stub's own words
      // for the error (musl's).
      {"a link it cannot follow", path("shared/loop"),
       "Ignoring " + path("shared/loop/" + name) + ": cannot inspect " +
           path("shared/loop") + ": " + error_text(ELOOP) + "\n"},
  };
  // In the row with "..", shared/mine leads to own, and going up from there reaches the directory
  // that holds both own and shared. Shortening the path as text would give shared/shared/via,
  // which does not exist, so the expected message shows that the links are really followed.
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_setup setup =
        builder({"--arch", other, "--create", "out.run", "pkg.tar"});
    setup.env.back() = "NORVANE_STUB_DIR=" + r.dir;
    run_result res = run_build(setup);
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.err,
              r.err + "No stub for " + other + ": name one with --stub\n");
    EXPECT_FALSE(exists("out.run"));
  }
  // Nor can it judge what lies in a directory the user cannot search.
  ASSERT_EQ(shell("mkdir -m 700 closed"), 0);
  run_setup setup =
      builder({"--arch", other, "--create", "out.run", "pkg.tar"});
  setup.env.back() = "NORVANE_STUB_DIR=" + path("closed/stubs");
  // As root the search would get into closed despite its mode of 700. The directory stubs inside
  // it is never made: the search is stopped on the way, before it could matter whether it exists.
  setup.as_user = true;
  run_result res = run_build(setup);
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.err, "Ignoring " + path("closed/stubs/" + name) +
                         ": cannot inspect " + path("closed/stubs") +
                         ": Permission denied\nNo stub for " + other +
                         ": name one with --stub\n");

  setup = builder({"--arch", other, "--create", "out.run", "pkg.tar"});
  setup.env.back() = "NORVANE_STUB_DIR=" + path("shared/mine");
  // The build fails here as well, but at a later step. A complaint about the stub itself, with no
  // "Ignoring" before it, shows that the search followed the link and took what it found.
  res = run_build(setup);
  EXPECT_EQ(res.status, 255);
  // The sanitized build's program is no static stub to begin with.
  EXPECT_EQ(res.err, path("shared/mine/" + name) +
                         " is not a bare norvane stub: " +
                         (getenv("NORVANE_GLIBC_OPTIONS") != NULL
                              ? "dynamically linked\n"
                              : "built for another architecture\n"));
}

// A build tree group-writable under a umask of 002, whose group has
// nobody else in it (root's, here), is the user's alone.
TEST_F(BuilderSources, OwnGroupWritableTreeIsTrusted) {
  std::string other = own_arch() == "ppc64le" ? "s390x" : "ppc64le";
  if (!file_exists(stubs_dir() + "/norvane-" + other))
    GTEST_SKIP() << "the stubs of the other architectures are not built";
  // The group may write own, own/stubs and the stub, all on purpose. The chown to 0:0 gives them
  // to root's own group, and that ownership is what makes these modes acceptable.
  ASSERT_EQ(shell("umask 002 && mkdir -p own/stubs && cp stub own/ && cp '" +
                  stubs_dir() + "/norvane-" + other + "' own/stubs/ && "
                  "chmod 775 own own/stubs own/stubs/norvane-" + other +
                  " && cp pkg.tar own/ && chown -R 0:0 own"),
            0);
  run_setup setup = setup_for("own/stub", {"--arch", other, "--create",
                                           "out.run", "pkg.tar"});
  // The builder is started as ./stub from inside own, so pkg.tar and out.run are relative to that
  // directory. That is why pkg.tar was copied there and why the results are checked under own/.
  setup.argv[0] = "./stub";
  setup.cwd = path("own");
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  check_round_trip("own/out.run", "own/pkg.tar");
}

}  // namespace

namespace {

// The product example: the pattern for what the stub leaves to a package.
TEST_F(BuilderSources, ProductExampleAsksForTheLicenceUnlessAccepted) {
  // Where NORVANE_SOURCE_DIR is not set, the examples are looked for below the current directory.
  const char *source = getenv("NORVANE_SOURCE_DIR");
  std::string examples = std::string(source != NULL ? source : ".") +
                         "/examples/product";
  run_result r = run_program(
      builder({"--create", "product.run", examples, "--xz"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The answer n arrives on standard input. Declining has an exit status of its own, 3, which
  // tells it apart from the builder's 255.
  r = run("product.run", {"--", "--prefix", "declined"}, "n\n");
  EXPECT_EQ(r.status, 3);
  // The reply follows the question on the same line, since an answer read from standard input is
  // not echoed in the output.
  EXPECT_NE(r.out.find("Do you accept the licence? [y/N] Not accepted"),
            std::string::npos)
      << r.out;
  // The question has to come before any installing: after a refusal not even the prefix may exist.
  EXPECT_FALSE(exists("declined"));

  r = run("product.run", {"--", "--accept-license", "--prefix", "opt"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With the licence accepted on the command line the question must not appear at all. The path to
  // LICENSE in the output is spelt differently and so does not count as a match.
  EXPECT_EQ(r.out.find("licence"), std::string::npos) << r.out;
  EXPECT_TRUE(ends_with(r.out, "Installed " + path("opt") +
                                   "/share/acme-widget/LICENSE\n"))
      << r.out;
  // Runs the installed program from its prefix, so the test covers a working installation and not
  // only the message about it.
  EXPECT_EQ(shell("opt/bin/acme-widget > said && grep -q '^Acme Widget 2' "
                  "said"),
            0);
}

}  // namespace
