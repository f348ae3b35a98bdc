// SPDX-License-Identifier: MIT
// The signature field holds the text that was signed, then ssh-keygen's
// armoured signature of it, then blanks. The digests are checked here
// first, so that a changed file is named as such; only then does
// ssh-keygen judge the key and the signature, against the text as this
// file's bytes make it.
#include "signing/verify_installer.h"

#include <errno.h>
#include <fcntl.h>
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

static const char ARMOUR_END[] = "-----END SSH SIGNATURE-----\n";
enum { ARMOUR_END_LENGTH = sizeof ARMOUR_END - 1 };

struct verification {
  const char *file;
  const char *signers;
  char field[META_SIGNATURE_SIZE + 1];  // as the file holds it
  char text[SIGNED_TEXT_LENGTH + 1];    // what this file's bytes make
  char *principals;  // heap: whom the signers file names for the key
  char signers_path[32];    // a copy of the signers file: ssh-keygen
  char signature_path[32];  // reads both twice, and a pipe only once
};

// The signature field, or -1 after printing that there is none.
static int read_signature(verification *v, FILE *stream,
                          int64_t *archive_offset, int64_t *field_offset) {
  int64_t image_end = elf_image_end(stream);
  package_meta meta;

  if (image_end < 0) return -1;
  if (read_package_meta(stream, &meta) != 0 ||
      pread(fileno(stream), v->field, META_SIGNATURE_SIZE,
            meta.signature_offset) != META_SIGNATURE_SIZE ||
      strncmp(v->field, "norvane-installer-1\n", 20) != 0) {
    fprintf(stderr, "%s is not signed\n", v->file);
    return -1;
  }
  *archive_offset = image_end + PACKAGE_HEADER_SIZE;
  *field_offset = meta.signature_offset;
  return 0;
}

const char *signature_field_differs(char *field, const char *text) {
  size_t end = META_SIGNATURE_SIZE;
  while (end > 0 && field[end - 1] == ' ') end--;
  if (memcmp(field, text, SIGNED_HEAD_LENGTH) != 0)
    return "its stub or its header differs";
  if (memcmp(field, text, SIGNED_TEXT_LENGTH) != 0)
    return "its archive differs";
  if (end < SIGNED_TEXT_LENGTH + ARMOUR_END_LENGTH ||
      memcmp(field + end - ARMOUR_END_LENGTH, ARMOUR_END,
             ARMOUR_END_LENGTH) != 0 ||
      memchr(field, '\0', end) != NULL)
    return "its signature field holds more than a signature";
  field[end] = '\0';
  return NULL;
}

// Whether the file is still what was signed: the digests part by part,
// and the field itself, which no digest covers, holding the signature and
// blanks alone.
static int check_unchanged(verification *v, int fd, int64_t archive_offset,
                           int64_t field_offset) {
  installer_digests digests;

  if (digest_installer(fd, archive_offset, field_offset, META_SIGNATURE_SIZE,
                       &digests, v->file) != 0)
    return -1;
  format_signed_text(&digests, v->text);
  const char *part = signature_field_differs(v->field, v->text);
  if (part == NULL) return 0;
  fprintf(stderr, "%s was changed after it was signed: %s\n", v->file, part);
  return -1;
}

// A memory file holding |length| bytes of |bytes|, or of the file |name|
// when |bytes| is null, reached by ssh-keygen as /dev/fd/N: the child
// inherits it. Returns its descriptor, or -1 after printing why.
static int memory_file(const char *bytes, size_t length, const char *name,
                       char path[32]) {
  int from = -1, fd = memfd_create("norvane-verify", 0);
  ssize_t n = 0;
  char block[4096];

  if (fd >= 0 && bytes == NULL && (from = open(name, O_RDONLY)) < 0) {
    fprintf(stderr, "Cannot open %s: %s\n", name, strerror(errno));
    close(fd);
    return -1;
  }
  if (fd >= 0 && bytes != NULL)
    n = write(fd, bytes, length) == (ssize_t)length ? 0 : -1;
  while (fd >= 0 && from >= 0 && (n = read(from, block, sizeof block)) > 0)
    if (write(fd, block, n) != n) n = -1;
  if (from >= 0) close(from);
  if (fd >= 0 && n == 0) {
    snprintf(path, 32, "/dev/fd/%d", fd);
    return fd;
  }
  fprintf(stderr, "Cannot read %s: %s\n", bytes != NULL ? "the signature" : name,
          strerror(errno));
  if (fd >= 0) close(fd);
  return -1;
}

static void say_not_in(const verification *v) {
  fprintf(stderr, "The key that signed %s is not in %s\n", v->file,
          v->signers);
}

