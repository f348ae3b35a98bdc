// SPDX-License-Identifier: MIT
// Building installers with --create.
#include <errno.h>
#include <sys/stat.h>

#include <regex>

#include "harness.h"

namespace {

// Builds installers with the stub's --create and checks the results byte by byte, together with
// the exit status and the messages. Each test gets its own copy of the stub, and the helpers
// measure files beside it with ordinary shell tools. A finished installer is the stub, the added
// section data, 24 header bytes and the archive, in that order, so the helpers find the header by
// counting back from the end. The tests then go through the sources (file, pipe, directory),
// refusals and failures midway, where an earlier output has to survive. Helpers leave scratch
// files named hex and md5 in the test directory, so tests should avoid those names.
class Builder : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // Takes a name relative to the test directory. A file that cannot be examined gives -1, which
  // then flows into the sums of the callers, so a missing file shows up as a wrong size rather
  // than as an error of its own.
  long long size_of(const std::string &name) {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0 ? st.st_size : -1;
  }
  // The 24 header bytes of installer |name| as hex, read by od: they
  // come right before the archive of |archive| bytes.
  std::string header_hex(const std::string &name, long long archive) {
    std::string hex = path("hex");
    // The offset is total size less archive less 24, so |archive| has to be the exact length or
    // other bytes are read. -v keeps od from folding repeated lines into a "*", and tr joins the
    // output into 48 digits that can be compared as one string.
    shell("od -An -tx1 -v -j " +
          std::to_string(size_of(name) - archive - 24) + " -N 24 " + name +
          " | tr -d ' \\n' > hex");
    return read_file("hex");
  }
  // What every installer adds to the stub's bytes before its header: the
  // .norvane section, its new section table and name table (of the same
  // length for "none", "gzip" and "zstd").
  long long section_size() {
    // Measured instead of hard-coded: an installer built from an empty archive is stub + section +
    // 24 + 0 bytes, so subtracting the stub and the header leaves the section data. The warning
    // that an empty archive causes is thrown away.
    write_file("nothing.tar", "");
    shell("./stub --create section.run nothing.tar 2> /dev/null");
    long long added = size_of("section.run") - size_of("stub") - 24;
    shell("rm -f nothing.tar section.run");
    return added;
  }
  std::string md5_hex(const std::string &name) {
    // md5sum reads standard input and prints a "-" after the digest, so only the first 32
    // characters are kept. Without the newline the result can be appended directly to the hex of
    // the length.
    shell("md5sum < " + name + " | cut -c1-32 | tr -d '\\n' > md5");
    return read_file("md5");
  }
  // No temporary file may be left beside the output.
  void expect_no_leftovers() {
    // grep exits with 1 when no line matches, so 1 is the good result here. Only names that begin
    // with a dot are noticed; a leftover under another name would pass.
    EXPECT_EQ(shell("ls -A | grep -q '^\\.'"), 1) << "temporary file left";
  }
};

// Writes the number as 8 bytes, least significant first, two digits each. 8192 is 0x2000: the
// first byte is 00, the second 20 and the rest 00, which gives "0020000000000000".
std::string le64_hex(unsigned long long v) {
  char b[17];
  std::string s;
  for (int i = 0; i < 8; i++) {
    snprintf(b, sizeof b, "%02llx", (v >> (8 * i)) & 0xff);
    s += b;
  }
  return s;
}

