// SPDX-License-Identifier: MIT
// Starting children and waiting for them.
#ifndef NORVANE_PROCESS_CHILD_PROCESS_H
#define NORVANE_PROCESS_CHILD_PROCESS_H

#include <sys/types.h>

// What a child is started with.
struct child_start {
  const char *program;  // the program: a path, or a name looked up on PATH
  char *const *argv;
  char *const *envp;  // null: our own environment
  int input;          // its standard input, or -1 for ours
  int output;         // its standard output, or -1 for ours
  int errors;         // its standard error, or -1 for ours
  int dies_with_us;   // killed by the kernel when this process dies
  int pipe_default;   // SIGPIPE at its default action, even if we ignore it
};

// Starts a child as |start| says, with the signals we catch at their
// default action and our signal mask. Returns its pid, or -1 with errno set
// when it could not be started (the program not executed included); prints
// nothing.
pid_t start_child(const child_start *start);

// fork for this single-threaded program: the C library's own fork also
// takes every lock a threaded program holds, and brings the code for them
// into every installer. Returns as fork does.
pid_t fork_child(void);

// Starts "/bin/sh -c |command|" with |input| as its standard input and
// |errors| as its standard error, or our own where they are -1; it dies
// with us. Returns as start_child does.
pid_t spawn_shell(const char *command, int input, int errors);

enum { ERRORS_TOO = -2 };

// Starts |argv| with |input| as its standard input (-1: ours), its output
// on a pipe and its errors on |errors| (-1: ours; ERRORS_TOO: the same
// pipe); it dies with us. Returns our end, or -1 with errno set.
int start_reading(const char *const *argv, pid_t *pid, int input, int errors);

// The first line that |argv| writes (its errors included), without the
// newline, in |line|, and the program waited for. Returns 0, or -1 when it
// could not be started.
int first_line_of(const char *const *argv, char *line, size_t size);

// Whether the first line that |argv| (a program's "--version") writes, kept
// in |line| as first_line_of keeps it, starts with |name| and a version of
// at least |major|.|minor|.
int has_version(const char *const *argv, const char *name, long major,
                long minor, char *line, size_t size);

// Whether the host's tar is GNU tar |major|.|minor| or later, from the
// first line of "tar --version" (its errors included), which is kept in
// |line|: empty when no tar could be started.
int host_tar_is_gnu(long major, long minor, char *line, size_t size);

// Whether the xz found on PATH is 5.4 or later: one that decompresses on
// every core, and has its multi-threaded format on one thread too.
int host_xz_has_threads(void);

enum { TICK_MILLISECONDS = 200 };

// Called a few times a second while a watched child runs.
struct child_watch {
  void (*tick)(void *context);
  void *context;
};

// Waits for |pid| and stores its wait status in |*status|. |watch| may be
// null. Returns 0, or -1 after printing why.
int wait_for_child(pid_t pid, int *status, const child_watch *watch);

// Kills our child |pid| (none when it is not above 0) and waits for it,
// saying nothing.
void stop_child(pid_t pid);

// Returns 0 when wait status |status| is a success; otherwise says after
// |prefix| how |name| ended ("NAME exited with status N", "NAME was
// killed by signal N") and returns -1.
int report_child_end(const char *prefix, const char *name, int status);

// Makes this process the one that inherits the orphans of its
// descendants, so that stop_descendants can reach them.
void adopt_orphans(void);

// Our children, found among all processes by their parent (as where the
// kernel keeps no list of a process's children). Returns how many were
// stored in |pids|, or -1 when /proc cannot be read.
ssize_t find_children(pid_t *pids, size_t room);

// Sends |signal| to every child left (orphans adopted included, and theirs
// in turn as they are orphaned) and waits until none is left; SIGKILL for
// those still running after |grace_seconds|.
void stop_descendants(int signal, int grace_seconds);

#endif
