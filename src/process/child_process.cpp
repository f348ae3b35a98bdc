// Children are started with posix_spawn: it shares our pages until the exec
// instead of copying them, and reports a failed start to the parent.
#include "process/child_process.h"

#include <errno.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/interrupts.h"

extern char **environ;

pid_t spawn_shell(const char *command, int input, int errors) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  const char *argv[] = {"sh", "-c", command, NULL};
  sigset_t saved;
  pid_t pid;
  int error;

  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, 2);
  // The child starts with the mask we had; we learn its pid before any
  // signal that must be passed on to it is handled.
  block_interrupts(&saved);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &saved);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, (char **)argv,
                      environ);
  forward_interrupts_to(error == 0 ? pid : 0, &saved);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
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
      perror("waitpid");
      forward_interrupts_to(0, NULL);
      return -1;
    }
  }
  forward_interrupts_to(0, NULL);
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) {
      perror("waitpid");
      return -1;
    }
  }
  return 0;
}
