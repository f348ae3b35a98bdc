// SPDX-License-Identifier: MIT
// The embedded script runs through its shell by path, with its arguments
// handed over as an argument vector: nothing is parsed by a shell.
#include "install/run_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "process/child_process.h"

extern char **environ;

static const char START_DIR[] = "NORVANE_START_DIR=";
static const char INSTALLER[] = "NORVANE_INSTALLER=";

static char *setting(const char *name, const char *value) {
  char *entry = (char *)malloc(strlen(name) + strlen(value) + 1);
  if (entry != NULL) strcpy(stpcpy(entry, name), value);
  return entry;
}

// Our environment with the two places set, for the script alone. The
// strings of our own environment are shared, not copied.
static char **script_environment(const script_place *place, char **made) {
  size_t count = 0, at = 0;

  while (environ[count] != NULL) count++;
  char **env = (char **)malloc((count + 3) * sizeof *env);
  if (env == NULL) return NULL;
  for (size_t i = 0; i < count; i++) {
    if (strncmp(environ[i], START_DIR, sizeof START_DIR - 1) != 0 &&
        strncmp(environ[i], INSTALLER, sizeof INSTALLER - 1) != 0)
      env[at++] = environ[i];
  }
  made[0] = place->start_dir != NULL ? setting(START_DIR, place->start_dir)
                                     : NULL;
  made[1] = place->installer != NULL ? setting(INSTALLER, place->installer)
                                     : NULL;
  if ((place->start_dir != NULL && made[0] == NULL) ||
      (place->installer != NULL && made[1] == NULL)) {
    free(env);
    return NULL;
  }
  for (int i = 0; i < 2; i++)
    if (made[i] != NULL) env[at++] = made[i];
  env[at] = NULL;
  return env;
}

pid_t run_embedded_script(char *const *script_args, const script_place *place,
                          const char *shell) {
  size_t count = 0;
  char *made[2] = {NULL, NULL};
  pid_t pid = -1;

  while (script_args != NULL && script_args[count] != NULL) count++;
  char **vector = (char **)malloc((count + 3) * sizeof *vector);
  char **env = script_environment(place, made);
  if (vector == NULL || env == NULL) {
    perror("Script argv allocation");
  } else {
    // The name a shell goes by decides how it behaves (bash as "sh" is a
    // POSIX shell): a shell of the package's own is named by its path, as
    // a "#!" line would name it.
    vector[0] = (char *)(shell != NULL ? shell : "sh");
    vector[1] = (char *)"./install.sh";
    for (size_t i = 0; i < count; i++) vector[i + 2] = script_args[i];
    vector[count + 2] = NULL;
    child_start start = {shell != NULL ? shell : "/bin/sh", vector, env, -1,
                         -1, -1, 0, 0};
    // Unflushed output would otherwise be written twice, once by the child.
    fflush(stdout);
    fflush(stderr);
    pid = start_child(&start);
    if (pid < 0) perror("Cannot exec install.sh");
  }
  free(made[0]);
  free(made[1]);
  free(env);
  free(vector);
  return pid;
}
