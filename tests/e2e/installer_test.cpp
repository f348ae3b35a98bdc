// SPDX-License-Identifier: MIT
// Running installers: checks, extraction, the script and clean-up.
#include <sys/stat.h>

#include "harness.h"

namespace {

// Records its arguments and working directory beside the target, then
// exits with the status named in the file "status" there (0 if none).
const char RECORDING_SCRIPT[] =
    "printf '%s\\n' \"$@\" > ../args\n"
    "pwd > ../cwd\n"
    "exit $(cat ../status 2>/dev/null || echo 0)\n";

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

// The fixture for whole installer runs. After build the test directory holds the package directory
// pkg, pkg.tar and pkg.run. A run without --target unpacks into pkg.run.dir beside them, so a
// script started there reaches the test directory as "..".
class Installer : public E2E {
 protected:
  // The base class goes first: it makes the directory the stub is copied into, and build_installer
  // needs that stub.
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // pkg.run from a package with install.sh |script| and a couple of files.
  void build(const std::string &script = RECORDING_SCRIPT) {
    // Besides install.sh the package holds two small files, one of them in a subdirectory. The
    // sizes and the count of 5 that the --info and --confirm tests expect depend on this set.
    std::string tar = make_package(
        "pkg", script, {{"data/file.txt", "payload\n"}, {"top.txt", "top\n"}});
    build_installer("pkg.run", tar);
  }
  // Standard output of a run that passed the digest check and began extracting. Callers compare it
  // whole or as a prefix, so both line ends belong to it.
  std::string uncompressing(const std::string &target = "pkg.run.dir") {
    return VERIFIED + "Uncompressing in " + target + "...\n";
  }
};

TEST_F(Installer, RunsTheScriptWithItsArgumentsAndCleansUp) {
  build();
  run_result r = run("pkg.run", {"--", "--silent", "two words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, uncompressing());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("args"), "--silent\ntwo words\n");
  EXPECT_EQ(read_file("cwd"), path("pkg.run.dir") + "\n");
  EXPECT_FALSE(exists("pkg.run.dir"));

  // The script runs in pkg.run.dir and reads ../status, which is this file. Its status must come
  // back unchanged, and the directory must go even though the script failed.
  write_file("status", "3\n");
  r = run("pkg.run");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(read_file("args"), "\n");  // no arguments at all
  EXPECT_FALSE(exists("pkg.run.dir"));
}

// A script killed by a signal gives 255, not the shell's 128 + 15 = 143. A script may also exit
// with 255 itself, so only the message on standard error tells the two apart.
TEST_F(Installer, ScriptEndsAreTurnedIntoStatuses) {
  struct row {
    const char *name;
    std::string script;
    int status;
    std::string err;
  } rows[] = {
      {"killed by SIGTERM", "kill -TERM $$\n", 255,
       "install.sh was killed by signal 15\n"},
      {"killed by SIGKILL", "kill -9 $$\n", 255,
       "install.sh was killed by signal 9\n"},
      {"exit 255", "exit 255\n", 255, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    build(r.script);
    run_result res = run("pkg.run");
    EXPECT_EQ(res.status, r.status);
    // The signal ended the script's shell; the installer itself must still exit normally and clean
    // up.
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.err, r.err);
    EXPECT_FALSE(exists("pkg.run.dir"));
  }
}

TEST_F(Installer, ArchiveWithoutScriptGivesTheShellsStatus) {
  // The archive is made by hand because make_package puts an install.sh into each package.
  write_file("pkg/readme", "no script here\n");
  ASSERT_EQ(shell("tar -cf pkg.tar -C pkg ."), 0);
  build_installer("pkg.run", "pkg.tar");
  run_result r = run("pkg.run");
  EXPECT_EQ(r.status, 2);  // dash: cannot open the script file
  EXPECT_NE(r.err.find("install.sh"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(Installer, OptionsThatStopEarly) {
  build();
  struct row {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out;  // prefix of standard output
    // Whether the payload is left in pkg.run.dir. It is false for the --target row too, which
    // unpacks elsewhere.
    bool directory;
  } rows[] = {
      {"keep", {"--keep"}, 0, uncompressing(), true},
      {"noexec", {"--noexec"}, 0, uncompressing(), true},
      {"check", {"--check"}, 0, VERIFIED, false},
      {"list", {"--list"}, 0, VERIFIED, false},
      {"info", {"--info"}, 0, "TAR size: 10 KB \n", false},
      {"target",
       {"--target", "elsewhere", "--noexec"},
       0,
       uncompressing("elsewhere"),
       false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The keep row leaves both behind; without this the rows after it would find its directory and
    // its recorded arguments.
    shell("rm -rf pkg.run.dir args");
    run_result res = run("pkg.run", r.args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out.substr(0, r.out.size()), r.out);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(exists("pkg.run.dir/data/file.txt"), r.directory);
    // Of these options only --keep lets the script run, and the script is what writes args.
    EXPECT_EQ(exists("args"), r.name == std::string("keep"));
  }
  EXPECT_EQ(read_file("elsewhere/top.txt"), "top\n");

  run_result res = run("pkg.run", {"--list"});
  EXPECT_NE(res.out.find("./data/file.txt"), std::string::npos) << res.out;
}

TEST_F(Installer, InfoIsShownWithoutCheckingTheDigest) {
  build();
  // The extra byte means the file is no longer what was built. --info still answers with status 0
  // and prints no "Verifying" line, although --check is given as well.
  ASSERT_EQ(shell("printf x >> pkg.run"), 0);
  run_result r = run("pkg.run", {"--target", "/opt/x", "--info", "--check"});
  EXPECT_EQ(r.status, 0);
  // The tar has 5 headers, 3 data blocks and 2 closing blocks, 10 x 512 = 5120 bytes, which GNU
  // tar pads to a 10240-byte record: 10 KB. The contents come to far less than 1024 bytes, shown
  // as 1 KB. The 5 files are the three regular ones plus "." and data.
  EXPECT_EQ(r.out,
            "TAR size: 10 KB \n"
            "Target directory: /opt/x \n"
            "Script to run after the extraction: ./install.sh\n"
            "directory /opt/x is temporary: removed after install.sh ends\n"
            "Compression: none\n"
            "Unpacked size: 1 KB\n"
            "Files: 5\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Installer, HugeSizeInTheHeaderIsShownRoundedUp) {
  build();
  // The header comes right before the archive, behind the stub's image
  // and its section.
  struct stat installer, archive;
  ASSERT_EQ(stat(path("pkg.run").c_str(), &installer), 0);
  ASSERT_EQ(stat(path("pkg.tar").c_str(), &archive), 0);
  // The archive ends the file and the header before it takes 24 bytes, so subtracting both from
  // the file's size gives the header's offset. A change to the header's length must be made here
  // too.
  off_t header = installer.st_size - archive.st_size - 24;
  // Eight bytes of 0xFF make the size 2^64 - 1. Divided by 1024 and rounded up that is 2^54 =
  // 18014398509481984. Adding 1023 before dividing would wrap around in 64 bits and give 0.
  // conv=notrunc keeps the rest of the file, which dd would otherwise cut off.
  ASSERT_EQ(shell("printf '\\377\\377\\377\\377\\377\\377\\377\\377' | "
                  "dd of=pkg.run bs=1 seek=" +
                  std::to_string(header) + " conv=notrunc status=none"),
            0);
  run_result r = run("pkg.run", {"--info"});
  EXPECT_EQ(r.status, 0);
  // Only the first line is compared. Without any newline npos + 1 wraps to 0, the substring is
  // empty and the comparison fails.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "TAR size: 18014398509481984 KB \n");
}

TEST_F(Installer, ListAndTarNeedNoPathOfTheCurrentDirectory) {
  build();
  std::string installer = path("pkg.run");
  // 45 levels of 100 characters and a slash make 4545 bytes, more than Linux's PATH_MAX of 4096,
  // while each name stays below the limit of 255. The shell gets there in relative steps.
  std::string level(100, 'd');
  struct row {
    const char *name;
    std::string go;  // shell commands that leave the shell where it runs
  } rows[] = {
      {"deeper than a path can name", "for i in $(seq 45); do mkdir " + level +
                                          " && cd -P " + level +
                                          " || exit 9; done"},
      {"removed", "mkdir gone && cd gone && rmdir ../gone"},
  };
  for (const row &w : rows) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--list"}, {"--tar", "tf"}}) {
      SCOPED_TRACE(std::string(w.name) + " " + args[0]);
      run_setup setup = setup_for("pkg.run", {});
      setup.program = "/bin/sh";
      // exec puts the installer in the shell's place, so it starts in the directory the shell
      // reached. Its path is absolute because ./pkg.run would not be found from there.
      std::string line = w.go + " && exec '" + installer + "'";
      for (const std::string &a : args) line += " " + a;
      setup.argv = {"sh", "-c", line};
      run_result r = run_program(setup);
      EXPECT_EQ(r.status, 0) << r.err;
      // The shell that runs tar may warn that it cannot tell where it is;
      // we need not know.
      EXPECT_EQ(r.err.find("Cannot get current working directory"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.out.find("top.txt"), std::string::npos) << r.out;
      // The next pass makes the same directories again, and mkdir would fail on those left over.
      shell("rm -rf " + level);
    }
  }
}

TEST_F(Installer, DamagedArchiveFailsTheCheck) {
  build();
  // The last byte changed: the length is right, the digest is not.
  ASSERT_EQ(shell("size=$(stat -c %s pkg.run) && printf x | dd of=pkg.run "
                  "bs=1 seek=$((size - 1)) conv=notrunc status=none"),
            0);
  run_result r = run("pkg.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Verifying archive integrity... Failed.\n");
  EXPECT_EQ(r.err, "");
  // A failed check must leave no target directory behind, since its contents could not be
  // verified.
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(Installer, TarCommandRunsInTheStartingDirectory) {
  build();
  // The first word after --tar goes to tar as it is, then "-" for the archive on standard input,
  // then the rest. The file lands in the starting directory, not in a target directory.
  run_result r = run("pkg.run", {"--tar", "xf", "./top.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, VERIFIED + "Run: tar xf - ./top.txt\n");
  EXPECT_EQ(read_file("top.txt"), "top\n");
  EXPECT_FALSE(exists("pkg.run.dir"));

  // Our lines come before tar's own in the same captured output.
  r = run("pkg.run", {"--tar", "tvf"});
  EXPECT_EQ(r.status, 0);
  // rfind from position 0 can only match at the start, so this is a prefix test: a line of tar's
  // that came out earlier would fail it.
  EXPECT_EQ(r.out.rfind(VERIFIED + "Run: tar tvf -\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("top.txt"), std::string::npos) << r.out;

  // tar's own status 2 becomes 255 and is named in the last line. Only the end is compared, as tar
  // writes its own complaint first.
  r = run("pkg.run", {"--tar", "xf", "./missing"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(
      ends_with(r.err, "Close tar pipe error: tar exited with status 2\n"))
      << r.err;
}

TEST_F(Installer, MemberNamesWithBlanksAndQuotesReachTar) {
  std::string tar = make_package(
      "pkg", "exit 0\n", {{"my file.txt", "blank\n"}, {"it's", "quote\n"}});
  build_installer("pkg.run", tar);
  run_result r = run("pkg.run", {"--tar", "xf", "./my file.txt", "./it's"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The command is shown quoted for a shell: plain words stay bare, and the quote in it's closes
  // the string, is escaped and opens it again.
  EXPECT_EQ(r.out, VERIFIED + "Run: tar xf - './my file.txt' './it'\\''s'\n");
  EXPECT_EQ(read_file("my file.txt"), "blank\n");
  EXPECT_EQ(read_file("it's"), "quote\n");

  // The argument must reach tar as a literal name, which matches no member. Had a shell expanded
  // it, the file injected would exist.
  r = run("pkg.run", {"--tar", "tf", "$(touch injected)"});
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(exists("injected"));
}

TEST_F(Installer, TarsEndIsPassedOnWithItsReason) {
  // 1 MiB is more than a pipe holds by default (64 KB on Linux), so the installer is still writing
  // the archive when tar ends and has to cope with the broken pipe.
  std::string big(1 << 20, 'b');
  std::string tar = make_package("pkg", "exit 0\n", {{"big", big}});
  build_installer("pkg.run", tar);
  write_file("killer/tar", "#!/bin/sh\nkill -KILL $$\n", 0755);
  write_file("piper/tar", "#!/bin/sh\nkill -PIPE $$\n", 0755);
  struct row {
    const char *name;
    std::vector<std::string> args;
    std::string path;
    int status;
    std::string err_end;
  } rows[] = {
      // tar stops reading at once; nothing is lost, so nothing is wrong.
      {"early success", {"--tar", "--version"}, "", 0, ""},
      {"rejected option",
       {"--tar", "--no-such-tar-option"},
       "",
       255,
       "Close tar pipe error: tar exited with status 64\n"},
      {"killed",
       {"--list"},
       path("killer") + ":",
       255,
       "Close tar pipe error: tar was killed by signal 9\n"},
      // SIGPIPE from elsewhere than our standard output, which is still
      // read, is an error like any other.
      {"SIGPIPE while the output is read",
       {"--list"},
       path("piper") + ":",
       255,
       "Close tar pipe error: tar was killed by signal 13\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_setup setup = setup_for("pkg.run", r.args);
    // Each directory in a row brings its own colon, so that PATH gets no empty entry, which would
    // mean the current directory. The fake tar is found before the system's.
    setup.env = {"PATH=" + r.path + "/usr/bin:/bin"};
    run_result res = run_program(setup);
    EXPECT_EQ(res.status, r.status);
    // Writing to a tar that has gone raises SIGPIPE; it must not end the installer.
    EXPECT_EQ(res.signal, 0);
    EXPECT_TRUE(ends_with(res.err, r.err_end)) << res.err;
  }
}

// An empty line counts as yes. At end of input the question is put five times and then taken as
// no. Refusing is not an error, so each row ends with 0, and a no to the second question still
// removes what was extracted.
TEST_F(Installer, ConfirmAsksBeforeExtractingAndBeforeTheScript) {
  build();
  const std::string extract =
      "About to extract 1 KB (unpacked size) in pkg.run.dir ... Proceed? [y/n] ";
  const std::string exec = "OK to execute: install.sh a ? [y/n] ";
  struct row {
    const char *name;
    std::string input;
    std::string out;
    bool ran;
  } rows[] = {
      {"no at first", "n\n", VERIFIED + extract, false},
      {"yes then no", "y\nn\n",
       VERIFIED + extract + "Uncompressing in pkg.run.dir...\n" + exec, false},
      {"enter twice", "\n\n",
       VERIFIED + extract + "Uncompressing in pkg.run.dir...\n" + exec, true},
      {"no input", "",
       VERIFIED + extract + extract + extract + extract + extract, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -f args");
    run_result res = run("pkg.run", {"--confirm", "--", "a"}, r.input);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(exists("args"), r.ran);
    EXPECT_FALSE(exists("pkg.run.dir"));
  }
}

TEST_F(Installer, TargetErrors) {
  build();
  // Only the last component of a target is created, so a missing parent is an error.
  run_result r = run("pkg.run", {"--target", "no/such/dir"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Cannot mkdir no/such/dir: No such file or directory\n");

  // The name is taken, so the run tries to enter it and fails there. The file must come through
  // untouched.
  write_file("pkg.run.dir", "a file, not a directory");
  r = run("pkg.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Cannot chdir to pkg.run.dir: Not a directory\n");
  EXPECT_EQ(read_file("pkg.run.dir"), "a file, not a directory");
}

// A directory that was there before the run is not temporary: the earlier file and the extracted
// ones both stay. Through a link the same holds, and the link stays too.
TEST_F(Installer, ExistingTargetDirectoryIsKept) {
  build();
  write_file("home/earlier.txt", "mine\n");
  ASSERT_EQ(shell("ln -s home link"), 0);
  for (const char *target : {"home", "link"}) {
    SCOPED_TRACE(target);
    run_result r = run("pkg.run", {"--target", target});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("home/earlier.txt"), "mine\n");
    EXPECT_EQ(read_file("home/top.txt"), "top\n");
    EXPECT_TRUE(exists("link"));
  }
}

TEST_F(Installer, RemovalFailures) {
  // The script deletes its own target, so the installer finds nothing to remove and reports that,
  // with 255 in place of the script's 0.
  build("cd .. && rm -rf pkg.run.dir\n");
  run_result r = run("pkg.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Directory `pkg.run.dir' has not been removed\n");

  // A non-zero script status survives a failed removal.
  build("cd .. && rm -rf pkg.run.dir && exit 4\n");
  r = run("pkg.run");
  EXPECT_EQ(r.status, 4);

  // As an ordinary user, directories of the tree that the script or the
  // package left unreadable or unwritable are still removed, plainly or
  // after a damaged archive, where nothing unverified may stay.
  write_file("pkg/install.sh", "chmod 555 data && chmod 000 data/sub\n", 0755);
  write_file("pkg/data/file.txt", "data\n");
  write_file("pkg/data/sub/f", "f\n");
  write_file("pkg/ro/f", "f\n");
  // ro is read-only just while tar records its mode; afterwards the source tree is writable again.
  ASSERT_EQ(shell("chmod 555 pkg/ro && tar -cf modes.tar -C pkg . && "
                  "chmod 755 pkg/ro"),
            0);
  build_installer("modes.run", "modes.tar");
  build_installer("damaged.run", "modes.tar");
  // The last 1024 bytes or more of a tar are zero blocks, so a byte 100 from the end changes no
  // member: only the digest shows the damage.
  ASSERT_EQ(shell("printf X | dd of=damaged.run bs=1 seek=$(($(stat -c %s "
                  "damaged.run) - 100)) conv=notrunc 2>/dev/null"),
            0);
  // Ownership changes once everything is built. The runs must be an ordinary user's because root
  // ignores the permission bits under test.
  chown_to_user(".");
  r = run_as_user("modes.run");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("modes.run.dir"));
  r = run_as_user("damaged.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Verifying archive integrity... Failed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("damaged.run.dir"));
}

TEST_F(Installer, LinksOutOfTheTreeAreRemovedNotFollowed) {
  write_file("outside.txt", "keep me\n");
  // up points at the test directory itself, so a removal that followed links would delete
  // outside.txt and the installer along with it.
  build("ln -s ../outside.txt link && ln -s .. up\n");
  run_result r = run("pkg.run");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists("pkg.run.dir"));
  EXPECT_EQ(read_file("outside.txt"), "keep me\n");
}

}  // namespace

namespace {

TEST_F(Installer, InputAfterTheAnswersReachesTheScript) {
  build("read line; echo \"$line\" > ../got\n");
  // The two answers and the script's line arrive together on one input. The installer may read no
  // further than the second newline; a buffered read would swallow the line meant for the script.
  run_result r = run("pkg.run", {"--confirm"}, "y\ny\nfor the script\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("got"), "for the script\n");
}

// The help text of an installer named pkg.run.
const std::string HELP = read_fixture("installer_help.txt");

class InstallerCommandLine : public Installer,
                             public ::testing::WithParamInterface<cli_case> {};

// The installer is a good one, so pkg.run.dir would appear if any of these command lines got as
// far as extracting.
TEST_P(InstallerCommandLine, Answers) {
  const cli_case &c = GetParam();
  build();
  run_result r = run("pkg.run", c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_FALSE(exists("pkg.run.dir"));
}

// Long options may be shortened while they stay unique: --he and --ver work, but --t fits both
// --tar and --target. --create is not an installer's option, and the hint repeats the offending
// word after "--". Case names become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerCommandLine,
    ::testing::Values(
        cli_case{"Help", {"--help"}, 0, HELP, ""},
        cli_case{"ShortHelp", {"-h", "--keep"}, 0, HELP, ""},
        cli_case{"HelpAfterKeep", {"--keep", "--he"}, 0, HELP, ""},
        cli_case{"Version",
                 {"--ver"},
                 0,
                 "Norvane Installer " NORVANE_VERSION "\n",
                 ""},
        cli_case{"Create",
                 {"--create", "x.run", "x.tar"},
                 255,
                 "",
                 unrecognized_option("./pkg.run", "create") +
                     "Arguments for install.sh go after --, as in: pkg.run "
                     "-- --create\n"},
        cli_case{"Ambiguous",
                 {"--t", "x"},
                 255,
                 "",
                 ambiguous_option("./pkg.run", "t", "'--tar' '--target'")},
        cli_case{"BareWord",
                 {"--keep", "foo", "bar"},
                 255,
                 "",
                 "Unknown argument foo\nArguments for install.sh go after "
                 "--, as in: pkg.run -- foo\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