// Every row goes through the same steps: make pkg.tar, build, take the installer apart by offsets,
// let it check itself, and build once more. Since the warnings are expected with status 0, an
// archive that cannot be unpacked is still a successful build.
TEST_F(Builder, WritesStubHeaderAndArchive) {
  // Any bytes are embedded as they are, with a word when no installer
  // can unpack them.
  const std::string neither =
      "Warning: pkg.tar is neither a tar archive nor gzip, bzip2, xz or "
      "zstd-compressed; installers built from it cannot unpack it\n";
  // The sizes cover no bytes at all, an exact 8192 and an odd 100001, so a copy loop that
  // mishandles its last or an empty piece would be found.
  struct row {
    const char *name;
    std::string command;
    std::string err;
  } rows[] = {
      {"small", "printf 'some archive bytes' > pkg.tar", neither},
      {"empty", ": > pkg.tar",
       "Warning: pkg.tar is empty: installers built from it have nothing to "
       "unpack\n"},
      {"chunk multiple", "head -c 8192 /dev/urandom > pkg.tar", neither},
      {"odd size", "head -c 100001 /dev/urandom > pkg.tar", neither},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(shell(r.command), 0);
    run_result res = run_builder({"--create", "out.run", "pkg.tar"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, r.err);
    long long tar = size_of("pkg.tar");
    EXPECT_EQ(size_of("out.run"), size_of("stub") + section_size() + 24 + tar);
    struct stat st;
    ASSERT_EQ(stat(path("out.run").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode but keeps setuid, setgid and sticky, so
    // none of these may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The header is the archive's length in 8 bytes followed by the 16 bytes of its MD5, 24 in all
    // or 48 hex digits.
    EXPECT_EQ(header_hex("out.run", tar), le64_hex(tar) + md5_hex("pkg.tar"));
    // The first 64 bytes are left out of the comparison; from there to the stub's end the
    // installer must hold the same bytes at the same offsets. The count is the stub's size less
    // 64, so cmp stops before the added section data.
    EXPECT_EQ(shell("cmp -s -i 64 -n $(($(stat -c %s stub) - 64)) stub out.run"), 0);
    EXPECT_EQ(shell("tail -c $(stat -c %s pkg.tar) out.run | cmp -s - pkg.tar"),
              0);
    res = run("out.run", {"--check"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "Verifying archive integrity... Succeed.\n");
    // Building again gives the same bytes.
    ASSERT_EQ(run_builder({"--create", "again.run", "pkg.tar"}).status, 0);
    // The second build has another output name and happens later, so neither the name nor the time
    // may find its way into the installer.
    EXPECT_EQ(shell("cmp -s out.run again.run"), 0);
    expect_no_leftovers();
  }
}

TEST_F(Builder, ReplacesAnEarlierInstaller) {
  // Mode 0600 is deliberately not what an installer has: if the build wrote into the existing file
  // and kept its mode, the check for 0755 below would fail.
  write_file("out.run", "old", 0600);
  write_file("pkg.tar", "new archive");
  ASSERT_EQ(run_builder({"--create", "out.run", "pkg.tar"}).status, 0);
  // "new archive" is 11 bytes long, and nothing of the old content may add to the size.
  EXPECT_EQ(size_of("out.run"), size_of("stub") + section_size() + 24 + 11);
  struct stat st;
  ASSERT_EQ(stat(path("out.run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Builder, TakesTheWordAfterTheNameAsTar) {
  // The second word after --create is a file name even if it looks like an option, so -h must end
  // in a failed open and not in a help text.
  run_result r = run_builder({"--create", "out.run", "-h"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot open -h: No such file or directory\n");
  EXPECT_FALSE(exists("out.run"));
}

TEST_F(Builder, EveryNameTheFileSystemTakesBuilds) {
  std::string tar = make_package("pkg", "exit 0\n");
  copy_stub("stub");
  // 255 bytes is the usual limit for a file name on Linux. If the builder made its temporary name
  // by adding characters to the output name, the longest names here would fail although the output
  // itself is allowed.
  for (size_t length : {247, 248, 251, 255}) {
    SCOPED_TRACE(length);
    // The suffix takes 4 of the characters, so the whole name, not the run of n, has the wanted
    // length.
    std::string name = std::string(length - 4, 'n') + ".run";
    run_result r = run_builder({"--create", name, tar});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run(name, {"--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_no_leftovers();
    shell("rm -f " + name);
  }
}

TEST_F(Builder, MissingTarKeepsAnEarlierInstaller) {
  // The existing installer must still have its content after the failed build, so the output may
  // not be emptied before the source is known to open.
  write_file("out.run", "earlier installer", 0755);
  run_result r = run_builder({"--create", "out.run", "missing.tar"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Cannot open missing.tar: No such file or directory\n");
  EXPECT_EQ(read_file("out.run"), "earlier installer");
  expect_no_leftovers();
}

TEST_F(Builder, RefusesToOverwriteItsInputs) {
  write_file("pkg.tar", "archive");
  // The copy named before is the reference for the stub's bytes. All rows work on the same files,
  // so damage done by one row would still be there in the next.
  ASSERT_EQ(shell("ln -s stub stublink && cp stub before"), 0);
  struct row {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"tar",
       {"--create", "pkg.tar", "pkg.tar"},
       "Cannot create pkg.tar: it is the same file as pkg.tar\n"},
      {"stub",
       {"--create", "stub", "pkg.tar"},
       "Cannot create stub: it is the same file as " + path("stub") + "\n"},
      {"link to stub",
       {"--create", "stublink", "pkg.tar"},
       "Cannot create stublink: it is the same file as " + path("stub") + "\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_setup setup = setup_for("stub", r.args);
    // Starts the stub under its full path, which is also how the expected messages name it.
    setup.argv[0] = path("stub");
    run_result res = run_build(setup);
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.err, r.err);
    EXPECT_EQ(read_file("pkg.tar"), "archive");
    EXPECT_EQ(shell("cmp -s stub before"), 0);
    expect_no_leftovers();
  }
}

TEST_F(Builder, FailureMidwayLeavesNothingBehind) {
  // Random bytes make the installer at least 300000 bytes larger than the stub, well over the
  // limit of stub + 100000, so the write fails partway through the archive.
  ASSERT_EQ(shell("head -c 300000 /dev/urandom > pkg.tar"), 0);
  write_file("out.run", "earlier installer", 0755);
  // A file size limit below the installer's size.
  run_setup setup = setup_for("stub", {"--create", "out.run", "pkg.tar"});
  setup.wrap = {"/usr/bin/prlimit",
                "--fsize=" + std::to_string(size_of("stub") + 100000)};
  run_result r = run_build(setup);
  EXPECT_EQ(r.status, 255);
  // Passing the file size limit raises SIGXFSZ, which by default kills the process. A signal of 0
  // shows that the builder got the error from its write and lived on to report it and tidy up.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "Write to installer error\nCannot write out.run: " +
                       error_text(EFBIG) + "\n");
  EXPECT_EQ(read_file("out.run"), "earlier installer");
  expect_no_leftovers();

  // A directory the ordinary user may not write.
  ASSERT_EQ(shell("mkdir locked && chmod 755 locked"), 0);
  // The directory belongs to the user who runs the tests, and 0755 gives others no write
  // permission. The build has to run as somebody else, because root could write there regardless
  // of the mode.
  r = run_as_user("stub", {"--create", "locked/out.run", "pkg.tar"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Cannot open locked/out.run: Permission denied\n");
  EXPECT_EQ(shell("[ -z \"$(ls -A locked)\" ]"), 0);
}

}  // namespace

namespace {

TEST_F(Builder, ReadsTheArchiveFromStandardInput) {
  std::string tar = make_package("pkg", "echo installed > ../done\n");
  // A pipe, as CI builds: the header describes what came through it.
  ASSERT_EQ(shell("cat pkg.tar | ./stub --create out.run -"), 0);
  check_round_trip("out.run", "pkg.tar");
  EXPECT_EQ(header_hex("out.run", size_of("pkg.tar")),
            le64_hex(size_of("pkg.tar")) + md5_hex("pkg.tar"));
  run_result r = run("out.run");
  EXPECT_EQ(r.status, 0) << r.err;
  // The script runs in the directory unpacked below the test directory, so its ../done ends up
  // where read_file looks for it.
  EXPECT_EQ(read_file("done"), "installed\n");

  // An empty pipe still builds: the header describes 0 bytes and nothing follows it, hence the
  // size without an archive term.
  ASSERT_EQ(shell(": | ./stub --create empty.run -"), 0);
  check_round_trip("empty.run", "/dev/null");
  EXPECT_EQ(size_of("empty.run"), size_of("stub") + section_size() + 24);
  EXPECT_EQ(run("empty.run", {"--check"}).status, 0);

  // A file that is really named "-" is reached as ./-.
  ASSERT_EQ(shell("cp pkg.tar ./- && ./stub --create dash.run ./- </dev/null"),
            0);
  check_round_trip("dash.run", "-");
  // Standard input was /dev/null for this build, so reading it by mistake would have given an
  // empty archive. Equal files also show that a pipe and a named file lead to the same installer.
  EXPECT_EQ(shell("cmp -s out.run dash.run"), 0);
  expect_no_leftovers();
}

// A source that takes its time: the progress line on a terminal, nothing
// in a pipe.
TEST_F(Builder, ShowsProgressOnATerminalOnly) {
  write_file("pkg/install.sh", "exit 0\n", 0755);
  ASSERT_EQ(shell("head -c 200000 /dev/urandom > pkg/data && "
                  "tar -cf pkg.tar -C pkg . && mkfifo slow.tar"),
            0);
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    // The writer runs in the background because opening a FIFO blocks until the stub opens the
    // other end. It sends 150000 bytes, pauses for 2 seconds so that a progress line has time to
    // appear, and goes on at byte 150001; tail counts from 1, so nothing is lost or sent twice.
    ASSERT_EQ(shell("(head -c 150000 pkg.tar; sleep 2; tail -c +150001 "
                    "pkg.tar) > slow.tar &"),
              0);
    run_setup setup = setup_for("stub", {"--create", "out.run", "slow.tar"});
    setup.terminal = terminal;
    run_result r = run_program(setup);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string shown = r.out + r.err;
    if (terminal) {
      // "Writing out.run... 0.1 MiB, 0.1 MiB/s": no total for a FIFO.
      size_t line = shown.find("Writing out.run... ");
      ASSERT_NE(line, std::string::npos) << shown;
      size_t done = shown.find(" MiB, ", line), rate = shown.find(" MiB/s", line);
      EXPECT_NE(done, std::string::npos) << shown;
      EXPECT_NE(rate, std::string::npos) << shown;
      // A total would be shown as "x of y", and a FIFO has no size to take one from.
      EXPECT_EQ(shown.find(" of ", line), std::string::npos) << shown;
      EXPECT_EQ(render_screen(r.out), "");  // taken back at the end
    } else {
      EXPECT_EQ(shown, "");
    }
    check_round_trip("out.run", "pkg.tar");
  }
}

// A directory: the line counts what tar will write first. An xz that goes
// on once the source is read, until the test has seen the line say so.
TEST_F(Builder, ShowsADirectorysTotalAndTheCompressorAtWork) {
  write_file("pkg/install.sh", "exit 0\n", 0755);
  // Stands in front of the real xz. It resets PATH first, or its own call of xz would start itself
  // again. A --version call is passed straight through; otherwise it compresses, passes on a
  // failure, and then waits for the file go, which keeps the compressor alive after all input has
  // been read.
  write_file("bin/xz",
             "#!/bin/sh\nPATH=/usr/local/bin:/usr/bin:/bin\n"
             "[ \"$1\" = --version ] && exec xz \"$@\"\n"
             "xz \"$@\" || exit\nwhile [ ! -e '" + path("go") +
                 "' ]; do sleep 0.05; done\n",
             0755);
  // The data takes 1048576 bytes, and three tar headers plus one block for the script add 2048.
  // With 1024 bytes of end marker that is 1051648, which tar rounds up to 103 records of 10240, or
  // 1054720 bytes.
  ASSERT_EQ(shell("head -c 1048576 /dev/urandom > pkg/data"), 0);
  // tar writes 1054720 bytes for it: "1.0 MiB".
  const std::regex line(
      "Writing out\\.run\\.\\.\\. 1\\.0 MiB of 1\\.0 MiB \\(100%\\), "
      "compressing, [0-9]+ s");
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    // The file go must not exist when the terminal pass starts, or xz would finish before the line
    // can be seen.
    unlink(path("go").c_str());
    run_setup setup = setup_for("stub", {"--xz", "--create", "out.run", "pkg"});
    // Replaces the first entry of the environment from setup_for, so this depends on the order in
    // which that list is filled.
    setup.env[0] = "PATH=" + path("bin") + ":/usr/local/bin:/usr/bin:/bin";
    setup.terminal = terminal;
    if (!terminal) {
      // No line is expected in a pipe, so there is nothing to wait for and xz may end at once.
      write_file("go", "", 0644);
      run_result r = run_build(setup);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out + r.err, "");
      continue;
    }
    running_program p = start_program(setup);
    std::string came = read_terminal_until(
        p, [&](const std::string &s) { return std::regex_search(s, line); });
    // Releases xz only after the line has been read. Without this file the wrapper would keep
    // waiting and the build could not end.
    write_file("go", "", 0644);
    run_result r = finish_program(p);
    EXPECT_EQ(r.status, 0) << came << r.out << r.err;
    EXPECT_TRUE(std::regex_search(came, line)) << came;
    // The screen has to be worked out from both parts of the output, since the line is drawn in
    // the first and erased in the second.
    EXPECT_EQ(render_screen(came + r.out), "");
    check_round_trip("out.run", "pkg");
  }
}

TEST_F(Builder, RefusesATerminalOrItsOwnOutputAsStandardInput) {
  run_setup setup = setup_for("stub", {"--create", "out.run", "-"});
  setup.terminal = true;
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  // On a terminal the error message arrives in r.out, and the terminal turns its newline into
  // "\r\n".
  EXPECT_EQ(r.out,
            "Cannot read the archive from standard input: it is a "
            "terminal\r\n");
  EXPECT_FALSE(exists("out.run"));

  write_file("out.run", "earlier installer", 0755);
  // The shell opens out.run for reading before the stub starts, so the builder has to recognise
  // its output by the open file, as "-" gives it no name to compare.
  EXPECT_EQ(shell("./stub --create out.run - < out.run 2> err"), 255);
  EXPECT_EQ(read_file("err"),
            "Cannot create out.run: it is the same file as standard input\n");
  EXPECT_EQ(read_file("out.run"), "earlier installer");
  expect_no_leftovers();
}

}  // namespace

namespace {

TEST_F(Builder, WarnsAboutAnArchiveWithoutScriptAtItsTop) {
  write_file("pkg/install.sh", "exit 0\n", 0755);
  write_file("pkg/data.txt", "data\n");
  write_file("bare/data.txt", "data\n");
  const std::string warning =
      " has no install.sh at its top; installers built from it can only "
      "--list, --tar or --noexec\n";
  struct row {
    const char *name;
    const char *command;  // makes the archive, then builds out.run from it
    std::string err;
  } rows[] = {
      {"no script", "tar -cf a.tar -C bare . && ./stub --create out.run a.tar",
       "Warning: a.tar" + warning},
      {"one level down", "tar -cf a.tar pkg && ./stub --create out.run a.tar",
       "Warning: a.tar" + warning},
      {"from a pipe",
       "tar -cf a.tar -C bare . && cat a.tar | ./stub --create out.run -",
       "Warning: -" + warning},
      {"at the top", "tar -cf a.tar -C pkg . && ./stub --create out.run a.tar",
       ""},
      {"compressed",
       "tar -czf a.tar -C bare . && ./stub --create out.run a.tar",
       "Warning: a.tar" + warning},
      {"compressed, at the top",
       "tar -czf a.tar -C pkg . && ./stub --create out.run a.tar", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the previous row's files, so a build that writes nothing cannot pass on an old
    // installer.
    shell("rm -f a.tar out.run");
    // The added redirection applies to the last command of the row, which is the stub in each of
    // them, so messages from tar do not get into err.
    EXPECT_EQ(shell(std::string(r.command) + " 2> err"), 0);
    EXPECT_EQ(read_file("err"), r.err);
    check_round_trip("out.run", "a.tar");
    // The installer is built all the same.
    EXPECT_EQ(header_hex("out.run", size_of("a.tar")),
              le64_hex(size_of("a.tar")) + md5_hex("a.tar"));
    EXPECT_EQ(shell("tail -c " + std::to_string(size_of("a.tar")) +
                    " out.run | cmp -s - a.tar"),
              0);
  }
}

}  // namespace

namespace {

TEST_F(Builder, SameTreeGivesTheSameInstallerWhenPackedReproducibly) {
  write_file("tree/install.sh", "exit 0\n", 0755);
  write_file("tree/b/data.txt", "data\n");
  write_file("tree/a.txt", "a\n");
  // The options fix whatever would differ between two packings of the same tree: the order of
  // members, the owners and the times. The file modes are still taken from the tree.
  const std::string pack =
      "tar --sort=name --owner=0 --group=0 --numeric-owner "
      "--mtime=@1700000000 -C tree -cf - . | ./stub --create ";
  ASSERT_EQ(shell(pack + "first.run -"), 0);
  check_round_trip("first.run", "tree");
  // Later, on a tree whose files were written again in another order.
  ASSERT_EQ(shell("touch -d '2030-01-01 12:00' tree/a.txt tree/b tree && "
                  "touch -d '2031-06-01' tree/b/data.txt tree/install.sh && "
                  "mv tree/a.txt tree/z && mv tree/z tree/a.txt"),
            0);
  ASSERT_EQ(shell(pack + "second.run -"), 0);
  check_round_trip("second.run", "tree");
  EXPECT_EQ(shell("cmp first.run second.run"), 0);
  EXPECT_EQ(run("second.run").status, 0);
}

}  // namespace

namespace {

// An archive that opens its "./" to everyone hands the target over on a host
// whose tar applies it; one that opens a member directory, that member.
TEST_F(Builder, WarnsAboutDirectoriesOpenToOtherUsers) {
  write_file("pkg/install.sh", "exit 0\n", 0755);
  write_file("pkg/data/file", "data\n");
  const std::string refused =
      " writable by other users; installers refuse it on hosts whose tar "
      "applies it (BusyBox, bsdtar)\n";
  // The modes of one row stay in place for the next. The sticky ./ row therefore still has data at
  // 1777 from the row before, yet expects one warning, about ./ alone: an open ./ is reported in
  // place of an open member.
  struct row {
    const char *name;
    const char *modes;   // run in the package directory before packing
    const char *source;  // what is built from
    std::string err;
  } rows[] = {
      {"./ open", "chmod 777 .", "a.tar", "Warning: a.tar makes ./" + refused},
      {"./ group-writable, compressed", "chmod 775 .", "a.tgz",
       "Warning: a.tgz makes ./" + refused},
      {"a member open", "chmod 755 . && chmod 777 data", "a.tar",
       "Warning: a.tar makes ./data/ writable by other users\n"},
      // Others could still make the names tar is about to use there.
      {"a sticky member", "chmod 755 . && chmod 1777 data", "a.tar",
       "Warning: a.tar makes ./data/ writable by other users\n"},
      {"a sticky ./", "chmod 1777 .", "a.tar",
       "Warning: a.tar makes ./" + refused},
      {"./ open, built from the directory", "chmod 777 . data", "pkg", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -f a.tar a.tgz out.run");
    // Packing "." from inside pkg records the directory's own mode in the "./" member, which is
    // how chmod on it reaches the archive.
    ASSERT_EQ(shell(std::string("cd pkg && ") + r.modes +
                    " && cd .. && tar -cf a.tar -C pkg . && "
                    "gzip -c a.tar > a.tgz"),
              0);
    run_result res = run_builder({"--create", "out.run", r.source});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, r.err);
  }
}

// A full disk is said once, with the file and the reason, whichever
// compressor is still writing when the space runs out.
TEST_F(Builder, FullDiskIsSaidOnceWithItsReason) {
  mount_other_file_system("full", "2m");
  // 5000000 random bytes do not shrink noticeably under any of the compressors, so each row
  // overruns the 2 MiB file system.
  ASSERT_EQ(shell("mkdir pkg && head -c 5000000 /dev/urandom > pkg/data && "
                  "echo 'exit 0' > pkg/install.sh && tar -cf pkg.tar -C pkg ."),
            0);
  for (const char *compressor : {"", "--gzip", "--bzip2", "--xz", "--zstd"}) {
    SCOPED_TRACE(compressor);
    std::vector<std::string> args = {"--create", "full/out.run", "pkg.tar"};
    if (*compressor != '\0') args.push_back(compressor);
    run_result r = run_build(setup_for("stub", args));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Write to installer error\nCannot write full/out.run: " +
                         error_text(ENOSPC) + "\n");
    // Besides showing that the partial file is gone, an empty directory means the next compressor
    // starts with all the space again.
    EXPECT_EQ(shell("[ -z \"$(ls -A full)\" ]"), 0);
  }
}

}  // namespace
