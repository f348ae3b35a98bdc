// SPDX-License-Identifier: MIT
// The end-to-end harness: fork, redirect, exec, collect.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Largest input that start_program writes in one go before the program exists. 1 << 16 is 65536
// bytes, the default capacity of a Linux pipe, so such a write cannot block for want of a reader.
enum { PIPE_HOLDS = 1 << 16 };

static const char *const SANITIZER_VARIABLES[] = {
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Made absolute against the harness's own working directory, because the programs and shell lines
// that use the path run inside the test's directory. An empty variable counts as unset.
std::string norvane_binary() {
  const char *bin = getenv("NORVANE_BIN");
  if (bin != NULL && *bin != '\0') return fs::absolute(bin).string();
  return fs::absolute("build/norvane").string();
}

std::string build_dir() {
  const char *build = getenv("NORVANE_BUILD_DIR");
  return build != NULL ? build : "build";
}

std::string stubs_dir() { return build_dir() + "/stubs"; }

std::string own_arch() {
  const char *arch = getenv("NORVANE_ARCH");
  return arch != NULL ? arch : "x86_64";
}

// Reads five blank-separated fields a line, skipping empty lines and those that start with '#'. A
// table that cannot be opened yields an empty vector, so a loop over the result then does nothing.
std::vector<architecture> architectures() {
  const char *source = getenv("NORVANE_SOURCE_DIR");
  std::ifstream table(std::string(source != NULL ? source : ".") +
                      "/architectures.txt");
  std::vector<architecture> all;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    architecture a;
    fields >> a.name >> a.debian >> a.triple >> a.qemu >> a.uname;
    all.push_back(a);
  }
  return all;
}

static bool glibc_options() {
  const char *value = getenv("NORVANE_GLIBC_OPTIONS");
  return value != NULL && *value != '\0';
}

// The wording follows NORVANE_GLIBC_OPTIONS. For program "p" and name "foo" it is "p: unrecognized
// option '--foo'" when that is set and "p: unrecognized option: foo" when not.
std::string unrecognized_option(const std::string &program,
                                const std::string &name) {
  if (glibc_options())
    return program + ": unrecognized option '--" + name + "'\n";
  return program + ": unrecognized option: " + name + "\n";
}

// Without the glibc wording the possibilities are dropped: that message names the option alone.
std::string ambiguous_option(const std::string &program,
                             const std::string &name,
                             const std::string &possibilities) {
  if (glibc_options())
    return program + ": option '--" + name + "' is ambiguous; possibilities: " +
           possibilities + "\n";
  return program + ": option is ambiguous: " + name + "\n";
}

// Two texts differ from strerror's when the glibc wording is off; for other codes the harness's
// own C library supplies the text.
std::string error_text(int error) {
  if (!glibc_options() && error == ENAMETOOLONG) return "Filename too long";
  if (!glibc_options() && error == ELOOP) return "Symbolic link loop";
  return strerror(error);
}

bool emulated() {
  const char *value = getenv("NORVANE_EMULATED");
  return value != NULL && *value != '\0';
}

// pread leaves the offset alone, which a running child shares with us.
static std::string read_fd(int fd) {
  std::string data;
  char buffer[4096];
  ssize_t n;
  // The bytes gathered so far are also the next offset, so each call returns the file from its
  // start, however often it was read before.
  while ((n = pread(fd, buffer, sizeof buffer, data.size())) > 0)
    data.append(buffer, n);
  return data;
}

// For a program on a terminal this stays empty, since its output goes to the terminal and not to
// the file.
std::string output_so_far(const running_program &program) {
  return read_fd(fileno(program.out));
}

// The pointers borrow the strings' own storage: |strings| must outlive the result and must not
// change while it is in use. The closing null is what execve needs.
static std::vector<char *> c_vector(std::vector<std::string> &strings) {
  std::vector<char *> v;
  for (std::string &s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

// A seccomp filter that answers the system call |call| with ENOSYS and
// lets every other call through; the children inherit it.
static int refuse_call(unsigned call) {
  // The filter loads the call's number and compares it: on a match it jumps 0 and reaches the
  // ENOSYS return, otherwise it jumps 1 and lands on the allowing one.
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]),
                               code};
  // The kernel demands this of a process without privileges before it accepts a filter. It
  // survives execve, so set-user-ID bits have no effect in the program started.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// Returns while the program still runs. The result owns the two files, the terminal and any feeder
