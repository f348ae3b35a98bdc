// SPDX-License-Identifier: MIT
// What a customer meets: read-only start directories, --info, cut or
// padded downloads, readers that stop early, and quiet runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "harness.h"

namespace {

// Runs finished installers the way a customer would and compares exit status, standard output and
// standard error with exact texts. A test makes pkg.run with build, or packs an archive of its
// own, and then starts it under special conditions: as an ordinary user, in a read-only directory,
// with answers on its input, or with damaged bytes. The texts state sizes and counts that come
// from the small package build makes, so changing that package means changing them too. Runs that
// verify the archive print one of these two lines first, unless --quiet shortens or drops it.
const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";
const std::string FAILED = "Verifying archive integrity... Failed.\n";

class Customer : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // Replaces pkg.run on each call, so a test can build again with other options. The package holds
  // the script and a file of 2 bytes; several tests look for data/file.txt to see whether it was
  // unpacked.
  void build(const std::string &script = "exit 0\n",
             const std::vector<std::string> &options = {}) {
    std::string tar = make_package("pkg", script, {{"data/file.txt", "x\n"}});
    build_installer("pkg.run", tar, options);
  }
};

// The run starts in a directory it cannot write; the package's script
// tells where it ran, and from where.
TEST_F(Customer, UnwritableStartDirectoryFallsBackToTmpdirOrTmp) {
  // The script records its working directory and the start directory in a file beside start, since
  // the run cannot write in start itself.
  build("pwd > \"$NORVANE_START_DIR/../out/seen\"\n"
        "echo \"$NORVANE_START_DIR\" >> \"$NORVANE_START_DIR/../out/seen\"\n");
  // Another user's directory, reached through their link, holding a name
  // a careless run would stop at.
  shell("mkdir -m 0555 start && mkdir -m 0700 tmp out && "
        "chown 65534:65534 start tmp out && mkdir -m 0777 theirs && "
        "touch theirs/pkg.run.XXXXXX && ln -s theirs link && "
        "chown -h 1234:1234 theirs theirs/pkg.run.XXXXXX link");
  // A name longer than any file system takes.
  const std::string too_long = path("tmp") + "/" + std::string(300, 'x');
  const std::string no_fallback =
      "Cannot mkdir pkg.run.dir: Permission denied\n"
      "Give a directory you can write with --target DIR\n";
  // An empty base stands for a run that must fail without making a directory, and kept tells
  // whether the directory is still there afterwards. A relative TMPDIR is passed over in favour of
  // /tmp, while an absolute one that cannot be used is an error.
  struct row {
    const char *name;
    std::vector<std::string> args;
    std::string tmpdir;  // empty: unset
    std::string base;    // where the directory is made, or empty for none
    int status;
    std::string out_start;  // what comes before "Uncompressing"
    std::string err;
    bool kept;
  } rows[] = {
      {"TMPDIR", {}, path("tmp"), path("tmp"), 0, VERIFIED, "", false},
      {"TMPDIR with a slash", {}, path("tmp") + "/", path("tmp"), 0, VERIFIED,
       "", false},
      {"no TMPDIR", {}, "", "/tmp", 0, VERIFIED, "", false},
      {"relative TMPDIR", {}, "tmp", "/tmp", 0, VERIFIED, "", false},
      {"--keep", {"--keep"}, path("tmp"), path("tmp"), 0, VERIFIED, "", true},
      {"--noexec", {"--noexec"}, path("tmp"), path("tmp"), 0, VERIFIED, "",
       true},
      // Quiet, but where the files stay has to be said.
      {"--quiet --noexec", {"--quiet", "--noexec"}, path("tmp"), path("tmp"), 0,
       "", "", true},
      // Why the fallback failed comes first.
      {"TMPDIR missing",
       {},
       path("missing"),
       "",
       255,
       VERIFIED,
       "Cannot use TMPDIR " + path("missing") +
           ": No such file or directory\n" + no_fallback,
       false},
      {"TMPDIR through another user's link",
       {},
       path("link"),
       "",
       255,
       VERIFIED,
       "Cannot use TMPDIR " + path("link") + ": " + path("link") +
           " is controlled by another user\n" + no_fallback,
       false},
      {"TMPDIR too long",
       {},
       too_long,
       "",
       255,
       VERIFIED,
       "Cannot use TMPDIR " + too_long + ": " + error_text(ENAMETOOLONG) + "\n" +
           no_fallback,
       false},
      {"--target is not replaced",
       {"--target", "mine"},
       path("tmp"),
       "",
       255,
       VERIFIED,
       "Cannot mkdir mine: Permission denied\n",
       false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Rows with --noexec do not run the script, so a file from an earlier row must not remain to
    // be mistaken for theirs.
    shell("rm -f out/seen");
    run_setup setup = setup_for("pkg.run", r.args);
    setup.argv[0] = "../pkg.run";
    setup.cwd = path("start");
    // Root may write in a directory whatever its mode is, so the fallback shows only when an
    // ordinary user runs the installer.
    setup.as_user = true;
    if (!r.tmpdir.empty()) setup.env.push_back("TMPDIR=" + r.tmpdir);
    run_result res = run_program(setup);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err, r.err);
    if (r.base.empty()) {
      EXPECT_EQ(res.out, r.out_start);
      // Nothing may have been made in tmp, and the directory behind the link must still hold just
      // the file planted there.
      EXPECT_EQ(shell("test -z \"$(ls tmp)\" && test \"$(ls theirs)\" = "
                      "pkg.run.XXXXXX"),
                0);
      continue;
    }
    std::smatch made;
    // The start of the output and the base go into the pattern unescaped; their dots match
    // themselves among other characters. The group catches the directory's real name, whose last
    // six characters differ from run to run.
    std::regex line(r.out_start + "Uncompressing in (" + r.base +
                    "/pkg\\.run\\.[A-Za-z0-9]{6})\\.\\.\\.\n");
    ASSERT_TRUE(std::regex_match(res.out, made, line)) << res.out;
    std::string target = made[1];
    struct stat held;
    bool there = stat(target.c_str(), &held) == 0;
    EXPECT_EQ(there, r.kept);
    if (r.kept) {
      EXPECT_EQ(held.st_uid, 65534u);
      // The mask can only be read by setting another, so it is set to 0 and put back at once. A
      // kept directory should have the mode of a plain mkdir: a mask of 022 leaves 0755, one of
      // 077 leaves 0700.
      mode_t mask = umask(0);
      umask(mask);
      EXPECT_EQ(held.st_mode & 07777, 0755u & ~mask);
      // exists wants a name relative to the test directory, so that prefix and its slash are cut
      // off. This works because the rows that keep their files have a base inside the test
      // directory.
      EXPECT_TRUE(exists(target.substr(dir.size() + 1) + "/data/file.txt"));
      // Later rows expect tmp to be empty, so what this row was told to keep has to go.
      shell("rm -rf '" + target + "'");
    }
    // Looks at the last argument only, so a new row that uses --noexec has to put it last.
    if (r.args.empty() || r.args.back() != "--noexec") {
      EXPECT_EQ(read_file("out/seen"), target + "\n" + path("start") + "\n");
    }
  }
}

