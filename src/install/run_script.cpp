// The embedded script runs through /bin/sh by path, with its arguments
// handed over as an argument vector: nothing is parsed by a shell.
#include "install/run_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "process/interrupts.h"

// In the child, so that tar and our own environment stay as they
// were.
static int set_place(const script_place *place) {
  if (place->start_dir != NULL &&
      setenv("NORVANE_START_DIR", place->start_dir, 1) != 0)
    return -1;
  if (place->installer != NULL &&
      setenv("NORVANE_INSTALLER", place->installer, 1) != 0)
    return -1;
  return 0;
}

pid_t run_embedded_script(char *const *script_args, const script_place *place) {
  size_t count = 0;
  sigset_t saved;
  pid_t pid;

  while (script_args != NULL && script_args[count] != NULL) count++;
  char **vector = (char **)malloc((count + 3) * sizeof *vector);
  if (vector == NULL) {
    perror("Script argv allocation");
    return -1;
  }
  vector[0] = (char *)"sh";
  vector[1] = (char *)"./install.sh";
  for (size_t i = 0; i < count; i++) vector[i + 2] = script_args[i];
  vector[count + 2] = NULL;

  // Unflushed output would otherwise be written twice, once by the child.
  fflush(stdout);
  fflush(stderr);
  block_interrupts(&saved);
  pid = fork();
  if (pid < 0) {
    perror("Cannot fork");
  } else if (pid == 0) {
    release_interrupts_in_child(&saved);
    if (set_place(place) == 0) execv("/bin/sh", vector);
    perror("Cannot exec install.sh");
    exit(-1);
  }
  forward_interrupts_to(pid > 0 ? pid : 0, &saved);
  free(vector);
  return pid;
}