// process, so each one goes to finish_program exactly once.
running_program start_program(const run_setup &setup) {
  std::vector<std::string> argv = setup.wrap;
  std::string program = setup.program;
  if (setup.as_user) {
    std::vector<std::string> user = {"/usr/bin/setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups", "--"};
    argv.insert(argv.end(), user.begin(), user.end());
  }
  if (!argv.empty()) {
    // The wrapper becomes the program and ours its argument. With wrap {prlimit, --fsize=100000}
    // and argv {./pkg.run, --keep} the line is: prlimit --fsize=100000 DIR/pkg.run --keep. Our
    // argv[0] is dropped, as the wrapper sets that itself; an empty argv has none to drop.
    program = argv[0];
    argv.push_back(setup.program);
    argv.insert(argv.end(), setup.argv.begin() + (setup.argv.empty() ? 0 : 1),
                setup.argv.end());
  } else {
    argv = setup.argv;
  }
  std::vector<std::string> env = setup.env;
  // The child gets setup.env and nothing of ours, so the sanitizers' settings must be carried over
  // by hand.
  for (const char *name : SANITIZER_VARIABLES) {
    const char *value = getenv(name);
    if (value != NULL) env.push_back(std::string(name) + "=" + value);
  }
  // Taken only now that both vectors are complete: a later push_back could move the strings.
  std::vector<char *> c_argv = c_vector(argv);
  std::vector<char *> c_env = c_vector(env);

  // -1 marks a terminal, input or feeder that is not in use; finish_program tests for it. Output
  // goes to files, which never fill up as a pipe would, so nobody has to drain them while the
  // program runs.
  running_program p = {-1, -1, -1, tmpfile(), tmpfile(), -1};
  int in[2];
  int slave = -1;
  if (p.out == NULL || p.err == NULL || pipe(in) != 0) abort();
  if (setup.terminal && openpty(&p.terminal, &slave, NULL, NULL, NULL) != 0)
    abort();
  // Small inputs fit the pipe, so it is filled before the child starts;
  // a larger one is written by a process of its own.
  if (setup.input.size() <= PIPE_HOLDS) {
    if (write(in[1], setup.input.data(), setup.input.size()) !=
        (ssize_t)setup.input.size())
      abort();
  } else if ((p.feeder = fork()) == 0) {
    // With its own read end open, the feeder would never learn that the last real reader has gone.
    close(in[0]);
    const char *at = setup.input.data();
    size_t left = setup.input.size();
    ssize_t n;
    while (left > 0 && (n = write(in[1], at, left)) > 0) {
      at += n;
      left -= n;
    }
    // _exit, so that the copy of our stdio buffers is not flushed a second time.
    _exit(0);
  }
  // Closed before the program is forked, so that it inherits no write end and sees the end of its
  // input once the data is read.
  if (setup.hold_input)
    p.input = in[1];
  else
    close(in[1]);

  fflush(stdout);
  fflush(stderr);
  p.pid = fork();
  if (p.pid == 0) {
    setpgid(0, 0);
    if (setup.terminal) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
    } else {
      dup2(in[0], 0);
      dup2(fileno(p.out), 1);
      dup2(fileno(p.err), 2);
    }
    // Failures before the program starts show up as its exit status: 126 for the directory, 125
    // for a filter, 127 for execve.
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    if (setup.no_copy_range && refuse_call(__NR_copy_file_range) != 0)
      _exit(125);
    if (setup.no_rename_noreplace && refuse_call(__NR_renameat2) != 0)
      _exit(125);
    // An empty vector is passed as such; the kernel may supply "".
    execve(program.c_str(), c_argv.data(), c_env.data());
    _exit(127);
  }
  close(in[0]);
  // While we held this end, the read loop in finish_program would never see the terminal closed.
  if (slave >= 0) close(slave);
  return p;
}