// Where the run will fall back, --info and --confirm say so before
// anything is made, and --confirm gives what the package unpacks to.
TEST_F(Customer, InfoAndConfirmTellWhereAnUnwritableStartDirectoryLeads) {
  build();
  shell("mkdir -m 0555 start && mkdir -m 0700 tmp && "
        "chown 65534:65534 start tmp");
  const std::string elsewhere =
      "TAR size: 10 KB \n"
      "Target directory: a new directory under " + path("tmp") +
      " (the current directory cannot be written)\n"
      "Script to run after the extraction: ./install.sh\n";
  const std::string sizes =
      "Compression: none\nUnpacked size: 1 KB\nFiles: 4\n";
  const std::string ask = "About to extract 1 KB (unpacked size) in ";
  // Neither --info nor a declined --confirm makes anything, and both end with status 0. With
  // --target the question names the given directory although it could not be made here, because
  // the answer comes before the attempt.
  struct row {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } rows[] = {
      {"--info", {"--info"}, "",
       elsewhere + "the new directory is temporary: removed after install.sh "
                   "ends\n" + sizes},
      {"--info --keep", {"--keep", "--info"}, "",
       elsewhere + "the new directory is permanent\n" + sizes},
      {"--confirm declined", {"--confirm"}, "n\n",
       VERIFIED + ask + "a new directory under " + path("tmp") +
           " ... Proceed? [y/n] "},
      // Given, the target is what is asked about, and refused as before.
      {"--confirm --target", {"--confirm", "--target", "mine"}, "n\n",
       VERIFIED + ask + "mine ... Proceed? [y/n] "},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_setup setup = setup_for("pkg.run", r.args);
    setup.argv[0] = "../pkg.run";
    setup.cwd = path("start");
    setup.as_user = true;
    setup.input = r.input;
    setup.env.push_back("TMPDIR=" + path("tmp"));
    run_result res = run_program(setup);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(res.err, "");
    // rmdir succeeds only on an empty directory. If the run left something, tmp stays, the mkdir
    // after it fails and so does the check; otherwise the next row gets a fresh tmp.
    EXPECT_EQ(shell("rmdir tmp 2>/dev/null; mkdir -m 0700 tmp && "
                    "chown 65534:65534 tmp"),
              0)
        << "the run left something in TMPDIR";
  }
}

