// SPDX-License-Identifier: MIT
// Interrupted runs leave nothing of their own behind and end by the signal
// that interrupted them; long steps show a percentage on a terminal only.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <regex>

#include "harness.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

// Notes that it started, then waits; on SIGTERM it notes that too and
// ends its sleep with it.
const char SLEEPING_SCRIPT[] =
    "trap 'echo TERM > ../got; kill $pid; exit 143' TERM\n"
    "sleep 30 & pid=$!\n"
    "touch ../started\n"
    "wait $pid\n";

class Interrupts : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  void build(const std::string &script) {
    build_installer("pkg.run",
                    make_package("pkg", script, {{"data.txt", "data\n"}}));
  }
  // A directory holding a "tar" that runs |body|, first on PATH.
  run_setup with_tar(const std::string &body,
                     const std::vector<std::string> &args) {
    write_fake_tar("fake", body);
    run_setup setup = setup_for("pkg.run", args);
    setup.env = {"PATH=" + path("fake") + ":/usr/bin:/bin"};
    return setup;
  }
};

TEST_F(Interrupts, TermWhileTheScriptRunsIsPassedOnAndTidiedUp) {
  build(SLEEPING_SCRIPT);
  write_file("home/mine.txt", "mine\n");
  struct row {
    const char *name;
    std::vector<std::string> args;
    const char *target;
    bool target_left;
    std::string err;
  } rows[] = {
      {"created",
       {},
       "pkg.run.dir",
       false,
       "Interrupted: removed pkg.run.dir\n"},
      {"kept", {"--keep"}, "pkg.run.dir", true, ""},
      {"existing", {"--target", "home"}, "home", true, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -rf started got pkg.run.dir");
    running_program p = start_program(setup_for("pkg.run", r.args));
    ASSERT_TRUE(
        eventually("the script's start", [&] { return exists("started"); }));
    kill(p.pid, SIGTERM);  // the installer alone, as a container stop does
    run_result res = finish_program(p);
    EXPECT_EQ(res.signal, SIGTERM);
    EXPECT_EQ(read_file("got"), "TERM\n");
    EXPECT_EQ(exists(std::string(r.target) + "/data.txt"), r.target_left);
    EXPECT_EQ(res.err, r.err);
  }
  EXPECT_EQ(read_file("home/mine.txt"), "mine\n");
}

TEST_F(Interrupts, WhatTheScriptLeftRunningEndsBeforeTheRemoval) {
  // After a script that ended by itself, what it left running is left alone.
  build("sh -c 'sleep 1; touch " + path("late") + "' &\n");
  run_result r = run("pkg.run");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(eventually("the left command's write (late)",
                         [&] { return exists("late"); }));
  shell("rm -f late");

  if (emulated())
    GTEST_SKIP() << "qemu-user does not pass PR_SET_CHILD_SUBREAPER on: the "
                    "script's orphans go to init, out of the stub's reach";
  // The script's command outlives the script itself, which the signal
  // ends at once; it says who it is, then waits for "go" to write "late".
  build(
      "sh -c 'echo $$ > ../inner.new && mv ../inner.new ../inner && "
      "while [ ! -e " +
      path("go") + " ]; do sleep 0.05; done; touch " + path("late") + "'\n");
  running_program p = start_program(setup_for("pkg.run", {}));
  ASSERT_TRUE(eventually("the script's command start (inner)",
                         [&] { return exists("inner"); }));
  pid_t inner = (pid_t)atol(read_file("inner").c_str());
  ASSERT_GT(inner, 0) << "inner: " << read_file("inner");
  kill(p.pid, SIGTERM);
  r = finish_program(p);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.err, "Interrupted: removed pkg.run.dir\n");
  EXPECT_FALSE(exists("pkg.run.dir"));
  // Ended before the run did, so it never writes "late".
  EXPECT_FALSE(alive(inner)) << "the script's command outlived the run";
  write_file("go", "");
  if (alive(inner)) kill(inner, SIGKILL);
}