// Whom the signers file names for the signing key, in |v->principals|.
// Returns 0, or -1 after printing why.
static int find_principals(verification *v) {
  const char *args[] = {"-Y", "find-principals", "-s", v->signature_path,
                        "-f", v->signers_path, NULL};
  keygen_run run;

  if (run_ssh_keygen(args, NULL, &run) != 0) return -1;
  int result = -1;
  if (keygen_too_old(&run, "find-principals")) {
  } else if (run.status == 0 && run.out[0] != '\0') {
    v->principals = run.out;
    run.out = NULL;
    result = 0;
  } else if (keygen_said(&run, "No principal matched")) {
    say_not_in(v);
  } else {
    fprintf(stderr, "The signature on %s is not valid: %s\n", v->file,
            keygen_complaint(&run, "ssh-keygen rejected it"));
  }
  keygen_run_free(&run);
  return result;
}

// The next principal in |*list|, a line of them or several separated by
// commas, NUL-terminated in place; null at the end.
static char *next_principal(char **list) {
  char *name = *list + strspn(*list, ",\n");
  if (*name == '\0') return NULL;
  size_t length = strcspn(name, ",\n");
  *list = name + length + (name[length] != '\0');
  name[length] = '\0';
  return name;
}

// ssh-keygen's verdict for |identity|: 1 good, 0 not, -1 after printing
// why it could not say.
static int signed_by(verification *v, const char *identity, keygen_run *run) {
  const char *args[] = {"-Y", "verify", "-f", v->signers_path, "-I",
                        identity, "-n", SIGNATURE_NAMESPACE, "-s",
                        v->signature_path, NULL};
  if (run_ssh_keygen(args, v->text, run) != 0) return -1;
  if (keygen_too_old(run, "verify")) return -1;
  return run->status == 0;
}

// Without |identity|, every principal that ssh-keygen found for the key
// is tried in turn; with it, ssh-keygen looks for it through the whole
// signers file. "Good ... signature for WHO with ED25519 key SHA256:..."
// ends with the key's fingerprint.
static int check_signature(verification *v, const char *identity) {
  char *list = v->principals;
  char *first = next_principal(&list), *name = first;
  int good = 0, found = 0;
  keygen_run run = {0, NULL, NULL};

  if (first == NULL) {
    say_not_in(v);
    return -1;
  }
  if (identity != NULL) {
    // Whether the principals found name it, for the message below.
    for (char *other = first; other != NULL; other = next_principal(&list))
      found = found || strcmp(other, identity) == 0;
    name = (char *)identity;
    good = signed_by(v, name, &run);
  } else {
    for (; name != NULL; name = next_principal(&list)) {
      keygen_run_free(&run);
      good = signed_by(v, name, &run);
      if (good != 0) break;
    }
    found = 1;
  }
  if (good > 0) {
    run.out[strcspn(run.out, "\n")] = '\0';
    char *fingerprint = strrchr(run.out, ' ');
    printf("Good signature on %s by %s (%s)\n", v->file, name,
           fingerprint != NULL ? fingerprint + 1 : "?");
  } else if (good == 0 && !found) {
    fprintf(stderr, "%s allows the key that signed %s for %s, not for %s\n",
            v->signers, v->file, first, identity);
  } else if (good == 0) {
    fprintf(stderr, "The signature on %s is not valid: %s\n", v->file,
            keygen_complaint(&run, "ssh-keygen rejected it"));
  }
  keygen_run_free(&run);
  return good > 0 ? 0 : -1;
}

int verify_installer(const char *file, const char *signers,
                     const char *identity) {
  verification v;
  int64_t archive_offset, field_offset;
  int result = -1, signature_fd = -1, signers_fd = -1;

  memset(&v, 0, sizeof v);
  v.file = file;
  v.signers = signers;
  FILE *stream = fopen(file, "rbe");
  if (stream == NULL) {
    fprintf(stderr, "Cannot open %s: %s\n", file, strerror(errno));
    return -1;
  }
  if (read_signature(&v, stream, &archive_offset, &field_offset) == 0 &&
      check_unchanged(&v, fileno(stream), archive_offset, field_offset) == 0 &&
      (signers_fd = memory_file(NULL, 0, signers, v.signers_path)) >= 0 &&
      (signature_fd = memory_file(v.field + SIGNED_TEXT_LENGTH,
                                  strlen(v.field + SIGNED_TEXT_LENGTH), NULL,
                                  v.signature_path)) >= 0 &&
      find_principals(&v) == 0)
    result = check_signature(&v, identity);
  if (signature_fd >= 0) close(signature_fd);
  if (signers_fd >= 0) close(signers_fd);
  fclose(stream);
  free(v.principals);
  return result;
}