TEST_F(Customer, InfoTellsWhetherTheDirectoryStaysAndTheCompression) {
  const std::string head =
      "TAR size: 10 KB \n"
      "Target directory: pkg.run.dir \n"
      "Script to run after the extraction: ./install.sh\n";
  const std::string temporary =
      "directory pkg.run.dir is temporary: removed after install.sh ends\n";
  const std::string permanent = "directory pkg.run.dir is permanent\n";
  // Every installer's section tells what the archive unpacks to.
  const std::string sizes = "Unpacked size: 1 KB\nFiles: 4\n";
  build();
  // Options take effect in the order given. --info answers with what it has seen so far, so --keep
  // before it makes the directory permanent and --keep after it changes nothing. A target that
  // already exists is not removed either.
  struct row {
    const char *name;
    std::vector<std::string> args;
    bool existing;
    std::string end;
  } rows[] = {
      {"default", {"--info"}, false,
       temporary + "Compression: none\n" + sizes},
      {"existing", {"--info"}, true, permanent + "Compression: none\n" + sizes},
      {"--keep first", {"--keep", "--info"}, false,
       permanent + "Compression: none\n" + sizes},
      {"--noexec first", {"--noexec", "--info"}, false,
       permanent + "Compression: none\n" + sizes},
      {"--keep after", {"--info", "--keep"}, false,
       temporary + "Compression: none\n" + sizes},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The answer depends on whether pkg.run.dir exists, so each row sets that up for itself.
    shell(r.existing ? "mkdir -p pkg.run.dir" : "rm -rf pkg.run.dir");
    run_result res = run("pkg.run", r.args);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, head + r.end);
    EXPECT_EQ(res.err, "");
  }
  shell("rm -rf pkg.run.dir");
  for (std::string compression : {"gzip", "bzip2", "xz", "zstd"}) {
    SCOPED_TRACE(compression);
    build("exit 0\n", {"--" + compression});
    run_result res = run("pkg.run", {"--info"});
    EXPECT_EQ(res.status, 0);
    // Compares only the end of the output, because the size on the first line varies with the
    // compressor.
    EXPECT_TRUE(ends_with(res.out, temporary + "Compression: " +
                                       compression + "\n" + sizes))
        << res.out;
  }
}

TEST_F(Customer, CutOrPaddedInstallerSaysByHowMuch) {
  build();
  struct stat built;
  ASSERT_EQ(stat(path("pkg.run").c_str(), &built), 0);
  // The package is a tar of 10240 bytes.
  struct row {
    const char *name;
    std::string command;
    std::string err;
  } rows[] = {
      {"one byte short", "head -c -1 pkg.run > cut.run",
       "The installer is 1 bytes shorter than its package: an incomplete "
       "copy?\n"},
      {"half the package", "head -c -5120 pkg.run > cut.run",
       "The installer is 5120 bytes shorter than its package: an incomplete "
       "copy?\n"},
      {"one byte more", "cp pkg.run cut.run && printf x >> cut.run",
       "The installer is 1 bytes longer than its package\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(shell(r.command + " && chmod 755 cut.run"), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--check"}, {"--quiet"}}) {
      run_result res = run("cut.run", args);
      EXPECT_EQ(res.status, 255);
      // With --quiet the result is shortened to its last word, but the reason on standard error
      // stays the same. args.empty() is tested first because the plain run has no args[0] to look
      // at.
      EXPECT_EQ(res.out, args.empty() || args[0] != "--quiet" ? FAILED
                                                               : "Failed.\n");
      EXPECT_EQ(res.err, r.err);
    }
    EXPECT_FALSE(exists("cut.run.dir"));
  }
}

