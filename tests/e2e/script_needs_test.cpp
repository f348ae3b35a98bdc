// SPDX-License-Identifier: MIT
// What a package says its script needs, refused before anything is made
// where the system or the run lacks it: its own shell, and root.
#include "harness.h"

namespace {

// Expected standard output, built up in steps: UNPACKED and LISTED both start with VERIFIED,
// because the integrity check reports before anything is unpacked or listed. Tests append the
// script's own line to UNPACKED. The directory in it comes from the name pkg.run, so an installer
// of another name needs its own text.
const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";
const std::string UNPACKED = VERIFIED + "Uncompressing in pkg.run.dir...\n";
const std::string LISTED = VERIFIED + "Run: tar tf -\n./\n./install.sh\n";

// Runs under bash alone: dash stops at the array with a syntax error.
const char BASH_SCRIPT[] =
    "words=(\"$@\")\n"
    "[[ $0 == ./install.sh ]] && echo \"bash ${BASH_VERSINFO[0]:+ran} "
    "${#words[@]}: ${words[1]}\"\n";

// Holds one package whose script works under bash alone; each test builds installers from it with
// different needs and compares status, output and error exactly where it can. The script's line
// gives the argument count and the second argument, which shows that arguments arrive unsplit.
class ScriptNeeds : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
    tar = make_package("pkg", BASH_SCRIPT);
  }
  // "install.sh needs SHELL, ..." as the installer says it.
  static std::string lacking(const std::string &shell) {
    return "install.sh needs " + shell + ", which this system does not have\n";
  }
  std::string tar;
};

