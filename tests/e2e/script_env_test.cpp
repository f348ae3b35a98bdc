// SPDX-License-Identifier: MIT
// The script learns where the user started the installer and which file
// the installer is; nothing else sees it.
#include <stdlib.h>

#include "harness.h"

namespace {

// Each test starts with a bin/pkg.run whose script writes the two NORVANE_ variables, one per
// line, to the file seen. The script names that file by its path in the test directory, so the
// result is found there wherever a run starts or unpacks. The tests then vary the start or the
// PATH and compare what was written.
class ScriptEnv : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    // With a null buffer realpath allocates its result, hence the free once the string has copied
    // it.
    char *real = realpath(dir.c_str(), nullptr);
    physical = real;
    free(real);
    copy_stub("stub");
    std::string tar = make_package(
        "pkg",
        "printf '%s\\n' \"$NORVANE_START_DIR\" \"$NORVANE_INSTALLER\" > '" +
            path("seen") + "'\n");
    ASSERT_EQ(shell("mkdir -p sub bin other && cd bin && ../stub --create "
                    "pkg.run ../" +
                    tar + " && cd .. && ln -s bin/pkg.run link.run"),
              0);
    check_round_trip("bin/pkg.run", tar);
  }
  std::string physical;  // the test directory, links resolved
};

TEST_F(ScriptEnv, ScriptSeesWhereItWasStartedAndWhichInstallerRan) {
  struct row {
    const char *name;
    const char *cwd;
    const char *argv0;
    std::vector<std::string> args;
  } rows[] = {
      {"in its own directory", "bin", "./pkg.run", {}},
      {"from a subdirectory", "bin/sub", "../pkg.run", {}},
      {"found on PATH", "sub", "pkg.run", {}},
      {"through a symbolic link", ".", "./link.run", {}},
      {"with --target elsewhere",
       "sub",
       "../bin/pkg.run",
       {"--target", "../other/t"}},
  };
  shell("mkdir -p bin/sub");
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    shell("rm -f seen");
    run_setup setup = setup_for("bin/pkg.run", r.args);
    setup.argv[0] = r.argv0;
    setup.cwd = path(r.cwd);
    setup.env = {"PATH=" + path("bin") + ":/usr/bin:/bin"};
    run_result res = run_program(setup);
    EXPECT_EQ(res.status, 0) << res.err;
    // For cwd bin/sub this is physical + "/bin/sub"; for "." nothing is added. The second line
    // stays bin/pkg.run even for link.run, so the link has to be resolved.
    std::string start =
        physical + (r.cwd[0] == '.' ? "" : "/" + std::string(r.cwd));
    EXPECT_EQ(read_file("seen"), start + "\n" + physical + "/bin/pkg.run\n");
  }
}

TEST_F(ScriptEnv, TarDoesNotSeeIt) {
  // The redirection creates leaked even when grep matches nothing, so an empty file shows both
  // that the fake ran and that it saw no variable. It hands over to /bin/tar by full path, as a
  // plain tar would find the fake again.
  write_fake_tar("fake", "env | grep NORVANE_ >> '" + path("leaked") +
                             "'\nexec /bin/tar \"$@\"\n");
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--tar", "tf"}}) {
    run_setup setup = setup_for("bin/pkg.run", args);
    setup.env = {"PATH=" + path("fake") + ":/usr/bin:/bin"};
    run_result r = run_program(setup);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(exists("seen"));
  EXPECT_TRUE(exists("leaked"));  // the fakes ran
  EXPECT_EQ(read_file("leaked"), "");
}

}  // namespace
