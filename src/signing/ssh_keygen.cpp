// SPDX-License-Identifier: MIT
// ssh-keygen's input and outputs go through memory files: it may print a
// little or a lot, and we read it all once it has ended.
#include "signing/ssh_keygen.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/child_process.h"
#include "text/report.h"

enum { ARGS_MAX = 16 };

char *contents_of(int fd) {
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
    report_errno("Cannot run ssh-keygen");
  } else if (wait_for_child(pid, &run->status, NULL) == 0) {
    run->status = WIFEXITED(run->status) ? WEXITSTATUS(run->status) : 255;
    run->out = contents_of(out);
    run->err = contents_of(err);
    result = run->out != NULL && run->err != NULL ? 0 : -1;
    if (result != 0) report_errno("Cannot read what ssh-keygen said");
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

// musl's strstr is large for the few short searches here.
const char *find_text(const char *text, const char *word) {
  size_t length = strlen(word);
  for (; *text != '\0'; text++)
    if (strncmp(text, word, length) == 0) return text;
  return NULL;
}

// One that does not know -Y, or -Y's operation, prints its usage.
int keygen_too_old(const keygen_run *run, const char *operation) {
  if (run->status == 0 || !keygen_said(run, "usage: ssh-keygen")) return 0;
  report("ssh-keygen here is too old: it does not know -Y %s", operation);
  return 1;
}

// KEY-cert.pub beside |key| (for KEY.pub too), or |key| itself when it is
// a certificate; null when there is none.
static char *certificate_beside(const char *key) {
  size_t n = strlen(key);
  char *cert = (char *)malloc(n + 10);
  if (cert == NULL) return NULL;
  strcpy(cert, key);
  if (n >= 9 && strcmp(key + n - 9, "-cert.pub") == 0) return cert;
  if (n >= 4 && strcmp(key + n - 4, ".pub") == 0) n -= 4;
  strcpy(cert + n, "-cert.pub");
  if (access(cert, F_OK) == 0) return cert;
  free(cert);
  return NULL;
}

// The fingerprint in "TYPE SHA256:... " that |at| points to: its length,
// from |*start|; 0 when there is none.
static size_t fingerprint_at(const char *at, const char **start) {
  at = at != NULL ? strchr(at, ' ') : NULL;
  if (at == NULL || strncmp(at + 1, "SHA256:", 7) != 0) return 0;
  *start = at + 1;
  return strcspn(at + 1, " \n");
}

// Just after |label| in |text|, or null.
static const char *after(const char *text, const char *label) {
  const char *at = find_text(text, label);
  return at != NULL ? at + strlen(label) : NULL;
}

// "Key ID: "ID"" and "Signing CA: TYPE SHA256:... " of ssh-keygen -L, as
// a terminal may show them: the ID's other bytes as '?', cut to fit.
static int describe_certificate(const char *listing, char *out) {
  const char *ca = NULL, *id = after(listing, "Key ID: \"");
  size_t ca_length = fingerprint_at(after(listing, "Signing CA: "), &ca);
  if (id == NULL || ca_length == 0 || ca_length > META_SIGNER_SIZE) return -1;
  size_t length = strcspn(id, "\n");
  while (length > 0 && id[length - 1] != '"') length--;
  if (length-- == 0) return -1;
  size_t room = META_CERTIFICATE_MAX - 10 - ca_length;
  if (length > room) length = room;
  snprintf(out, META_CERTIFICATE_MAX + 1, "%.*s, from CA %.*s", (int)length, id,
           (int)ca_length, ca);
  for (size_t i = 0; i < length; i++)
    if ((unsigned char)out[i] < ' ' || (unsigned char)out[i] >= 0x7f)
      out[i] = '?';
  return 0;
}

int read_signing_key(const char *key, signing_key *out) {
  char *cert = certificate_beside(key);
  const char *list[] = {cert != NULL ? "-L" : "-l", "-f",
                        cert != NULL ? cert : key, NULL};
  keygen_run run;
  const char *start = NULL;
  int result = -1;

  out->file = cert != NULL ? cert : strdup(key);
  out->certificate[0] = '\0';
  if (out->file == NULL) {
    report_errno("Cannot sign");
    return -1;
  }
  if (run_ssh_keygen(list, NULL, &run) != 0) return -1;
  // "256 SHA256:... comment (ED25519)", or a certificate's "Public key:
  // ED25519-CERT SHA256:..."
  size_t length = fingerprint_at(
      cert != NULL ? after(run.out, "Public key: ") : run.out, &start);
  if (run.status != 0 || length == 0)
    report("Cannot sign with %s: %s", out->file,
           keygen_complaint(&run, "ssh-keygen found no key in it"));
  else if (length > META_SIGNER_SIZE ||
           (cert != NULL &&
            describe_certificate(run.out, out->certificate) != 0))
    report("Cannot sign with %s: ssh-keygen describes it otherwise", out->file);
  else {
    memcpy(out->fingerprint, start, length);
    out->fingerprint[length] = '\0';
    result = 0;
  }
  keygen_run_free(&run);
  return result;
}

int check_unattended_signing(const char *key_file, const char *key) {
  const char *args[] = {"-Y", "sign",   "-n", SIGNATURE_NAMESPACE,
                        "-f", key_file, NULL};
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  keygen_run run;

  if (tty >= 0) {
    close(tty);
    return 0;
  }
  // A trial signature of nothing: its passphrase, if it asks for one,
  // is the empty input.
  if (run_ssh_keygen(args, "", &run) != 0) return -1;
  int result = run.status == 0 ? 0 : -1;
  if (result == 0 || keygen_too_old(&run, "sign")) {
  } else if (find_text(run.err, "passphrase") != NULL) {
    report(
        "%s needs its passphrase and there is no terminal to ask it on: "
        "add it to ssh-agent",
        key);
  } else {
    report("Cannot sign with %s: %s", key_file,
           keygen_complaint(&run, "ssh-keygen failed"));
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
    report("Cannot sign with %s: %s", key_file,
           keygen_complaint(&run, "ssh-keygen failed"));
  keygen_run_free(&run);
  return -1;
}
