// SPDX-License-Identifier: MIT
// The signature field holds the text that was signed, then ssh-keygen's
// armoured signature of it. The digests are checked here first, so that a
// changed file is named as such; only then does ssh-keygen judge the key
// and the signature, against the text as this file's bytes make it.
#include "signing/verify_installer.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "package/elf_extent.h"
#include "package/meta_section.h"
#include "package/package_format.h"
#include "signing/installer_digest.h"
#include "signing/ssh_keygen.h"

struct verification {
  const char *file;
  const char *signers;
  char field[META_SIGNATURE_SIZE + 1];
  char text[SIGNED_TEXT_LENGTH + 1];  // what this file's bytes make
  const char *signature;              // in |field|
  char *principals;                   // heap: whom the signers file names,
                                      // a line each
  char *principal;                    // the first of them
};

// The signature field, or -1 after printing that there is none.
static int read_signature(verification *v, FILE *stream,
                          int64_t *archive_offset, int64_t *field_offset) {
  int64_t image_end = elf_image_end(stream);
  package_meta meta;

  if (image_end < 0) return -1;
  if (read_package_meta(stream, &meta) != 0 ||
      strncmp(meta.signature, "norvane-installer-1\n", 20) != 0 ||
      strlen(meta.signature) <= SIGNED_TEXT_LENGTH) {
    fprintf(stderr, "%s is not signed\n", v->file);
    return -1;
  }
  memcpy(v->field, meta.signature, sizeof v->field);
  v->signature = v->field + SIGNED_TEXT_LENGTH;
  *archive_offset = image_end + PACKAGE_HEADER_SIZE;
  *field_offset = meta.signature_offset;
  return 0;
}

// Whether the file is still what was signed, part by part.
static int check_digests(verification *v, int fd, int64_t archive_offset,
                         int64_t field_offset) {
  installer_digests digests;

  if (digest_installer(fd, archive_offset, field_offset, META_SIGNATURE_SIZE,
                       &digests, v->file) != 0)
    return -1;
  format_signed_text(&digests, v->text);
  // "norvane-installer-1\n" then the head's line, then the archive's.
  size_t head_end = 20 + 12 + 2 * SHA512_SIZE + 1;
  const char *part = NULL;
  if (memcmp(v->field, v->text, head_end) != 0)
    part = "its stub or its header";
  else if (memcmp(v->field, v->text, SIGNED_TEXT_LENGTH) != 0)
    part = "its archive";
  if (part == NULL) return 0;
  fprintf(stderr, "%s was changed after it was signed: %s differs\n", v->file,
          part);
  return -1;
}

// ssh-keygen reads the signature from a file: a memory file, reached
// through its descriptor, which the child inherits.
static int signature_file(const char *signature, char *path, size_t size) {
  int fd = memfd_create("signature", 0);
  size_t length = strlen(signature);
  if (fd >= 0 && write(fd, signature, length) == (ssize_t)length) {
    snprintf(path, size, "/dev/fd/%d", fd);
    return fd;
  }
  perror("Cannot keep the signature for ssh-keygen");
  if (fd >= 0) close(fd);
  return -1;
}

static void say_too_old(void) {
  fputs("ssh-keygen here is older than OpenSSH 8.1: it cannot verify "
        "installers\n",
        stderr);
}

// The principals that the signers file names for the signing key: the
// first of them in |v->principal|. Returns 0, or -1 after printing why.
static int find_principal(verification *v, const char *signature_path) {
  const char *args[] = {"-Y", "find-principals", "-s", signature_path, "-f",
                        v->signers, NULL};
  keygen_run run;

  if (run_ssh_keygen(args, NULL, &run) != 0) return -1;
  size_t length = strcspn(run.out, "\n");
  int result = -1;
  if (keygen_too_old(&run))
    say_too_old();
  else if (run.status != 0 || length == 0)
    fprintf(stderr, "The key that signed %s is not in %s\n", v->file,
            v->signers);
  else {
    v->principals = run.out;
    run.out = NULL;
    v->principal = strndup(v->principals, length);
    result = v->principal != NULL ? 0 : -1;
    if (result != 0) perror("Cannot keep the signer's name");
  }
  keygen_run_free(&run);
  return result;
}

// "Good ... signature for WHO with ED25519 key SHA256:..." ends with the
// key's fingerprint.
static const char *fingerprint_in(char *said) {
  said[strcspn(said, "\n")] = '\0';
  char *last = strrchr(said, ' ');
  return last != NULL ? last + 1 : "unknown key";
}

// Whether |identity| is one of the lines of |principals|.
static int names(const char *principals, const char *identity) {
  size_t length = strlen(identity);
  for (const char *line = principals; *line != '\0';) {
    size_t n = strcspn(line, "\n");
    if (n == length && strncmp(line, identity, n) == 0) return 1;
    line += n + (line[n] == '\n');
  }
  return 0;
}

static int check_signature(verification *v, const char *signature_path,
                           const char *identity) {
  const char *args[] = {"-Y", "verify", "-f", v->signers, "-I", identity,
                        "-n", SIGNATURE_NAMESPACE, "-s", signature_path,
                        NULL};
  keygen_run run;

  if (run_ssh_keygen(args, v->text, &run) != 0) return -1;
  int result = -1;
  if (keygen_too_old(&run))
    say_too_old();
  else if (run.status == 0)
    result = 0;
  else if (!names(v->principals, identity))
    fprintf(stderr, "%s allows the key that signed %s for %s, not for %s\n",
            v->signers, v->file, v->principal, identity);
  else
    fprintf(stderr, "The signature on %s is not valid: %s\n", v->file,
            keygen_complaint(&run, "ssh-keygen rejected it"));
  if (result == 0)
    printf("Good signature on %s by %s (%s)\n", v->file, identity,
           fingerprint_in(run.out));
  keygen_run_free(&run);
  return result;
}

int verify_installer(const char *file, const char *signers,
                     const char *identity) {
  verification v;
  int64_t archive_offset, field_offset;
  char signature_path[32];
  int result = -1, signature_fd = -1;

  memset(&v, 0, sizeof v);
  v.file = file;
  v.signers = signers;
  FILE *stream = fopen(file, "rbe");
  if (stream == NULL) {
    fprintf(stderr, "Cannot open %s: %s\n", file, strerror(errno));
    return -1;
  }
  if (read_signature(&v, stream, &archive_offset, &field_offset) == 0 &&
      check_digests(&v, fileno(stream), archive_offset, field_offset) == 0 &&
      (signature_fd = signature_file(v.signature, signature_path,
                                     sizeof signature_path)) >= 0 &&
      find_principal(&v, signature_path) == 0)
    result = check_signature(&v, signature_path,
                             identity != NULL ? identity : v.principal);
  if (signature_fd >= 0) close(signature_fd);
  fclose(stream);
  free(v.principal);
  free(v.principals);
  return result;
}