// Waits for the program, collects what it wrote and frees what start_program opened. Call it once
// for each program, as the files are closed afterwards.
run_result finish_program(running_program &p) {
  std::string screen;
  if (p.terminal >= 0) {
    // Read until every holder of the terminal has closed it.
    char buffer[4096];
    ssize_t n;
    // Read before waiting: a program whose terminal is full would block and never exit. On Linux
    // the read fails with EIO once the last holder is gone, which ends the loop.
    while ((n = read(p.terminal, buffer, sizeof buffer)) > 0 ||
           (n < 0 && errno == EINTR))
      if (n > 0) screen.append(buffer, n);
    close(p.terminal);
  }
  int status = 0;
  while (waitpid(p.pid, &status, 0) < 0) {
  }
  // The test matters: kill with -1 would signal every process we are allowed to reach.
  if (p.feeder > 0) {
    kill(p.feeder, SIGKILL);  // a program that stopped reading
    waitpid(p.feeder, NULL, 0);
  }
  // A held input stays open until the program has ended, so the program cannot count on an end of
  // file to finish.
  if (p.input >= 0) close(p.input);
  run_result result;
  // Just one of the two tells the story: status is -1 after a death by signal, and signal is 0
  // after an exit.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = p.terminal >= 0 ? screen : read_fd(fileno(p.out));
  result.err = read_fd(fileno(p.err));
  fclose(p.out);
  fclose(p.err);
  // Every program run through here is checked for sanitizer reports, whatever its test looks at.
  EXPECT_EQ(result.out.find("Sanitizer"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;
  return result;
}

run_result run_program(const run_setup &setup) {
  running_program p = start_program(setup);
  return finish_program(p);
}

// Gives up after WAIT_SECONDS * 10 polls of at most 100 ms, or when the terminal closes, and
// returns what came even if |test| never held, so the caller has to check. What is returned has
// been consumed: finish_program yields only the rest.
std::string read_terminal_until(
    running_program &program,
    const std::function<bool(const std::string &)> &test) {
  std::string came;
  char buffer[4096];
  for (int i = 0; i < WAIT_SECONDS * 10 && !test(came); i++) {
    struct pollfd ready = {program.terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    ssize_t n = read(program.terminal, buffer, sizeof buffer);
    if (n > 0) came.append(buffer, n);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  return came;
}

// Plays the text as a terminal would: '\r' and '\b' only move the column, and later characters
// overwrite. "50%\r   \rok" leaves "ok" followed by a blank, which is trimmed.
std::string render_screen(const std::string &raw) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : raw) {
    std::string &line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) column--;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line.push_back(c);
      column++;
    }
  }
  std::string screen;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string line = lines[i];
    // A line of blanks finds npos, and npos + 1 is 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line;
    if (i + 1 < lines.size()) screen += "\n";
  }
  return screen;
}

bool eventually(const std::function<bool()> &test) {
  for (int i = 0; i < WAIT_SECONDS * 100; i++) {
    if (test()) return true;
    usleep(10000);
  }
  // One last look, since the loop ends on a sleep.
  return test();
}

::testing::AssertionResult eventually(const std::string &what,
                                      const std::function<bool()> &test) {
  if (eventually(test)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "waited " << WAIT_SECONDS << " s: " << what << " did not happen";
}

enum { FEW_ROUNDS = 3 };

int rounds(int native) {
  const char *sanitized = getenv("NORVANE_SANITIZED");
  bool few = emulated() || (sanitized != NULL && *sanitized != '\0');
  // Never raises the count: where few are wanted, 100 becomes 3 and 2 stays 2.
  int n = few && native > FEW_ROUNDS ? FEW_ROUNDS : native;
  if (n < native)
    printf("%d rounds of %d: the program runs %s\n", n, native,
           emulated() ? "under emulation" : "sanitized");
  else
    printf("%d rounds\n", n);
  return n;
}

bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The state letter follows the name in parentheses, which may itself hold blanks or parentheses,
  // hence the last ") ". A zombie counts as ended; a process that is gone has no file, and the
  // empty line gives false.
  size_t end = stat.rfind(") ");
  return end != std::string::npos && end + 2 < stat.size() &&
         stat[end + 2] != 'Z';
}

void E2E::SetUp() {
  // An array and not a pointer to a literal: mkdtemp writes the name it chose into it.
  char tmpl[] = "/tmp/norvane-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  // Reachable by the ordinary user of the setpriv cases.
  chmod(dir.c_str(), 0755);
}

void E2E::TearDown() {
  // Unmounted first, so that removing the tree does not meet a mount point; detaching works even
  // while something still uses it. This also happens when the directory is kept, so files on such
  // mounts are not.
  for (const std::string &mount : mounts) umount2(mount.c_str(), MNT_DETACH);
  const char *keep = getenv("KEEP_E2E_DIRS");
  if (HasFailure() && keep != NULL && strcmp(keep, "1") == 0) {
    printf("kept %s\n", dir.c_str());
    return;
  }
  std::error_code ignored;
  // Ordinary-user cases may leave directories without write permission.
  shell("chmod -R u+rwx . 2>/dev/null");
  fs::remove_all(dir, ignored);
}