// A reader that stops early: head, or a pipe nobody reads any more.
TEST_F(Customer, ReaderThatStopsEndsTheRunBySigpipeInSilence) {
  // 3000 names of more than 30 characters make a listing of over 90000 bytes. A Linux pipe holds
  // 65536 by default, so the writer cannot finish before head has gone.
  ASSERT_EQ(shell("mkdir -p many && cd many && echo exit 0 > install.sh && "
                  "seq 3000 | sed 's/^/a-file-with-a-name-long-enough-/' | "
                  "xargs touch && tar -cf ../many.tar ."),
            0);
  build_installer("pkg.run", "many.tar");
  EXPECT_EQ(shell("bash -c 'set -o pipefail; ./pkg.run --list 2>err | head -1 "
                  "> first; echo ${PIPESTATUS[0]} > status'"),
            0);
  // A shell reports a death by signal as 128 plus its number, and SIGPIPE is 13. PIPESTATUS, which
  // needs bash, gives the installer's own status and not that of head.
  EXPECT_EQ(read_file("status"), "141\n");
  EXPECT_EQ(read_file("err"), "");
  EXPECT_EQ(read_file("first"), VERIFIED);

  // With nothing of our own written first, tar meets the closed pipe.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--quiet", "--list"},
        {"--quiet", "--tar", "tvf"}}) {
    SCOPED_TRACE(args[1]);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Closed before the fork, so no process holds the reading end and the first write to the pipe
    // raises SIGPIPE.
    close(ends[0]);
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char *> argv = {(char *)"./pkg.run"};
      for (const std::string &a : args) argv.push_back((char *)a.c_str());
      argv.push_back(nullptr);
      int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(dir.c_str()) != 0 || err < 0) _exit(126);
      dup2(ends[1], 1);
      dup2(err, 2);
      // An ignored signal stays ignored across exec, so the default is restored in case the test
      // program was started with SIGPIPE ignored.
      signal(SIGPIPE, SIG_DFL);
      execv("./pkg.run", argv.data());
      // Reached only if execv fails. _exit ends the child without going back into the test
      // framework it was forked from.
      _exit(127);
    }
    close(ends[1]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The process itself has to die of the signal; an ordinary exit with 141 would not do.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(read_file("err"), "");
  }
}

TEST_F(Customer, QuietPrintsNothingButFailuresAndPrompts) {
  build("echo script says hi\n");
  run_result r = run("pkg.run", {"--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "script says hi\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("pkg.run.dir"));

  // The two answers go to two questions, one before unpacking and one before the script runs. The
  // input is not a terminal and is not echoed, so the script's text follows directly on the second
  // prompt.
  r = run("pkg.run", {"--quiet", "--confirm"}, "y\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "About to extract 1 KB (unpacked size) in pkg.run.dir ... Proceed? [y/n] "
            "OK to execute: install.sh ? [y/n] script says hi\n");

  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--quiet", "--check"},
        {"--quiet", "--noexec", "--target", "t"}}) {
    r = run("pkg.run", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(exists("t/data/file.txt"));
  r = run("pkg.run", {"--quiet", "--tar", "tf", "./data/file.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "./data/file.txt\n");

  // Overwrites the last byte, which is zero padding in a tar, and leaves the length as it was;
  // conv=notrunc keeps the rest of the file. With the length right, only the checksum can notice,
  // so no hint about a cut copy is expected on standard error.
  ASSERT_EQ(shell("size=$(stat -c %s pkg.run) && printf x | dd of=pkg.run "
                  "bs=1 seek=$((size - 1)) conv=notrunc status=none"),
            0);
  r = run("pkg.run", {"--quiet"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Failed.\n");
  EXPECT_EQ(r.err, "");
}

// Words between the program and --tar are not tar's, whichever option
// parser the program was built with.
TEST_F(Customer, TarTakesOnlyTheWordsAfterItsArgument) {
  build();
  // foo is dropped without a message, and the "-" in the expected command shows that tar reads the
  // archive from its standard input.
  run_result r = run("pkg.run", {"foo", "--tar", "tf", "./data/file.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, VERIFIED + "Run: tar tf - ./data/file.txt\n"
                              "./data/file.txt\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Customer, HintForWordsMeantForTheScript) {
  build();
  const std::string hint =
      "Arguments for install.sh go after --, as in: pkg.run -- ";
  // The hint repeats just the word that was refused: /opt is not added in the first row, and the
  // valid --keep is left out in the second. An ambiguous abbreviation such as --t gets no hint,
  // since it may well be meant for the installer.
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--prefix", "/opt"},
       unrecognized_option("./pkg.run", "prefix") + hint + "--prefix\n"},
      {{"--keep", "--prefix=/opt"},
       unrecognized_option("./pkg.run", "prefix=/opt") + hint +
           "--prefix=/opt\n"},
      {{"foo"}, "Unknown argument foo\n" + hint + "foo\n"},
      {{"--t", "x"},
       ambiguous_option("./pkg.run", "t", "'--tar' '--target'")},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0]);
    run_result res = run("pkg.run", r.args);
    EXPECT_EQ(res.status, 255);
    // An empty output, without even the verifying line, shows that the arguments are refused
    // before the archive is looked at.
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, r.err);
  }
}

}  // namespace
