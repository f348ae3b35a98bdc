// SPDX-License-Identifier: MIT
// Every child starts the same way: forked, the signals we catch back at
// their default action, its descriptors in place, then executed. A failed
// exec comes back through a close-on-exec pipe, so that the parent learns
// of it as of any other failed start. A child that must not outlive us has
// the kernel kill it when we die, and checks that we have not died already
// while it was being set up.
#include "process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "process/interrupts.h"
#include "process/kernel_dirent.h"
#include "process/path_search.h"
#include "text/decimal.h"
#include "text/report.h"

extern char **environ;

// dup2 onto itself would leave the descriptor close-on-exec.
static int put_descriptor(int fd, int target) {
  if (fd < 0) return 0;
  if (fd == target) return fcntl(fd, F_SETFD, 0);
  return dup2(fd, target) < 0 ? -1 : 0;
}

// Finds |name| along PATH as a shell would: the first regular file there
// that may be executed, in |buffer| (PATH_BUFFER_SIZE bytes); a name with a
// slash is taken as it stands. Returns the path, or null with errno set.
static const char *find_program(const char *name, char *buffer) {
  const char *path = getenv("PATH");
  int fits;

  if (strchr(name, '/') != NULL) return name;
  if (path == NULL) path = "/usr/local/bin:/bin:/usr/bin";
  for (const char *entry = path; entry != NULL;) {
    entry = path_candidate(entry, name, buffer, &fits);
    if (fits && may_execute(buffer)) return buffer;
  }
  errno = ENOENT;
  return NULL;
}

[[noreturn]] static void become_child(const child_start *start,
                                      const char *program, pid_t parent,
                                      const sigset_t *saved, int report) {
  release_interrupts_in_child(saved);
  if (start->pipe_default) signal(SIGPIPE, SIG_DFL);
  if ((!start->dies_with_us ||
       (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent)) &&
      put_descriptor(start->input, 0) == 0 &&
      put_descriptor(start->output, 1) == 0 &&
      put_descriptor(start->errors, 2) == 0)
    execve(program, start->argv, start->envp != NULL ? start->envp : environ);
  int error = errno;
  // Nothing more can be done if the parent does not hear of it.
  ssize_t told = write(report, &error, sizeof error);
  _exit(told < 0 ? 126 : 127);
}

pid_t fork_child(void) { return _Fork(); }

pid_t start_child(const child_start *start) {
  pid_t parent = getpid(), pid;
  sigset_t saved;
  int report[2], error = 0;
  char buffer[PATH_BUFFER_SIZE];
  ssize_t n;

  const char *program = find_program(start->program, buffer);
  if (program == NULL) return -1;
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  // The child starts with the mask we had; we learn its pid before any
  // signal that must be passed on to it is handled.
  block_interrupts(&saved);
  pid = fork_child();
  if (pid == 0) {
    close(report[0]);
    become_child(start, program, parent, &saved, report[1]);
  }
  if (pid < 0) error = errno;
  forward_interrupts_to(pid > 0 ? pid : 0, &saved);
  close(report[1]);
  if (pid > 0) {
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == (ssize_t)sizeof error) {
      forward_interrupts_to(0, NULL);
      while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
      }
    } else {
      error = 0;
    }
  }
  close(report[0]);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

pid_t spawn_shell(const char *command, int input, int errors) {
  const char *argv[] = {"sh", "-c", command, NULL};
  child_start start = {"/bin/sh", (char *const *)argv, NULL, input, -1, errors,
                       1, 0};
  return start_child(&start);
}

// A pidfd turns readable when the child ends, so the ticks need no timer
// and the end is seen at once. Without one the wait is a plain one.
static void wait_watching(pid_t pid, const child_watch *watch) {
  int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  if (pidfd < 0) return;
  struct pollfd ready = {pidfd, POLLIN, 0};
  while (poll(&ready, 1, TICK_MILLISECONDS) <= 0 || !(ready.revents & POLLIN))
    watch->tick(watch->context);
  close(pidfd);
}

int wait_for_child(pid_t pid, int *status, const child_watch *watch) {
  siginfo_t ended;

  if (watch != NULL) wait_watching(pid, watch);
  // The child is only reaped once nothing can be passed on to its pid any
  // more, which another process may get as soon as it is reaped. An
  // interrupt does not end the wait: the child is let end first.
  while (waitid(P_PID, pid, &ended, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      report_errno("waitid");
      forward_interrupts_to(0, NULL);
      return -1;
    }
  }
  forward_interrupts_to(0, NULL);
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) {
      report_errno("waitpid");
      return -1;
    }
  }
  return 0;
}

void stop_child(pid_t pid) {
  int status;

  // kill would take 0 and -1 for groups of processes.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  wait_for_child(pid, &status, NULL);
}

int report_child_end(const char *prefix, const char *name, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  if (WIFSIGNALED(status))
    report("%s%s was killed by signal %d", prefix, name, WTERMSIG(status));
  else
    report("%s%s exited with status %d", prefix, name, WEXITSTATUS(status));
  return -1;
}

int start_reading(const char *const *argv, pid_t *pid, int input, int errors) {
  int ends[2];

  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  if (errors == ERRORS_TOO) errors = ends[1];
  child_start start = {
      argv[0], (char *const *)argv, NULL, input, ends[1], errors, 1, 1};
  *pid = start_child(&start);
  int error = errno;
  close(ends[1]);
  if (*pid < 0) {
    close(ends[0]);
    errno = error;
    return -1;
  }
  return ends[0];
}

