// SPDX-License-Identifier: MIT
// ssh-keygen's input and outputs go through memory files: it may print a
// little or a lot, and we read it all once it has ended.
#include "signing/ssh_keygen.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/child_process.h"

enum { ARGS_MAX = 16 };

// A memory file's bytes from its start, as a heap string.
static char *contents_of(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  char *text = size >= 0 ? (char *)malloc(size + 1) : NULL;
  if (text == NULL) return NULL;
  ssize_t n = pread(fd, text, size, 0);
  text[n > 0 ? n : 0] = '\0';
  return text;
}

int run_ssh_keygen(const char *const *args, const char *input,
                   keygen_run *run) {
  const char *argv[ARGS_MAX + 2] = {"ssh-keygen"};
  int in = memfd_create("ssh-keygen-input", MFD_CLOEXEC);
  int out = memfd_create("ssh-keygen-output", MFD_CLOEXEC);
  int err = memfd_create("ssh-keygen-errors", MFD_CLOEXEC);
  int result = -1;
  pid_t pid = -1;

  memset(run, 0, sizeof *run);
  for (int i = 0; args[i] != NULL && i < ARGS_MAX; i++) argv[i + 1] = args[i];
  if (in >= 0 && out >= 0 && err >= 0) {
    size_t length = input != NULL ? strlen(input) : 0;
    if (write(in, input, length) == (ssize_t)length &&
        lseek(in, 0, SEEK_SET) == 0) {
      child_start start = {"ssh-keygen", (char *const *)argv, NULL, in, out,
                           err, 1, 1};
      pid = start_child(&start);
    }
  }
  if (pid < 0) {
    fprintf(stderr, "Cannot run ssh-keygen: %s\n", strerror(errno));
  } else if (wait_for_child(pid, &run->status, NULL) == 0) {
    run->status = WIFEXITED(run->status) ? WEXITSTATUS(run->status) : 255;
    run->out = contents_of(out);
    run->err = contents_of(err);
    result = run->out != NULL && run->err != NULL ? 0 : -1;
    if (result != 0) perror("Cannot read what ssh-keygen said");
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  if (result != 0) keygen_run_free(run);
  return result;
}

void keygen_run_free(keygen_run *run) {
  free(run->out);
  free(run->err);
  run->out = run->err = NULL;
}

const char *keygen_complaint(keygen_run *run, const char *fallback) {
  char *text = run->err;
  size_t length = strlen(text);

  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
    text[--length] = '\0';
  if (length == 0) return fallback;
  char *line = strrchr(text, '\n');
  line = line != NULL ? line + 1 : text;
  // "ssh-keygen: FILE: REASON": our own line names the program's part.
  return strncmp(line, "ssh-keygen: ", 12) == 0 ? line + 12 : line;
}

int keygen_said(const keygen_run *run, const char *start) {
  size_t length = strlen(start);
  for (const char *line = run->err; *line != '\0';) {
    if (strncmp(line, start, length) == 0) return 1;
    line += strcspn(line, "\n");
    line += *line == '\n';
  }
  return 0;
}

// One that does not know -Y, or -Y's operation, prints its usage.
int keygen_too_old(const keygen_run *run, const char *operation) {
  if (run->status == 0 || !keygen_said(run, "usage: ssh-keygen")) return 0;
  fprintf(stderr, "ssh-keygen here is too old: it does not know -Y %s\n",
          operation);
  return 1;
}

int key_fingerprint(const char *key_file, char *fingerprint, size_t size) {
  const char *args[] = {"-l", "-f", key_file, NULL};
  keygen_run run;

  if (run_ssh_keygen(args, NULL, &run) != 0) return -1;
  // "256 SHA256:... comment (ED25519)"
  const char *at = strchr(run.out, ' ');
  size_t length = at != NULL ? strcspn(at + 1, " \n") : 0;
  int result = -1;
  if (run.status != 0 || length == 0 || strncmp(at + 1, "SHA256:", 7) != 0)
    fprintf(stderr, "Cannot sign with %s: %s\n", key_file,
            keygen_complaint(&run, "ssh-keygen found no key in it"));
  else if (length >= size)
    fprintf(stderr, "Cannot sign with %s: its fingerprint is too long\n",
            key_file);
  else {
    memcpy(fingerprint, at + 1, length);
    fingerprint[length] = '\0';
    result = 0;
  }
  keygen_run_free(&run);
  return result;
}

int sign_text(const char *key_file, const char *text, char **signature) {
  const char *args[] = {"-Y", "sign", "-n", SIGNATURE_NAMESPACE, "-f",
                        key_file, NULL};
  keygen_run run;

  if (run_ssh_keygen(args, text, &run) != 0) return -1;
  if (run.status == 0 && strncmp(run.out, "-----BEGIN SSH SIGNATURE-----\n",
                                 30) == 0) {
    *signature = run.out;
    run.out = NULL;
    keygen_run_free(&run);
    return 0;
  }
  if (!keygen_too_old(&run, "sign"))
    fprintf(stderr, "Cannot sign with %s: %s\n", key_file,
            keygen_complaint(&run, "ssh-keygen failed"));
  keygen_run_free(&run);
  return -1;
}