TEST_F(Interrupts, SignalDuringTheRemovalIsToldOfAfterIt) {
  // The script leaves 20,000 files and waits to be let go (for two
  // minutes at most, should the test be gone). The first of
  // them to go shows that the removal has begun: the run is stopped there,
  // signalled and let go on, so the signal lands inside the removal
  // however fast the machine removes the rest.
  build("seq 20000 | sed s/^/f/ | xargs touch\n"
        "touch ../made\n"
        "i=0; while [ ! -e ../go ] && [ $i -lt 2400 ]; do\n"
        "  sleep 0.05; i=$((i + 1))\n"
        "done\n");
  running_program p = start_program(setup_for("pkg.run", {}));
  ASSERT_TRUE(eventually("the script's 20,000 files (made)",
                         [&] { return exists("made"); }));
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, path("pkg.run.dir").c_str(), IN_DELETE),
            0);
  write_file("go", "");
  struct pollfd removing = {watch, POLLIN, 0};
  EXPECT_EQ(poll(&removing, 1, WAIT_SECONDS * 1000), 1)
      << "waited " << WAIT_SECONDS << " s: the removal's first file did not go";
  kill(p.pid, SIGSTOP);
  kill(p.pid, SIGTERM);
  kill(p.pid, SIGCONT);
  close(watch);
  run_result r = finish_program(p);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.err, "Interrupted: removed pkg.run.dir\n");
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(Interrupts, StandardErrorThatTakesNothing) {
  // tar's words cannot be passed on; the run goes on regardless.
  build("exit 0\n");
  run_setup setup = with_tar("echo tar speaks >&2\nexec /bin/tar \"$@\"\n", {});
  setup.wrap = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/full"};
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(Interrupts, IntAtAPromptEndsTheRunAtOnce) {
  build("exit 0\n");
  const std::string extract =
      "About to extract 1 KB (unpacked size) in pkg.run.dir ... Proceed? [y/n] ";
  struct row {
    const char *name;
    std::string input;  // the pipe stays open after it
    std::string out;
    std::string err;
  } rows[] = {
      {"before extracting", "", VERIFIED + extract, ""},
      {"before the script", "y\n",
       VERIFIED + extract + "Uncompressing in pkg.run.dir...\n" +
           "OK to execute: install.sh ? [y/n] ",
       "Interrupted: removed pkg.run.dir\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    run_setup setup = setup_for("pkg.run", {"--confirm"});
    setup.input = r.input;
    setup.hold_input = true;
    running_program p = start_program(setup);
    ASSERT_TRUE(eventually("the prompt", [&] {
      return output_so_far(p) == r.out;
    })) << output_so_far(p);
    kill(p.pid, SIGINT);
    run_result res = finish_program(p);
    EXPECT_EQ(res.signal, SIGINT);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(res.err, r.err);
    EXPECT_FALSE(exists("pkg.run.dir"));
  }
}

TEST_F(Interrupts, IntToTheGroupDuringExtraction) {
  build("exit 0\n");
  // This tar has written the files when it stalls.
  run_setup setup =
      with_tar("/bin/tar \"$@\" && touch '" + path("extracted") +
                   "' && exec sleep 30\n",
               {});
  running_program p = start_program(setup);
  // tar starts before the digest ends: both must be done.
  ASSERT_TRUE(eventually("the extraction and the digest's verdict", [&] {
    return exists("extracted") &&
           output_so_far(p) == VERIFIED + "Uncompressing in pkg.run.dir...\n";
  }));
  kill(-p.pid, SIGINT);  // as a terminal's Ctrl-C reaches everyone
  run_result r = finish_program(p);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
  EXPECT_EQ(r.err, "Interrupted: removed pkg.run.dir\n");
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(Interrupts, TermWhileBuildingFromAStalledPipe) {
  write_file("out.run", "earlier installer", 0755);
  for (const char *compressor : {"", "--gzip", "--xz"}) {
    SCOPED_TRACE(compressor);
    std::vector<std::string> args = {"--create", "out.run", "-"};
    if (*compressor != '\0') args.push_back(compressor);
    run_setup setup = setup_for("stub", args);
    setup.input = "the first bytes of an archive";
    setup.hold_input = true;
    running_program p = start_program(setup);
    ASSERT_TRUE(eventually("the temporary output .out.run.*", [&] {
      return shell("ls .out.run.* >/dev/null 2>&1") == 0;
    }));
    kill(p.pid, SIGTERM);
    run_result r = finish_program(p);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "Interrupted: removed the unfinished out.run\n");
    EXPECT_EQ(read_file("out.run"), "earlier installer");
    EXPECT_NE(shell("ls .out.run.* >/dev/null 2>&1"), 0)
        << "temporary file left";
  }
}

TEST_F(Interrupts, ProgressShowsOnATerminalAndIsErased) {
  build("exit 0\n");
  // tar starts once the percentage is on the screen.
  run_setup setup = with_tar("while [ ! -e '" + path("go") +
                                 "' ]; do sleep 0.05; done\n"
                                 "exec /bin/tar \"$@\"\n",
                             {});
  setup.terminal = true;
  running_program p = start_program(setup);
  std::regex percentage("Uncompressing in pkg\\.run\\.dir\\.\\.\\. [0-9]+%");
  std::string shown = read_terminal_until(p, [&](const std::string &s) {
    return std::regex_search(s, percentage);
  });
  write_file("go", "");
  run_result r = finish_program(p);
  r.out = shown + r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.out, percentage))
      << "waited " << WAIT_SECONDS << " s: no percentage came: " << r.out;
  EXPECT_EQ(render_screen(r.out),
            VERIFIED + "Uncompressing in pkg.run.dir...\n");

  // Without a terminal, not a byte of it.
  setup.terminal = false;
  r = run_program(setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
}

}  // namespace