int first_line_of(const char *const *argv, char *line, size_t size) {
  size_t length = 0;
  ssize_t n;
  pid_t pid;
  int status;

  line[0] = '\0';
  int fd = start_reading(argv, &pid, -1, ERRORS_TOO);
  if (fd < 0) return -1;
  while (length < size - 1 &&
         (n = read(fd, line + length, size - 1 - length)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    length += n;
  }
  close(fd);
  wait_for_child(pid, &status, NULL);
  line[length] = '\0';
  line[strcspn(line, "\n")] = '\0';
  return 0;
}

int has_version(const char *const *argv, const char *name, long major,
                long minor, char *line, size_t size) {
  size_t length = strlen(name);
  if (first_line_of(argv, line, size) != 0 || strncmp(line, name, length) != 0)
    return 0;
  const char *at = line + length;
  // Six digits at most: a longer number is larger than any asked for, and
  // its seventh digit is not a dot.
  long found_major = (long)read_decimal(&at, NULL, 999999), found_minor = 0;
  if (*at == '.') {
    at++;
    found_minor = (long)read_decimal(&at, NULL, 999999);
  }
  return found_major > major || (found_major == major && found_minor >= minor);
}

int host_tar_is_gnu(long major, long minor, char *line, size_t size) {
  static const char *const ARGV[] = {"tar", "--version", NULL};
  return has_version(ARGV, "tar (GNU tar) ", major, minor, line, size);
}

int host_xz_has_threads(void) {
  static const char *const ARGV[] = {"xz", "--version", NULL};
  char line[256];
  return has_version(ARGV, "xz (XZ Utils) ", 5, 4, line, sizeof line);
}

void adopt_orphans(void) { prctl(PR_SET_CHILD_SUBREAPER, 1); }

enum { CHILDREN_MAX = 256 };

// Adds the decimal numbers in |text| to |pids|, as far as there is room.
static size_t add_numbers(const char *text, size_t length, pid_t *pids,
                          size_t count, size_t room) {
  // The kernel's pids stay far below INT_MAX, which only keeps a number
  // that is none from wrapping.
  for (const char *at = text, *end = text + length; at < end && count < room;) {
    int64_t pid = read_decimal(&at, end, INT_MAX);
    if (pid >= 0)
      pids[count++] = (pid_t)pid;
    else
      at++;
  }
  return count;
}

// Whether process |pid| (in decimal) is our child, from the parent field of
// its stat: "PID (NAME) STATE PPID ...", where the name may hold anything.
static int is_our_child(const char *pid) {
  char name[300], text[512];
  pid_t parent = 0;

  snprintf(name, sizeof name, "/proc/%s/stat", pid);
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char *end = strrchr(text, ')');
  return end != NULL && end[1] == ' ' && end[2] != '\0' && end[3] == ' ' &&
         add_numbers(end + 4, strcspn(end + 4, " "), &parent, 0, 1) == 1 &&
         parent == getpid();
}

ssize_t find_children(pid_t *pids, size_t room) {
  char block[8192];
  size_t count = 0;
  long length;

  int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (count < room &&
         (length = syscall(SYS_getdents64, fd, block, sizeof block)) > 0) {
    for (long at = 0; at < length && count < room;) {
      unsigned short record;
      const char *name = block + at + DIRENT_NAME;
      memcpy(&record, block + at + DIRENT_RECLEN, sizeof record);
      at += record;
      if (name[0] >= '1' && name[0] <= '9' && is_our_child(name))
        count = add_numbers(name, strlen(name), pids, count, room);
    }
  }
  close(fd);
  return (ssize_t)count;
}

// Our children, as the kernel lists them. Returns how many were stored, or
// -1 when they cannot be found.
static ssize_t list_children(pid_t *pids, size_t room) {
  char name[64], text[4096];
  size_t length = 0;
  ssize_t n;

  snprintf(name, sizeof name, "/proc/%d/task/%d/children", (int)getpid(),
           (int)getpid());
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return find_children(pids, room);
  // The whole list first: a number cut by the end of one read would
  // otherwise count as two. CHILDREN_MAX of them fit in |text|.
  while (length < sizeof text && (n = read(fd, text + length,
                                           sizeof text - length)) > 0)
    length += (size_t)n;
  close(fd);
  // What did not fit ends with a number that may be cut short.
  if (length == sizeof text)
    while (length > 0 && text[length - 1] != ' ') length--;
  return (ssize_t)add_numbers(text, length, pids, 0, room);
}

static int contains(const pid_t *pids, size_t count, pid_t pid) {
  for (size_t i = 0; i < count; i++)
    if (pids[i] == pid) return 1;
  return 0;
}

// A child is ours to signal until we reap it, so its pid cannot have gone
// to another process in between.
void stop_descendants(int signal, int grace_seconds) {
  pid_t signalled[CHILDREN_MAX], children[CHILDREN_MAX];
  size_t signalled_count = 0;
  struct timespec start, now;
  const struct timespec pause = {0, 10 * 1000 * 1000};

  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
    ssize_t count = list_children(children, CHILDREN_MAX);
    if (count < 0) {
      report(
          "Cannot find what install.sh left running: /proc cannot be "
          "read");
      return;
    }
    if (count == 0) return;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int late = now.tv_sec - start.tv_sec >= grace_seconds;
    int stoppable = 0;
    for (ssize_t i = 0; i < count; i++) {
      if (late) {
        stoppable |= kill(children[i], SIGKILL) == 0;
      } else if (!contains(signalled, signalled_count, children[i])) {
        kill(children[i], signal);
        if (signalled_count < CHILDREN_MAX)
          signalled[signalled_count++] = children[i];
      }
    }
    // What not even SIGKILL may reach (a set-user-ID program) can only be
    // waited for.
    if (late && !stoppable)
      waitpid(-1, NULL, 0);
    else
      nanosleep(&pause, NULL);
  }
}
