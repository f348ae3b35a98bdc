// Starting a shell command line as a child and waiting for a child.
#ifndef NORVANE_PROCESS_CHILD_PROCESS_H
#define NORVANE_PROCESS_CHILD_PROCESS_H

#include <sys/types.h>

// Starts "/bin/sh -c |command|" with |input| as its standard input and
// |errors| as its standard error, or our own where they are -1. Returns the
// child's pid, or -1 with errno set; prints nothing.
pid_t spawn_shell(const char *command, int input, int errors);

enum { TICK_MILLISECONDS = 200 };

// Called a few times a second while a watched child runs.
struct child_watch {
  void (*tick)(void *context);
  void *context;
};

// Waits for |pid| and stores its wait status in |*status|. |watch| may be
// null. Returns 0, or -1 after printing why.
int wait_for_child(pid_t pid, int *status, const child_watch *watch);

#endif