TEST_F(ScriptNeeds, RunsTheScriptWithItsOwnShell) {
  build_installer("pkg.run", tar, {"--shell", "/bin/bash"});
  // "two words" must stay one argument: the script then counts 2 and prints words[1] whole, where
  // a second round of splitting would make it 3.
  run_result r = run("pkg.run", {"--", "one", "two words"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, UNPACKED + "bash ran 2: two words\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("pkg.run.dir"));

  // The same package under /bin/sh, where that is dash.
  build_installer("sh.run", tar);
  // The syntax error is dash's own, with status 2; where /bin/sh is another shell the array may
  // well be accepted, so the rest is skipped.
  if (shell("readlink -f /bin/sh | grep -q dash") != 0) {
    GTEST_SKIP() << "/bin/sh is not dash here";
  }
  r = run("sh.run");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Syntax error"), std::string::npos) << r.err;
}

// Nothing is verified or made, whatever the run's target; only runs that
// start the script need the shell.
TEST_F(ScriptNeeds, AShellTheSystemLacksIsRefusedFirst) {
  // Comes before the files below are written, so that roots-only still belongs to root and its
  // mode 0700 shuts the other user out.
  chown_to_user(".");
  write_file("not-executable", "#!/bin/sh\n", 0644);
  // Passes its arguments on to bash, so the row that may use it still prints the script's usual
  // line.
  write_file("roots-only", "#!/bin/sh\nexec /bin/bash \"$@\"\n", 0700);
  ASSERT_EQ(shell("mkdir adir"), 0);
  // What the run prints when it goes on; nothing when it refuses.
  struct row {
    const char *name;
    std::string shell;
    std::vector<std::string> args;
    bool as_user;
    std::string out;
  } rows[] = {
      {"missing", "/nonexistent/bash", {}, false, ""},
      {"missing, into a target",
       "/nonexistent/bash",
       {"--target", "t"},
       false,
       ""},
      {"a directory", path("adir"), {}, false, ""},
      {"not executable", path("not-executable"), {}, false, ""},
      // Judged with the run's own rights, which the script gets.
      {"root's alone, run by another user", path("roots-only"), {}, true, ""},
      {"root's alone, run by root",
       path("roots-only"),
       {},
       false,
       UNPACKED + "bash ran 0: \n"},
      {"missing, not run", "/nonexistent/bash", {"--noexec"}, false, UNPACKED},
      {"missing, listed", "/nonexistent/bash", {"--tar", "tf"}, false, LISTED},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    // The --noexec row leaves pkg.run.dir behind; without this the listing row after it would find
    // that directory and fail.
    shell("rm -rf pkg.run pkg.run.dir t");
    build_installer("pkg.run", tar, {"--shell", w.shell});
    run_result r =
        w.as_user ? run_as_user("pkg.run", w.args) : run("pkg.run", w.args);
    // An empty out marks a refusal: the row then expects status 255 and the message naming its
    // shell. Any other out means status 0 and nothing on standard error.
    EXPECT_EQ(r.status, w.out.empty() ? 255 : 0);
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(r.err, w.out.empty() ? lacking(w.shell) : "");
    // Unpacking without running keeps the directory, while a run that reaches the script removes
    // it afterwards and a refusal does not create it.
    EXPECT_EQ(exists("pkg.run.dir"),
              w.args == std::vector<std::string>{"--noexec"});
    EXPECT_FALSE(exists("t"));
  }
}

TEST_F(ScriptNeeds, NeedsRootRefusesEveryoneElseBeforeAnything) {
  // Lacks both things at once, so the message tells which is checked first: another user is told
  // about root, and root, further down, about the shell.
  build_installer("pkg.run", tar,
                  {"--needs-root", "--shell", "/nonexistent/bash"});
  // Has a shell that exists, so that root passes both checks and the script runs.
  build_installer("root.run", tar, {"--needs-root", "--shell", "/bin/bash"});
  chown_to_user(".");
  const std::string refusal = "This installer must be run as root\n";
  struct row {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } rows[] = {
      // Root comes first, then the shell.
      {"a run", {}, 255, "", refusal},
      {"into a target", {"--target", "t"}, 255, "", refusal},
      {"not run", {"--noexec"}, 255, "", refusal},
      {"listed", {"--tar", "tf"}, 0, LISTED, ""},
      {"checked", {"--check"}, 0, VERIFIED, ""},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    run_result r = run_as_user("pkg.run", w.args);
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(r.err, w.err);
    EXPECT_FALSE(exists("pkg.run.dir"));
    EXPECT_FALSE(exists("t"));
  }
  run_result r = run("root.run", {"--", "x", "y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, VERIFIED +
                       "Uncompressing in root.run.dir...\n"
                       "bash ran 2: y\n");
  // Root satisfies the first need, which leaves the missing shell as the reason for refusal.
  r = run("pkg.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, lacking("/nonexistent/bash"));
}

TEST_F(ScriptNeeds, InfoSaysWhatTheScriptNeeds) {
  // The doubled slash would vanish if the path were normalised on its way into the installer.
  build_installer("pkg.run", tar,
                  {"--shell", "/usr/bin//bash", "--needs-root"});
  build_installer("plain.run", tar);
  chown_to_user(".");
  // Run by another user on purpose: reading the information does not need the root that the
  // package asks for.
  run_result r = run_as_user("pkg.run", {"--info"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The path as it was given, after the files.
  EXPECT_TRUE(ends_with(r.out,
                        "Files: 2\nShell: /usr/bin//bash\n"
                        "Needs root: yes\n"))
      << r.out;
  // Ending at the file count shows that neither line is printed for a package that states no
  // needs.
  r = run("plain.run", {"--info"});
  EXPECT_TRUE(ends_with(r.out, "Files: 2\n")) << r.out;
}

TEST_F(ScriptNeeds, BuilderTakesAbsoluteShellsAlone) {
  const std::string refusal =
      "--shell must be an absolute path of at most 100 bytes of printable "
      "UTF-8\n";
  // Covers the empty string, relative paths, a newline, an escape character and a lone byte that
  // is not UTF-8. The slash with 100 letters makes 101 bytes, one over the limit.
  for (const std::string &shell :
       {std::string(), std::string("bash"), std::string("bin/bash"),
        std::string("./bash"), "/" + std::string(100, 'b'),
        std::string("/bin/ba\nsh"), std::string("/bin/\x1b[2Jsh"),
        std::string("/bin/\x9b"
                    "sh")}) {
    SCOPED_TRACE(shell);
    run_result r = run_builder({"--create", "out.run", tar, "--shell", shell});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
    EXPECT_FALSE(exists("out.run"));
  }
  // One slash and 99 letters make exactly 100 bytes, the longest accepted. The option also comes
  // before --create here, so the order of the two does not matter.
  std::string longest = "/" + std::string(99, 'b');
  run_result r = run_builder({"--shell", longest, "--create", "out.run", tar});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("out.run", {"--info"});
  EXPECT_NE(r.out.find("\nShell: " + longest + "\n"), std::string::npos)
      << r.out;
  // The expected error is about the options, so the combination is refused before the signers
  // file, which this test does not write, is of any interest.
  r = run("stub", {"--verify", "out.run", "--signers", "allowed", "--shell",
                   "/bin/bash"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "--verify takes --signers and --identity alone\n");
}

// The signature covers what the script needs: changed, it no longer
// verifies.
TEST_F(ScriptNeeds, ASignedInstallerCoversWhatItNeeds) {
  ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -C vendor -f key && "
                  "printf 'vendor@example.com %s\\n' \"$(cat key.pub)\" "
                  "> allowed"),
            0);
  build_installer("pkg.run", tar,
                  {"--shell", "/bin/bash", "--needs-root", "--sign", "key"});
  run_result r = run("stub", {"--verify", "pkg.run", "--signers", "allowed"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("pkg.run", {"--", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ends_with(r.out, "bash ran 2: b\n")) << r.out;

  for (std::string from : {"shell=/bin/bash", "needs-root=yes"}) {
    SCOPED_TRACE(from);
    std::string bytes = read_file("pkg.run");
    // The newlines on both sides tie the match to a whole line, so the same words inside other
    // text are passed over.
    size_t at = bytes.find("\n" + from + "\n");
    ASSERT_NE(at, std::string::npos);
    // at is the newline before the line, so at + from.size() is the last character of the value,
    // not the newline after it. One bit changes and the length stays, which leaves the signature
    // as the thing that must notice.
    bytes[at + from.size()] ^= 0x01;  // bash to basi, yes to yer
    write_file("changed.run", bytes, 0755);
    // The unchanged stub does the verifying; the altered installer is read as data and not run.
    r = run("stub", {"--verify", "changed.run", "--signers", "allowed"});
    EXPECT_EQ(r.status, 255) << r.out;
  }
}

}  // namespace
