// SPDX-License-Identifier: MIT
// The signal handler only records and passes on: everything else happens
// in the main line once the blocking call it interrupted has returned.
#include "process/interrupts.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Every signal whose default action ends the process and that a user or a
// supervisor sends to stop a run.
static const int INTERRUPTS[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                 SIGUSR1, SIGUSR2, SIGALRM};

// A handler can reach nothing else.
static volatile sig_atomic_t caught_signal = 0;
static volatile sig_atomic_t child_pid = 0;
static volatile sig_atomic_t input_to_close = -1;

// The main line may be reading errno when the signal comes: kill must not
// leave its own there.
static void on_interrupt(int signal, siginfo_t *info, void *) {
  int saved_errno = errno;
  if (caught_signal == 0) caught_signal = signal;
  // si_code is positive only for signals the kernel sent, such as those of
  // a terminal, which went to the child's process group as well.
  if (info->si_code <= 0 && child_pid > 0) kill((pid_t)child_pid, signal);
  // A read that has not begun yet would wait for input all the same; on a
  // closed descriptor it fails at once.
  if (input_to_close >= 0) close(input_to_close);
  errno = saved_errno;
}

void catch_interrupts(void) {
  struct sigaction action, previous;

  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_interrupt;
  action.sa_flags = SA_SIGINFO;  // and no SA_RESTART: a wait must return
  sigemptyset(&action.sa_mask);
  for (int signal : INTERRUPTS) {
    sigaction(signal, NULL, &previous);
    if (previous.sa_handler != SIG_IGN) sigaction(signal, &action, NULL);
  }
}

int pending_interrupt(void) { return caught_signal; }

void close_on_interrupt(int fd) { input_to_close = fd; }

void block_interrupts(sigset_t *saved) {
  sigset_t set;

  sigemptyset(&set);
  for (int signal : INTERRUPTS) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, saved);
}

void forward_interrupts_to(pid_t pid, const sigset_t *saved) {
  child_pid = pid;
  if (saved != NULL) sigprocmask(SIG_SETMASK, saved, NULL);
}

void release_interrupts_in_child(const sigset_t *saved) {
  struct sigaction current;

  for (int signal : INTERRUPTS) {
    sigaction(signal, NULL, &current);
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_interrupt)
      ::signal(signal, SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, saved, NULL);
}

void end_by_interrupt(void) { end_by_signal(caught_signal); }

void end_by_signal(int signal) {
  sigset_t set;

  fflush(stdout);
  fflush(stderr);
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::signal(signal, SIG_DFL);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  raise(signal);
  _exit(128 + signal);
}
