// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM are
// caught, so that a run can wait for its child and tidy up before it ends
// by the same signal.
#ifndef NORVANE_PROCESS_INTERRUPTS_H
#define NORVANE_PROCESS_INTERRUPTS_H

#include <signal.h>
#include <sys/types.h>

// Starts catching the signals, except those that were ignored when
// the program started. Blocking calls then fail with EINTR instead of
// being restarted.
void catch_interrupts(void);

// The first signal caught, or 0.
int pending_interrupt(void);

// While |fd| is not -1, a signal caught also closes it, so that a read of
// it that was about to begin fails instead of waiting: without this, a
// signal that came between a prompt and its read would leave the run
// waiting for an answer that no longer matters.
void close_on_interrupt(int fd);

// Blocks the signals, saving the previous mask in |saved|, so that a
// child can be started and registered before any of them is handled.
void block_interrupts(sigset_t *saved);

// Passes the signals that another process sent us on to |pid| (0: to no
// one) and restores the mask saved by block_interrupts (unless null). A
// terminal's signals reach the whole process group already and are not passed
// on.
void forward_interrupts_to(pid_t pid, const sigset_t *saved);

// In a forked child before it execs: gives the caught signals their
// default action back and restores the mask saved by block_interrupts.
void release_interrupts_in_child(const sigset_t *saved);

// Ends the process by the pending signal, as if it had never been caught.
[[noreturn]] void end_by_interrupt(void);

// Ends the process by |signal|, at its default action.
[[noreturn]] void end_by_signal(int signal);

#endif