void E2E::write_file(const std::string &name, const std::string &data,
                     int mode) {
  fs::create_directories(fs::path(path(name)).parent_path());
  // The temporary stream closes the file at the end of this statement. The chmod after it sets the
  // exact mode, whatever the umask or an older file had.
  std::ofstream(path(name), std::ios::binary) << data;
  chmod(path(name).c_str(), mode);
}

// A missing file reads as "", so a comparison with "" does not show that the file exists.
std::string E2E::read_file(const std::string &name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

bool E2E::exists(const std::string &name) const {
  struct stat st;
  // lstat, so a symbolic link counts even when its target is missing.
  return lstat(path(name).c_str(), &st) == 0;
}

std::string E2E::copy_stub(const std::string &name) {
  fs::copy_file(norvane_binary(), path(name),
                fs::copy_options::overwrite_existing);
  chmod(path(name).c_str(), 0755);
  return name;
}

std::string E2E::make_package(
    const std::string &name, const std::string &script,
    const std::vector<std::pair<std::string, std::string>> &files) {
  write_file(name + "/install.sh", script, 0755);
  for (const auto &file : files)
    write_file(name + "/" + file.first, file.second);
  std::string tar = name + ".tar";
  // EXPECT, because ASSERT cannot be used in a function that returns a value. Packing "." from
  // within the directory gives members named "./install.sh" and so on.
  EXPECT_EQ(shell("tar -cf " + tar + " -C " + name + " ."), 0);
  return tar;
}

// Keeps a stub the test has already placed. A failed ASSERT leaves only this function; the test
// itself goes on.
void E2E::build_installer(const std::string &installer,
                          const std::string &tar_name,
                          const std::vector<std::string> &options) {
  if (!exists("stub")) copy_stub();
  std::vector<std::string> args = {"--create", installer, tar_name};
  args.insert(args.end(), options.begin(), options.end());
  run_result r = run_build(setup_for("stub", args));
  ASSERT_EQ(r.status, 0) << r.err;
}

// The skip returns from this function alone, so a caller has to look for it before it relies on
// the mount.
void E2E::mount_other_file_system(const std::string &name,
                                  const std::string &size) {
  fs::create_directories(path(name));
  if (mount("norvane-e2e", path(name).c_str(), "tmpfs", 0,
            ("size=" + size).c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno)
                 << "): mounting one needs root";
  // Recorded only after a successful mount, for TearDown to undo.
  mounts.push_back(path(name));
  chmod(path(name).c_str(), 0755);
}

// The program is started by its whole path but sees "./name" as argv[0], with the test's directory
// as its working directory. Assigning setup.env afterwards replaces this PATH too.
run_setup E2E::setup_for(const std::string &program,
                         const std::vector<std::string> &args) {
  run_setup setup;
  setup.program = path(program);
  setup.argv = {"./" + program};
  setup.argv.insert(setup.argv.end(), args.begin(), args.end());
  setup.env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
  setup.cwd = dir;
  return setup;
}

run_result E2E::run(const std::string &program,
                    const std::vector<std::string> &args,
                    const std::string &input) {
  run_setup setup = setup_for(program, args);
  setup.input = input;
  return run_program(setup);
}

run_result E2E::run_as_user(const std::string &program,
                            const std::vector<std::string> &args,
                            const std::string &input) {
  run_setup setup = setup_for(program, args);
  setup.input = input;
  setup.as_user = true;
  return run_program(setup);
}

void E2E::write_fake_tar(const std::string &directory,
                         const std::string &body) {
  // A call with --version as its sole argument goes to the real tar, so |body| runs only for other
  // calls.
  write_file(directory + "/tar",
             "#!/bin/sh\n[ \"$*\" = --version ] && exec /bin/tar --version\n" +
                 body,
             0755);
}

// Runs in the test's directory, so relative names match those of write_file and exists. Gives the
// exit status, or -1 if the shell was killed or could not be started.
int E2E::shell(const std::string &command) {
  std::string line = "cd '" + dir + "' && " + command;
  int status = system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same ids that start_program hands to setpriv for as_user.
void E2E::chown_to_user(const std::string &name) {
  ASSERT_EQ(shell("chown -R 65534:65534 '" + name + "'"), 0);
}
