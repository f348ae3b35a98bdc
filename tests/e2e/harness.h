// SPDX-License-Identifier: MIT
// Running the built program as a user would: chosen argv[0], environment,
// working directory and standard input, with its output captured.
#ifndef NORVANE_TESTS_E2E_HARNESS_H
#define NORVANE_TESTS_E2E_HARNESS_H

#include <errno.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

struct run_result {
  int status;  // exit status, or -1 when killed by a signal
  int signal;  // the signal that ended it, or 0
  std::string out;
  std::string err;
};

struct run_setup {
  std::string program;            // path passed to execve
  std::vector<std::string> argv;  // argv[0] first; empty means no vector
  std::vector<std::string> env;   // NAME=value; PATH included when wanted
  std::string cwd;
  std::string input;
  bool as_user = false;           // run as uid/gid 65534 through setpriv
  std::vector<std::string> wrap;  // a command put in front, e.g. prlimit
  bool hold_input = false;        // keep standard input open until finished
  bool terminal = false;          // a pseudo-terminal on all three streams
  // copy_file_range fails with ENOSYS, as on kernels and file systems
  // that cannot copy inside the kernel.
  bool no_copy_range = false;
  // renameat2 fails with ENOSYS, as on old kernels (and EINVAL on file
  // systems that cannot refuse to replace).
  bool no_rename_noreplace = false;
};

// A program started by start_program, in a process group of its own.
struct running_program {
  pid_t pid;
  int input;     // write end of its standard input, or -1
  int terminal;  // pseudo-terminal master, or -1
  FILE *out, *err;
  pid_t feeder;  // writes an input larger than a pipe holds, or -1
};

// One command line and what the program must answer to it, for tables of
// cases run through a parameterised test.
struct cli_case {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

inline void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }

// The program under test: $NORVANE_BIN, else build/norvane.
std::string norvane_binary();

// The program under test is another architecture's, run by qemu-user
// ($NORVANE_EMULATED).
bool emulated();

// What the option parser of the program under test says of an unknown
// long option |name| and of an ambiguous prefix |name| (with glibc's list
// of |possibilities|): musl's words in the stubs, glibc's in the sanitizer
// build ($NORVANE_GLIBC_OPTIONS).
std::string unrecognized_option(const std::string &program,
                                const std::string &name);
std::string ambiguous_option(const std::string &program,
                             const std::string &name,
                             const std::string &possibilities);

// The system's text for |error| as the program under test words it: the
// few where musl's differ from glibc's, which the sanitizer build uses.
std::string error_text(int error);

// One row of architectures.txt: our name, Debian's, the GNU triple,
// qemu's name, uname -m, ELF machine and class, page size, size budget.
struct architecture {
  std::string name, debian, triple, qemu, uname;
};

// The build tree ($NORVANE_BUILD_DIR), the other architectures' stubs in
// it, and the architecture of the stub under test ($NORVANE_ARCH).
std::string build_dir();
std::string stubs_dir();
std::string own_arch();

// Every architecture norvane builds stubs for, from the source tree's
// architectures.txt ($NORVANE_SOURCE_DIR).
std::vector<architecture> architectures();

// Runs |setup| and waits for it. Any sanitizer report fails the test. With
// a terminal, |out| holds everything written to it, as the terminal got it.
run_result run_program(const run_setup &setup);
running_program start_program(const run_setup &setup);
run_result finish_program(running_program &program);
// What a program started without a terminal has written to its standard
// output so far.
std::string output_so_far(const running_program &program);

// Reads the terminal of |program| (started with one) until what came holds
// |test| or the wait runs out (WAIT_SECONDS); returns what came, which
// finish_program then leaves out of its |out|.
std::string read_terminal_until(
    running_program &program,
    const std::function<bool(const std::string &)> &test);

// What a terminal shows after |raw|: backspaces and carriage returns
// applied, lines ended by "\n".
std::string render_screen(const std::string &raw);

inline bool ends_with(const std::string &s, const std::string &end) {
  return s.size() >= end.size() &&
         s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Waits for |test| to hold, for as long as the busiest machine could need
// (WAIT_SECONDS); returns whether it did.
enum { WAIT_SECONDS = 120 };
bool eventually(const std::function<bool()> &test);
// The same for ASSERT_TRUE and EXPECT_TRUE: when the wait runs out, the
// failure names |what| did not happen.
::testing::AssertionResult eventually(const std::string &what,
                                      const std::function<bool()> &test);

// How many rounds a loop whose outcome no architecture changes (a race
// loop, random or deep trees) runs: |native| natively, a few under
// emulation, where each round costs many times more, and a few with the
// sanitized program ($NORVANE_SANITIZED), which make test runs after the
// plain one has run them all. Prints the count.
int rounds(int native);

// Whether |pid| is still a process that has not ended (a zombie has).
bool alive(pid_t pid);

// A working directory of its own for each test, removed afterwards unless
// KEEP_E2E_DIRS=1 and the test failed. Ordinary-user cases get a directory
// that uid 65534 owns.
class E2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string &name) const { return dir + "/" + name; }
  void write_file(const std::string &name, const std::string &data,
                  int mode = 0644);
  std::string read_file(const std::string &name) const;
  bool exists(const std::string &name) const;
  // Copies the program under test into the directory as |name|.
  std::string copy_stub(const std::string &name = "stub");
  // Writes a package directory |name| holding install.sh (|script|) and the
  // given extra files, then tars it as name.tar. Returns the tar's name.
  std::string make_package(
      const std::string &name, const std::string &script,
      const std::vector<std::pair<std::string, std::string>> &files = {});
  // Builds installer |installer| from |tar_name| with the stub and checks
  // its round trip. Fails the test when the builder does.
  void build_installer(const std::string &installer,
                       const std::string &tar_name,
                       const std::vector<std::string> &options = {});
  // Runs a build (a command line holding "--create OUT SOURCE") and, when
  // it succeeds, checks the round trip of OUT against SOURCE (the setup's
  // input for "-").
  run_result run_build(const run_setup &setup);
  // The same with the stub in the test directory and |input|.
  run_result run_builder(const std::vector<std::string> &args,
                   const std::string &input = "");
  // Checks that installer |installer| carries exactly |source| (a
  // directory, a tar file or any other file: the bytes it was built
  // from), and that what it unpacks with --noexec is what the source
  // holds. Paths are relative to the test directory or absolute.
  void check_round_trip(const std::string &installer,
                        const std::string &source);
  // Mounts a tmpfs of |size| bytes (as mount takes it: 2m) of its own at
  // |name|, a file system other than the test directory's; skips the test
  // where that cannot be done.
  void mount_other_file_system(const std::string &name,
                               const std::string &size = "256m");
  // Runs ./|program| in the test directory with |args|.
  run_result run(const std::string &program,
                 const std::vector<std::string> &args = {},
                 const std::string &input = "");
  run_result run_as_user(const std::string &program,
                         const std::vector<std::string> &args = {},
                         const std::string &input = "");
  run_setup setup_for(const std::string &program,
                      const std::vector<std::string> &args);
  // Writes |directory|/tar: one that answers --version as the host's GNU
  // tar does, which the installer asks, and runs the shell script |body|
  // for everything else.
  void write_fake_tar(const std::string &directory, const std::string &body);
  // Runs a shell command line in the test directory; returns its status.
  int shell(const std::string &command);
  void chown_to_user(const std::string &name);

  std::string dir;
  std::vector<std::string> mounts;
};

#endif
