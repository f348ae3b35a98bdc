// SPDX-License-Identifier: MIT
// tar starts on a directory the run makes itself while the digest is
// checked: what it unpacks is kept or run only when the digest matches, and
// what it says is held back until then.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include "harness.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";
const std::string FAILED = "Verifying archive integrity... Failed.\n";

class EarlyExtraction : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // pkg.run from a package whose script marks that it ran; |compress| is a
  // filter for the tar file, or empty. Returns where the archive starts.
  off_t build(const std::string &compress = "") {
    std::string tar = make_package(
        "pkg", "touch ../script-ran\n",
        {{"data/a.bin", std::string(200000, 'a')}, {"z.txt", "last\n"}});
    if (!compress.empty()) {
      EXPECT_EQ(shell(compress + " < pkg.tar > pkg.packed"), 0);
      tar = "pkg.packed";
    }
    build_installer("pkg.run", tar);
    struct stat installer, archive;
    stat(path("pkg.run").c_str(), &installer);
    stat(path(tar).c_str(), &archive);
    return installer.st_size - archive.st_size;
  }
  void damage(off_t at) {
    ASSERT_EQ(shell("printf '\\377' | dd of=pkg.run bs=1 seek=" +
                    std::to_string(at) + " conv=notrunc status=none"),
              0);
  }
  // A damaged installer's run: the verdict alone, and nothing left or run.
  void expect_refused(const run_result &r) {
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, FAILED);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists("pkg.run.dir"));
    EXPECT_FALSE(exists("script-ran"));
  }
  // A directory holding a "tar" that runs |body|, first on PATH.
  run_setup with_tar(const std::string &body) {
    write_fake_tar("fake", body);
    run_setup setup = setup_for("pkg.run", {});
    setup.env = {"PATH=" + path("fake") + ":/usr/bin:/bin"};
    return setup;
  }
};

TEST_F(EarlyExtraction, DamagedArchiveLeavesNothingAndSaysNothingMore) {
  struct row {
    const char *name;
    std::string compress;
    off_t at;  // from the archive's start; negative: from the file's end
  } rows[] = {
      {"early", "", 100},
      {"near its end", "", -2000},
      {"in the middle of a gzip stream", "gzip -n -c", 0},
  };
  for (const row &r : rows) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"--keep"}, {"--noexec"}}) {
      SCOPED_TRACE(std::string(r.name) + " " +
                   (args.empty() ? "plain" : args[0]));
      shell("rm -rf pkg pkg.run pkg.run.dir script-ran");
      off_t start = build(r.compress);
      struct stat installer;
      stat(path("pkg.run").c_str(), &installer);
      off_t at = r.at < 0    ? installer.st_size + r.at
                 : r.at == 0 ? start + (installer.st_size - start) / 2
                             : start + r.at;
      damage(at);
      expect_refused(run("pkg.run", args));
    }
  }
}

TEST_F(EarlyExtraction, ExistingDirectoryIsNotWrittenBeforeTheCheck) {
  off_t start = build();
  damage(start + 100);
  write_file("pkg.run.dir/mine.txt", "mine\n");
  run_result r = run("pkg.run");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, FAILED);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(shell("ls -A pkg.run.dir > listing"), 0);
  EXPECT_EQ(read_file("listing"), "mine.txt\n");
}

