// SPDX-License-Identifier: MIT
// Start-up: self-location and the choice between builder and installer.
#include "harness.h"

namespace {

// Runs the stub as a program and compares its exit status and both output streams with exact text.
// A copy with nothing behind its ELF image answers as the builder; one byte more and it answers as
// an installer, and the tests approach that border from both sides: appended zeros, a section
// moved past the header table, a file cut short. Other tests cover how the program finds its own
// file, through its name, PATH or not at all. Each test first puts a stub in its directory with
// copy_stub, then changes or packs it, then runs it. BareStub feeds one table of command lines
// through a single test body.
class BareStub : public E2E, public ::testing::WithParamInterface<cli_case> {};

TEST_P(BareStub, AnswersItsCommandLine) {
  const cli_case &c = GetParam();
  copy_stub("stub");
  run_result r = run("stub", c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // Several rows name out.run after --create, yet each is answered or refused before anything is
  // written.
  EXPECT_FALSE(exists("out.run"));
}

// Expected on standard output even where the status is 255; the other refusals in the table go to
// standard error.
const std::string USAGE = "Usage: stub --create <INSTALLER_NAME> <TAR_FILE>\n";
// Begins with USAGE, so USAGE must stay defined above it. The text is compared whole: a changed
// word in the builder's help has to be changed here too.
const std::string HELP =
    USAGE +
    "  TAR_FILE may be a tar file, - for standard input, or a directory\n"
    "  --arch ARCH   write the stub of ARCH: x86_64, aarch64, armhf, ppc64le, "
    "s390x\n"
    "  --stub FILE   write the bare stub FILE in front of the package\n"
    "  --gzip, --bzip2, --xz, --zstd   compress the archive with that program\n"
    "  --level N     the compressor's level: gzip, bzip2 1-9, xz 0-9, zstd "
    "1-19\n"
    "  --threads N   xz and zstd threads (default: every core)\n"
    "  --strict      fail on every warning, writing nothing\n"
    "  --label TEXT  a line the installer shows first, and in --info\n"
    "  --license FILE  a licence (UTF-8 text) accepted before installing\n"
    "  --shell PATH  run install.sh with PATH (absolute) instead of /bin/sh\n"
    "  --needs-root  installers refuse to unpack unless run as root\n"
    "  --sign KEY    sign the installer with the SSH key KEY (ssh-keygen)\n"
    "  --verify INSTALLER --signers FILE [--identity WHO]   check a "
    "signature\n"
    "  --licenses    show the notices of what every installer contains\n"
    "  --help, -h    show this help\n"
    "  --version     show the version\n";

// Rows turn on how words are consumed. In SourceThatLooksLikeAnOption, -h directly after the
// installer's name is taken as the source, not as a call for help; --xz is then an option, and x
// is the one word too many. HelpPrefix relies on long options being accepted when shortened. The
// name of each row becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BareStub,
    ::testing::Values(
        cli_case{"NoArguments",
                 {},
                 255,
                 "",
                 "This installer does not contain an embedded archive\n"},
        cli_case{"Version",
                 {"--version"},
                 0,
                 "Norvane Installer " NORVANE_VERSION "\n",
                 ""},
        cli_case{"VersionFirst",
                 {"--version", "--create", "out.run", "x"},
                 0,
                 "Norvane Installer " NORVANE_VERSION "\n",
                 ""},
        cli_case{"Help", {"--help"}, 0, HELP, ""},
        cli_case{"ShortHelp", {"-h"}, 0, HELP, ""},
        cli_case{"HelpPrefix", {"--he"}, 0, HELP, ""},
        cli_case{"StrayWord",
                 {"--create", "out.run", "x.tar", "extra"},
                 255,
                 "",
                 "Unexpected argument extra\n"},
        cli_case{"SourceThatLooksLikeAnOption",
                 {"--create", "out.run", "-h", "--xz", "x"},
                 255,
                 "",
                 "Unexpected argument x\n"},
        cli_case{"CreateWithoutTar", {"--create", "out.run"}, 255, USAGE, ""},
        cli_case{"TarBeforeCreate",
                 {"pkg.tar", "--create", "out.run"},
                 255,
                 USAGE,
                 ""},
        cli_case{"UnknownOption",
                 {"--list"},
                 255,
                 "",
                 unrecognized_option("./stub", "list")},
        cli_case{"BareWord",
                 {"foo"},
                 255,
                 "",
                 "This installer does not contain an embedded archive\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every installer carries the notices of what its stub contains; the bare
// stub shows them.
TEST_F(E2E, LicensesAreCarriedAndShown) {
  copy_stub("stub");
  run_result r = run("stub", {"--licenses"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Searching backwards from position 0 can only match at 0, so this asks whether the output
  // starts with the text.
  EXPECT_EQ(r.out.rfind("Norvane Installer, and every installer it builds, "
                        "contains:\n",
                        0),
            0u);
  for (const char *part :
       {"Copyright (c) 2026 the Norvane Installer authors", "2005-2020 Rich Felker",
        "Permission is hereby granted", "LibTomCrypt is public domain",
        "GPL-3.0-or-later WITH GCC-exception-3.1"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  write_file("notices", r.out);
  write_file("pkg/install.sh", "exit 0\n", 0755);
  ASSERT_EQ(shell("tar -cf pkg.tar -C pkg . && ./stub --create pkg.run pkg.tar"),
            0);
  check_round_trip("pkg.run", "pkg.tar");
  // grep exits with 0 only if some line matches, so the notices must lie in the installer as
  // plain, uncompressed text.
  EXPECT_EQ(shell("grep -c 'LibTomCrypt is public domain' pkg.run > /dev/null"),
            0);
}

// With POSIXLY_CORRECT set, both parsers stop at the first bare word,
// whichever C library's parser it is.
TEST_F(E2E, PosixlyCorrectStopsAtTheFirstBareWord) {
  copy_stub("stub");
  write_file("pkg/install.sh", "exit 0\n", 0755);
  ASSERT_EQ(shell("tar -cf pkg.tar -C pkg ."), 0);
  build_installer("pkg.run", "pkg.tar");
  for (bool posix : {false, true}) {
    SCOPED_TRACE(posix ? "POSIXLY_CORRECT" : "GNU");
    // A GNU parser steps over pkg.tar and still finds --create, which then lacks its source:
    // usage. A parser that stops at pkg.tar never sees --create, so the stub reports that it has
    // no archive.
    run_setup setup = setup_for("stub", {"pkg.tar", "--create", "out.run"});
    if (posix) setup.env.push_back("POSIXLY_CORRECT=1");
    run_result r = run_program(setup);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, posix ? "" : USAGE);
    EXPECT_EQ(r.err, posix ? "This installer does not contain an embedded "
                             "archive\n"
                           : "");
    // The installer: a bare word first ends the options, and bare words
    // need a "--" before them.
    setup = setup_for("pkg.run", {"word", "--noexec", "--", "x"});
    // setup was replaced as a whole, so the variable has to be added again.
    if (posix) setup.env.push_back("POSIXLY_CORRECT=1");
    r = run_program(setup);
    EXPECT_EQ(r.status, posix ? 255 : 0) << r.err;
    EXPECT_EQ(r.err, posix ? "Unknown argument word\nArguments for install.sh "
                             "go after --, as in: pkg.run -- word\n"
                           : "");
    // --noexec unpacks and leaves the directory behind, so the directory shows whether the option
    // after the bare word was seen.
    EXPECT_EQ(exists("pkg.run.dir"), !posix);
    // Without this the POSIXLY_CORRECT pass would find the directory left by the GNU pass and
    // fail.
    shell("rm -rf pkg.run.dir");
  }
}

// The rows sit on the edges of the header's fields: 7 bytes are too few for the size, 8 complete
// it and the checksum fails next, and 23 still do not complete the checksum.
TEST_F(E2E, AppendedBytesMakeAnInstaller) {
  copy_stub("stub");
  struct row {
    const char *name;
    int extra;
    std::string err;
  } rows[] = {{"1 byte", 1, "Archive size read error\n"},
              {"7 bytes", 7, "Archive size read error\n"},
              {"8 bytes", 8, "Archive checksum read error\n"},
              {"23 bytes", 23, "Archive checksum read error\n"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // cp starts each row from the bare stub again, so the extra bytes do not add up from row to
    // row.
    ASSERT_EQ(shell("cp stub pkg.run && head -c " + std::to_string(r.extra) +
                    " /dev/zero >> pkg.run"),
              0);
    // Help does not need a complete header; the plain run below does, and stops at the first field
    // it cannot read.
    run_result res = run("pkg.run", {"--help"});
    EXPECT_EQ(res.status, 0);  // installer help, not the builder's usage
    EXPECT_EQ(res.out.rfind("1. Get help or info about pkg.run:\n", 0), 0u);
    res = run("pkg.run");
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, r.err);
  }
}

// Moves the section-name table of the ELF image |bytes| behind the section
// header table, as a signing step that appends a section after linking
// does. Either class, either byte order: the stub of any architecture.
static void move_last_section_behind_table(std::string &bytes) {
  bool is64 = bytes[4] == 2, big = bytes[5] == 2;
  // Place of the i-th least significant byte of a field. For a 4-byte field at 32, byte 0 is at 32
  // in a little-endian image and at 35 in a big-endian one.
  auto at = [&](size_t offset, int width, size_t i) {
    return offset + (big ? width - 1 - i : i);
  };
  auto get = [&](size_t offset, int width) {
    uint64_t v = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bytes.
    for (int i = 0; i < width; i++)
      v |= (uint64_t)(unsigned char)bytes[at(offset, width, i)] << (8 * i);
    return v;
  };
  int word = is64 ? 8 : 4;
  uint64_t shoff = get(is64 ? 40 : 32, word);
  uint64_t shstrndx = get(is64 ? 62 : 50, 2);
  // Section headers are 64 bytes in the 64-bit class and 40 in the other: with the table at 1000
  // and index 5, the entry is at 1320 or 1200.
  size_t entry = shoff + shstrndx * (is64 ? 64 : 40);
  size_t offset_field = entry + (is64 ? 24 : 16);
  uint64_t offset = get(offset_field, word);
  uint64_t size = get(entry + (is64 ? 32 : 20), word);
  // Taken before the append, since the old end of the file is where the copy begins. A 5000-byte
  // image with a 200-byte name table gets offset 5000 and grows to 5200. The old bytes stay in
  // place, so no other offset changes.
  uint64_t moved = bytes.size();
  bytes += bytes.substr(offset, size);
  for (int i = 0; i < word; i++)
    bytes[at(offset_field, word, i)] = (char)(moved >> (8 * i));
}

TEST_F(E2E, SectionBehindTheTableBelongsToTheStub) {
  copy_stub("plain");
  std::string bytes = read_file("plain");
  move_last_section_behind_table(bytes);
  write_file("stub", bytes, 0755);
  write_file("pkg.tar", "archive");

  // If the image were taken to end at the section header table, the moved section would count as
  // appended bytes and the error would be an installer's.
  run_result r = run("stub");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "This installer does not contain an embedded archive\n");
  r = run_builder({"--create", "pkg.run", "pkg.tar"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Skips the first 64 bytes of both files and compares the rest of the stub's length, moved
  // section included: the builder must have copied all of it in front of the archive.
  EXPECT_EQ(shell("cmp -s -i 64 -n $(($(stat -c %s stub) - 64)) stub pkg.run"), 0);
  r = run("pkg.run", {"--check"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Verifying archive integrity... Succeed.\n");

  // Cut off the moved section: shorter than its image, so an installer.
  write_file("short", bytes.substr(0, bytes.size() - 1), 0755);
  r = run("short", {"--version"});
  EXPECT_EQ(r.out, "Norvane Installer " NORVANE_VERSION "\n");
  r = run("short");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Archive size read error\n");
}

TEST_F(E2E, InstallerCutShortFailsItsCheck) {
  copy_stub("stub");
  write_file("pkg.tar", "archive bytes");
  build_installer("pkg.run", "pkg.tar");
  ASSERT_EQ(shell("truncate -s -1 pkg.run"), 0);
  // --info succeeds on the shortened file because it does not verify the archive; the plain run
  // does, and fails.
  run_result r = run("pkg.run", {"--info"});
  EXPECT_EQ(r.status, 0);
  r = run("pkg.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Verifying archive integrity... Failed.\n");
}

TEST_F(E2E, EmptyArgumentVectorIsRefused) {
  copy_stub("stub");
  run_setup setup = setup_for("stub", {});
  // Removes the program's name too, which setup_for puts in argv[0].
  setup.argv.clear();
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  // The program has to exit by itself; a crash would show up as a signal.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Cannot find the program's own file: no program name given\n");
}

TEST_F(E2E, FindsItselfAlongPath) {
  copy_stub("stub");
  // The extra byte marks this copy: its header error proves that bin/pkg was the file opened.
  ASSERT_EQ(shell("mkdir bin && cp stub bin/pkg && printf x >> bin/pkg"), 0);
  run_setup setup = setup_for("bin/pkg", {"--info"});
  // A name without a slash forces the search along PATH, though the program started is still
  // bin/pkg.
  setup.argv[0] = "pkg";
  // The search has to pass a missing directory and an empty entry before it reaches bin.
  setup.env = {"PATH=/nonexistent::" + path("bin")};
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);  // found bin/pkg, whose header is cut short
  EXPECT_EQ(r.err, "Archive size read error\n");

  setup.env = {};
  r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Cannot find PATH env\n");

  setup.env = {"PATH=/nonexistent"};
  r = run_program(setup);
  EXPECT_EQ(r.err, "Cannot find pkg executable\n");

  // A path with a slash is used as typed, PATH unset or not.
  setup.argv[0] = "bin/pkg";
  setup.env = {};
  r = run_program(setup);
  EXPECT_EQ(r.err, "Archive size read error\n");
}

TEST_F(E2E, UnreadableInstallerCannotOpenEvenForHelp) {
  if (emulated())
    GTEST_SKIP() << "the kernel opens an execute-only file for qemu-user, "
                    "which then reads it whatever its mode says";
  copy_stub("stub");
  // Mode 0111 lets the program start but not read its own file.
  ASSERT_EQ(
      shell("cp stub pkg.run && printf x >> pkg.run && chmod 0111 pkg.run"), 0);
  // Run as an ordinary user because root may read a file whatever its mode. Even --help needs the
  // file, since what follows the stub decides whose help is shown.
  run_result r = run_as_user("pkg.run", {"--help"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot open " + path("pkg.run") + ": Permission denied\n");
}

}  // namespace
