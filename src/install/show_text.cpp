// SPDX-License-Identifier: MIT
// The pager reads the text from a file of its own in memory: it may stop
// reading at any point, or read it twice, and nobody needs to feed it.
#include "install/show_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "process/child_process.h"

enum { PAGER_WORDS = 16 };

// Starts the pager on |input| and waits for it. Returns 0, or -1 when
// none could be started.
static int run_pager(int input) {
  const char *pager = getenv("PAGER");
  char *words = strdup(pager != NULL ? pager : "");
  char *argv[PAGER_WORDS + 1];
  size_t count = 0;
  int status;

  if (words == NULL) return -1;
  // Words split at blanks, as in "less -R"; nothing a shell would do.
  for (char *at = words;
       count < PAGER_WORDS && *(at += strspn(at, " \t")) != '\0';) {
    argv[count++] = at;
    at += strcspn(at, " \t");
    if (*at != '\0') *at++ = '\0';
  }
  if (count == 0) argv[count++] = (char *)"more";
  argv[count] = NULL;
  child_start start = {argv[0], argv, NULL, input, -1, -1, 1, 1};
  pid_t pid = start_child(&start);
  free(words);
  if (pid < 0) return -1;
  wait_for_child(pid, &status, NULL);
  return 0;
}

void show_text(const char *text, size_t length) {
  int paged = -1;

  fflush(stdout);
  if (isatty(STDOUT_FILENO)) {
    int fd = memfd_create("norvane-text", MFD_CLOEXEC);
    if (fd >= 0 && pwrite(fd, text, length, 0) == (ssize_t)length)
      paged = run_pager(fd);
    if (fd >= 0) close(fd);
  }
  if (paged != 0) fwrite(text, 1, length, stdout);
  // Not fputs("\n"), which the compiler makes a call to fputc, a function
  // the stub would carry for this alone.
  fputs(length > 0 && text[length - 1] != '\n' ? "\n" : "", stdout);
  fflush(stdout);
}