TEST_F(EarlyExtraction, EverythingTarSaysArrivesInOrder) {
  build();
  // Some 300 KB, far more than is held back or a pipe holds.
  std::string expected;
  for (int i = 0; i < 6000; i++)
    expected += "tar: warning " + std::to_string(i) +
                ": some forty more characters of text\n";
  write_file("warnings", expected);
  run_result r = run_program(
      with_tar("cat '" + path("warnings") + "' >&2\nexec /bin/tar \"$@\"\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
  EXPECT_TRUE(r.err == expected) << r.err.size() << " bytes";
  EXPECT_TRUE(exists("script-ran"));
  EXPECT_FALSE(exists("pkg.run.dir"));
}

TEST_F(EarlyExtraction, TarThatFailsAtOnce) {
  off_t start = build();
  run_setup setup = with_tar("echo 'tar: boom' >&2\nexit 2\n");
  run_result r = run_program(setup);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
  EXPECT_EQ(r.err,
            "tar: boom\nClose tar pipe error: tar exited with status 2\n");
  EXPECT_FALSE(exists("pkg.run.dir"));

  damage(start + 100);
  expect_refused(run_program(setup));
}

TEST_F(EarlyExtraction, SignalsWhileTheDigestRuns) {
  // Large enough that the digest still runs when the signal comes.
  ASSERT_EQ(shell("mkdir pkg && echo 'touch ../script-ran' > pkg/install.sh "
                  "&& head -c 400000000 /dev/zero > pkg/big.bin && "
                  "tar -cf pkg.tar -C pkg . && rm -rf pkg"),
            0);
  build_installer("pkg.run", "pkg.tar");
  shell("rm -f pkg.tar && mkdir home");
  // This tar says where it runs, and who it is: the file is whole once it
  // has its name. tar starts in a private directory of the run's: it is
  // told where to write by a whole path.
  run_setup setup = with_tar("echo $$ > '" + path("tar-pid.new") + "' && mv '" +
                             path("tar-pid.new") + "' '" + path("tar-pid") +
                             "'\nexec /bin/tar \"$@\"\n");
  struct row {
    const char *name;
    int signal;
    bool existing;  // --target home, which already exists
  } rows[] = {
      {"TERM", SIGTERM, false},
      {"QUIT", SIGQUIT, false},
      {"USR1", SIGUSR1, false},
      {"TERM, existing target", SIGTERM, true},
      {"KILL", SIGKILL, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -rf pkg.run.dir tar-pid");
    setup.argv = {"./pkg.run"};
    if (r.existing) setup.argv = {"./pkg.run", "--target", "home"};
    running_program p = start_program(setup);
    if (r.existing) {
      // Nothing is written there before the digest is known.
      ASSERT_TRUE(eventually("the digest's first words", [&] {
        return output_so_far(p) == "Verifying archive integrity... ";
      })) << output_so_far(p);
    } else {
      ASSERT_TRUE(eventually("tar's start (tar-pid)",
                             [&] { return exists("tar-pid"); }));
    }
    kill(p.pid, r.signal);
    run_result res = finish_program(p);
    EXPECT_EQ(res.signal, r.signal);
    EXPECT_EQ(res.out, "Verifying archive integrity... ");
    EXPECT_FALSE(exists("script-ran"));
    if (r.signal == SIGKILL) {
      // tar went with the run: what it wrote stays, nothing more comes.
      pid_t tar = (pid_t)atol(read_file("tar-pid").c_str());
      ASSERT_GT(tar, 0) << "tar-pid: " << read_file("tar-pid");
      EXPECT_TRUE(eventually("the end of tar (pid " + std::to_string(tar) +
                                 ") after the run was killed",
                             [&] { return !alive(tar); }));
      continue;
    }
    // qemu-user says so when a signal that dumps core ends its guest.
    std::string err = res.err, note = "qemu: uncaught target signal";
    if (emulated() && err.find(note) != std::string::npos)
      err.erase(err.find(note));
    EXPECT_EQ(err, r.existing ? "" : "Interrupted: removed pkg.run.dir\n");
    EXPECT_FALSE(exists("pkg.run.dir"));
    EXPECT_EQ(shell("[ -z \"$(ls -A home)\" ]"), 0);
  }
}

TEST_F(EarlyExtraction, TarsMessagesOnATerminalStartALineOfTheirOwn) {
  build();
  // tar speaks once the percentage is on the screen.
  run_setup setup = with_tar("while [ ! -e '" + path("go") +
                             "' ]; do sleep 0.05; done\n"
                             "echo 'tar: boom' >&2\nsleep 1\n"
                             "exec /bin/tar \"$@\"\n");
  setup.terminal = true;
  running_program p = start_program(setup);
  std::string shown = read_terminal_until(p, [](const std::string &s) {
    size_t line = s.find("Uncompressing");
    return line != std::string::npos && s.find('%', line) != std::string::npos;
  });
  EXPECT_NE(shown.find('%'), std::string::npos)
      << "waited " << WAIT_SECONDS << " s: no percentage came: " << shown;
  write_file("go", "");
  run_result r = finish_program(p);
  r.out = shown + r.out;
  EXPECT_EQ(r.status, 0);
  // The percentage was there before the message, and taken back for it.
  EXPECT_NE(r.out.find("%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ntar: boom"), std::string::npos) << r.out;
  EXPECT_EQ(render_screen(r.out),
            VERIFIED + "Uncompressing in pkg.run.dir...\ntar: boom\n");
}

}  // namespace
