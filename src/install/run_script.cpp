// SPDX-License-Identifier: MIT
// The embedded script runs through its shell by path, with its arguments
// handed over as an argument vector: nothing is parsed by a shell.
#include "install/run_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "process/child_process.h"
#include "text/report.h"

extern char **environ;

pid_t run_embedded_script(char *const *script_args, const script_place *place,
                          const char *shell) {
  static const char *const NAMES[2] = {"NORVANE_START_DIR=",
                                       "NORVANE_INSTALLER="};
  const char *values[2] = {place->start_dir, place->installer};
  size_t args = 0, vars = 0, text = 0, at = 0;
  pid_t pid;

  while (script_args != NULL && script_args[args] != NULL) args++;
  while (environ[vars] != NULL) vars++;
  for (int i = 0; i < 2; i++)
    if (values[i] != NULL) text += strlen(NAMES[i]) + strlen(values[i]) + 1;
  // One block: the script's argument vector, its environment (ours, the
  // strings shared, with the two places set for it alone), then the text
  // of the two settings.
  char **vector = (char **)malloc((args + vars + 6) * sizeof *vector + text);
  if (vector == NULL) {
    report_errno("Script argv allocation");
    return -1;
  }
  char **env = vector + args + 3;
  char *made = (char *)(env + vars + 3);
  for (size_t i = 0; i < vars; i++)
    if (strncmp(environ[i], NAMES[0], strlen(NAMES[0])) != 0 &&
        strncmp(environ[i], NAMES[1], strlen(NAMES[1])) != 0)
      env[at++] = environ[i];
  for (int i = 0; i < 2; i++) {
    if (values[i] == NULL) continue;
    env[at++] = made;
    made = stpcpy(stpcpy(made, NAMES[i]), values[i]) + 1;
  }
  env[at] = NULL;
  // The name a shell goes by decides how it behaves (bash as "sh" is a
  // POSIX shell): a shell of the package's own is named by its path, as
  // a "#!" line would name it.
  vector[0] = (char *)(shell != NULL ? shell : "sh");
  vector[1] = (char *)"./install.sh";
  for (size_t i = 0; i < args; i++) vector[i + 2] = script_args[i];
  vector[args + 2] = NULL;
  child_start start = {
      shell != NULL ? shell : "/bin/sh", vector, env, -1, -1, -1, 0, 0};
  // Unflushed output would otherwise be written twice, once by the child.
  fflush(stdout);
  fflush(stderr);
  pid = start_child(&start);
  if (pid < 0) report_errno("Cannot exec install.sh");
  free(vector);
  return pid;
}
