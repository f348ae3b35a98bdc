// SPDX-License-Identifier: MIT
// Installers that carry a licence: the builder's --license, and what the
// installer does with it: shown and asked about at a terminal, accepted
// unread with --accept, refused without either, printed with --license,
// counted by --info, and never passed over when it is damaged.
#include <unistd.h>

#include <filesystem>
#include <set>

#include "harness.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";
const std::string TERMS =
    "Acme Tools licence\n\n\tUse it \xc3\xa9thically.\r\n\fThe end.\n";
const std::string QUESTION = "Do you accept this licence? [y/n] ";
const std::string MUST_ACCEPT =
    "This package's licence must be accepted: read it with --license, "
    "accept it with --accept\n";
const std::string DECLINED =
    "The licence was not accepted: nothing was installed\n";

class Licence : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
    write_file("LICENSE", TERMS);
    // The script leaves its mark where the run started.
    make_package("pkg", "touch \"$NORVANE_START_DIR/ran\"; echo installed\n");
  }
  // The names in the test directory, to show that a run made nothing.
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      all.insert(entry.path().filename().string());
    return all;
  }
};

TEST_F(Licence, AcceptedUnreadWithAccept) {
  build_installer("pkg.run", "pkg.tar", {"--license", "LICENSE"});
  run_result r = run("pkg.run", {"--accept"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\ninstalled\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists("ran"));
  EXPECT_FALSE(exists("pkg.run.dir"));
  r = run("pkg.run", {"--quiet", "--accept", "--noexec"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(exists("pkg.run.dir/install.sh"));
}

// Without a terminal nobody can read the licence: answers on a pipe
// accept nothing, --quiet skips nothing, and nothing is made. What
// unpacks nothing (--check, --list, --tar) needs no acceptance.
TEST_F(Licence, RefusedWithoutATerminal) {
  build_installer("pkg.run", "pkg.tar", {"--license", "LICENSE"});
  const std::set<std::string> before = names();
  const std::vector<std::vector<std::string>> lines = {
      {}, {"--quiet"}, {"--noexec"}, {"--confirm"}, {"--target", "t"}};
  for (const std::vector<std::string> &args : lines) {
    SCOPED_TRACE(args.empty() ? "no option" : args[0]);
    run_result r = run("pkg.run", args, "y\ny\ny\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, MUST_ACCEPT);
    EXPECT_EQ(names(), before);
  }
  EXPECT_EQ(run("pkg.run", {"--check"}).out, VERIFIED);
  run_result r = run("pkg.run", {"--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("./install.sh"), std::string::npos) << r.out;
  EXPECT_EQ(run("pkg.run", {"--tar", "tf"}).status, 0);
  EXPECT_EQ(names(), before);
}

// At a terminal the licence comes after the label, through the pager,
// and only a "y" accepts it. The pager's words are no shell's: a PAGER
// that cannot be started, like no PAGER without more, shows the text as
// it is.
TEST_F(Licence, AcceptedOrDeclinedAtATerminal) {
  build_installer("pkg.run", "pkg.tar",
                  {"--license", "LICENSE", "--label", "Acme Tools 2.1"});
  ASSERT_EQ(shell("mkdir bin"), 0);
  std::string numbered;
  for (size_t at = 0, line = 1; at < TERMS.size(); line++) {
    size_t end = TERMS.find('\n', at) + 1;
    numbered += std::string(6 - std::to_string(line).size(), ' ') +
                std::to_string(line) + "\t" + TERMS.substr(at, end - at);
    at = end;
  }
  const std::string INSTALLED =
      VERIFIED + "Uncompressing in pkg.run.dir...\ninstalled\n";
  struct row {
    const char *name;
    std::vector<std::string> env;
    std::string answer;
    int status;
    std::string shown;  // the licence on the screen
    std::string after;  // after the answer, as the terminal echoes it
  } rows[] = {
      {"yes", {"PAGER=cat"}, "y\n", 0, TERMS, INSTALLED},
      {"no", {"PAGER=cat"}, "n\n", 1, TERMS, DECLINED},
      {"an empty line", {"PAGER=cat"}, "\n", 1, TERMS, DECLINED},
      // Both lines are on the screen, as typed, before the second question.
      {"retried", {"PAGER=cat"}, "maybe\nYes\n", 0, TERMS,
       QUESTION + INSTALLED},
      {"the pager's words", {"PAGER=cat -n"}, "y\n", 0, numbered, INSTALLED},
      {"no shell", {"PAGER=cat; touch pwned"}, "n\n", 1, TERMS, DECLINED},
      {"neither PAGER nor more", {"PATH=" + path("bin")}, "n\n", 1, TERMS,
       DECLINED},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_setup setup = setup_for("pkg.run", {});
    for (const std::string &variable : r.env) {
      if (variable.rfind("PATH=", 0) == 0)
        setup.env[0] = variable;  // in place of the harness's own
      else
        setup.env.push_back(variable);
    }
    setup.terminal = true;
    running_program p = start_program(setup);
    std::string shown = read_terminal_until(p, [](const std::string &s) {
      return s.find(QUESTION) != std::string::npos;
    });
    ASSERT_EQ(write(p.terminal, r.answer.data(), r.answer.size()),
              (ssize_t)r.answer.size());
    run_result res = finish_program(p);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(render_screen(shown + res.out),
              render_screen("Acme Tools 2.1\n" + r.shown + QUESTION + r.answer +
                            r.after));
    EXPECT_EQ(exists("ran"), r.status == 0);
    EXPECT_FALSE(exists("pkg.run.dir"));
    EXPECT_FALSE(exists("pwned"));
    shell("rm -f ran");
  }
}

TEST_F(Licence, LicenseAndInfoShowIt) {
  write_file("short", "one\ntwo");  // no newline at its end
  build_installer("pkg.run", "pkg.tar", {"--license", "LICENSE"});
  build_installer("short.run", "pkg.tar", {"--license", "short"});
  build_installer("plain.run", "pkg.tar");
  struct row {
    const char *installer;
    std::string license;  // what --license prints
    std::string lines;    // --info's line, after "Files: 2"
  } rows[] = {
      {"pkg.run", TERMS, "Licence: 4 lines (accept with --accept)\n"},
      {"short.run", "one\ntwo", "Licence: 2 lines (accept with --accept)\n"},
      {"plain.run", "This package has no licence\n", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.installer);
    run_result res = run(r.installer, {"--license"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, r.license);
    EXPECT_EQ(res.err, "");
    res = run(r.installer, {"--info"});
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(ends_with(res.out, "Files: 2\n" + r.lines)) << res.out;
  }
}

// Anything but UTF-8 text of 1 byte to 1 MiB is refused, before anything
// is written; the largest licence that may be goes through whole.
TEST_F(Licence, BuilderTakesOnlyText) {
  std::string most;
  while (most.size() < (1 << 20)) most += std::string(63, 'x') + "\n";
  write_file("most", most);
  write_file("more", most + "x");
  write_file("empty", "");
  const std::string line = " holds a control character or is not UTF-8\n";
  struct row {
    const char *name;
    std::string bytes;  // written to a file of that name unless empty
    std::string err;
  } rows[] = {
      {"missing", "", "Cannot read missing: " + error_text(ENOENT) + "\n"},
      {"pkg", "", "Cannot read pkg: " + error_text(EISDIR) + "\n"},
      {"empty", "", "Cannot use empty as the licence: it is empty\n"},
      {"more", "",
       "Cannot use more as the licence: it is larger than 1 MiB\n"},
      {"esc", "ok\n\x1b[2J\n", "Cannot use esc as the licence: line 2" + line},
      {"nul", std::string("a\0", 2), "Cannot use nul as the licence: line 1" + line},
      {"bell", "\a", "Cannot use bell as the licence: line 1" + line},
      {"vt", "a\n\n\v", "Cannot use vt as the licence: line 3" + line},
      {"del", "\x7f", "Cannot use del as the licence: line 1" + line},
      {"c1", "\xc2\x9b" "2J", "Cannot use c1 as the licence: line 1" + line},
      {"lone", "\x9b", "Cannot use lone as the licence: line 1" + line},
      {"latin1", "caf\xe9\n", "Cannot use latin1 as the licence: line 1" + line},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.bytes.empty()) write_file(r.name, r.bytes);
    run_result res = run("stub", {"--create", "pkg.run", "pkg.tar",
                                  "--license", r.name});
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, r.err);
    EXPECT_FALSE(exists("pkg.run"));
  }
  run_result res = run("stub", {"--verify", "x", "--signers", "allowed",
                                "--license", "LICENSE"});
  EXPECT_EQ(res.err, "--verify takes --signers and --identity alone\n");

  build_installer("pkg.run", "pkg.tar", {"--license", "most", "--xz"});
  res = run("pkg.run", {"--license"});
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.out == most) << res.out.size() << " bytes";
}

// A stub older than licences would install without a word of one: the
// builder refuses it for a licensed package, and for that alone.
TEST_F(Licence, NoStubThatCannotShowIt) {
  if (getenv("NORVANE_SANITIZED") != NULL)
    GTEST_SKIP() << "the sanitized program is linked dynamically, and "
                    "--stub takes none such";
  std::string old = read_file("stub");
  const std::string words = "This package's licence must be accepted";
  for (size_t at = old.find(words); at != std::string::npos;
       at = old.find(words, at))
    old[at++] = 't';  // what an older stub's bytes lack
  write_file("old", old, 0755);
  run_result r = run("stub", {"--create", "pkg.run", "pkg.tar", "--stub", "old",
                              "--license", "LICENSE"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "old cannot show a licence: it is older than --license\n");
  EXPECT_FALSE(exists("pkg.run"));
  build_installer("pkg.run", "pkg.tar", {"--stub", "old"});
}

// The signature covers the licence: one byte of it changed fails
// --verify.
TEST_F(Licence, SignedWithItsLicence) {
  ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -C vendor -f key && "
                  "printf 'vendor@example.com %s\\n' \"$(cat key.pub)\" "
                  "> allowed"),
            0);
  build_installer("pkg.run", "pkg.tar", {"--license", "LICENSE", "--sign", "key"});
  run_result r = run("stub", {"--verify", "pkg.run", "--signers", "allowed"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string data = read_file("pkg.run");
  size_t at = data.find(TERMS);
  ASSERT_NE(at, std::string::npos);
  data[at] = 'a';  // still a licence, but not the one signed
  write_file("pkg.run", data, 0755);
  r = run("stub", {"--verify", "pkg.run", "--signers", "allowed"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "pkg.run was changed after it was signed: its stub or its header "
            "differs\n");
}

// A licence that cannot be shown as it is counts for none of what the
// installer does: not even --accept installs without it.
TEST_F(Licence, ADamagedLicenceStopsEveryRun) {
  build_installer("pkg.run", "pkg.tar", {"--license", "LICENSE"});
  std::string data = read_file("pkg.run");
  size_t at = data.find(TERMS);
  ASSERT_NE(at, std::string::npos);
  data[at + TERMS.find("licence")] = '\x1b';
  write_file("pkg.run", data, 0755);
  const std::set<std::string> before = names();
  for (const char *option :
       {"--accept", "--license", "--info", "--check", "--list"}) {
    SCOPED_TRACE(option);
    run_result r = run("pkg.run", {option});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "This package's licence is damaged\n");
    EXPECT_EQ(names(), before);
  }
}

}  // namespace
