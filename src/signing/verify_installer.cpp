// SPDX-License-Identifier: MIT
// The signature field holds the text that was signed, then ssh-keygen's
// armoured signature of it, then blanks, in one form only: no digest
// covers the field, so nothing else may stand in it. The length and the
// digests are checked here first, so that a changed file is named as
// such; only then does ssh-keygen judge the key and the signature,
// against the text as this file's bytes make it.
#include "signing/verify_installer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/elf_extent.h"
#include "package/package_format.h"
#include "signing/installer_digest.h"
#include "signing/ssh_keygen.h"
#include "text/report.h"

static const char ARMOUR_BEGIN[] = "-----BEGIN SSH SIGNATURE-----\n";
static const char ARMOUR_END[] = "-----END SSH SIGNATURE-----\n";
static const char BASE64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// What every signature of ssh-keygen's starts with: "SSHSIG", version 1.
static const unsigned char SIGNATURE_MAGIC[10] = {'S', 'S', 'H', 'S', 'I',
                                                  'G', 0,   0,   0,   1};
static const char CERTIFICATE_TYPE[] = "-cert-v01@openssh.com";

enum {
  ARMOUR_WIDTH = 70,  // base64 characters on a line
  BLOB_MAX = META_SIGNATURE_SIZE / 4 * 3,
  BOUND_MAX = 40,  // of a time as ssh-keygen prints it
};

struct verification {
  const char *file;
  const char *signers;
  char field[META_SIGNATURE_SIZE + 1];  // as the file holds it
  char text[SIGNED_TEXT_LENGTH + 1];    // what this file's bytes make
  signature_armour armour;
  char *principals;  // heap: whom the signers file names for the key
  int signers_fd;
  char signers_path[32];    // a copy of the signers file: ssh-keygen
  char signature_path[32];  // reads both twice, and a pipe only once
};

// The installer's length and its signature field, or -1 after printing
// why there is nothing to verify.
static int read_signature(verification *v, int fd, int64_t *archive_offset,
                          int64_t *field_offset) {
  int64_t image_end = elf_image_end(fd, 1);
  package_header header;
  package_meta meta;
  struct stat file;

  if (image_end < 0 || fstat(fd, &file) != 0 ||
      file.st_size < image_end + PACKAGE_HEADER_SIZE) {
    report("%s is not a norvane installer", v->file);
    return -1;
  }
  *archive_offset = image_end + PACKAGE_HEADER_SIZE;
  if (read_package_header(fd, image_end, &header) != 0) return -1;
  uint64_t length = file.st_size - *archive_offset;
  if (length != header.archive_size) {
    report_wrong_length(length, header.archive_size);
    return -1;
  }
  if (read_package_meta(fd, &meta) != 0 ||
      pread(fd, v->field, META_SIGNATURE_SIZE,
            meta.signature_offset) != META_SIGNATURE_SIZE ||
      strncmp(v->field, "norvane-installer-1\n", 20) != 0) {
    report("%s is not signed", v->file);
    return -1;
  }
  *field_offset = meta.signature_offset;
  return 0;
}

// The bytes of the base64 at |from|, over line ends, up to the first
// character that is neither; padding is left to the comparison.
static size_t decode_base64(const char *from, unsigned char *blob) {
  size_t n = 0;
  unsigned bits = 0, count = 0;

  for (; *from != '\0'; from++) {
    if (*from == '\n') continue;
    const char *digit = strchr(BASE64, *from);
    if (digit == NULL) break;
    bits = bits << 6 | (unsigned)(digit - BASE64);
    count += 6;
    if (count >= 8) {
      count -= 8;
      blob[n++] = (unsigned char)(bits >> count);
    }
  }
  return n;
}

// |blob| in base64 as ssh-keygen writes it, ARMOUR_WIDTH to a line, at
// |at|. Returns the end.
static char *encode_base64(const unsigned char *blob, size_t n, char *at) {
  size_t column = 0;

  for (size_t i = 0; i < n; i += 3) {
    unsigned long group = (unsigned long)blob[i] << 16 |
                          (i + 1 < n ? blob[i + 1] << 8 : 0) |
                          (i + 2 < n ? blob[i + 2] : 0);
    for (size_t k = 0; k < 4; k++, column++) {
      if (column > 0 && column % ARMOUR_WIDTH == 0) *at++ = '\n';
      *at++ = k <= n - i ? BASE64[group >> (18 - 6 * k) & 63] : '=';
    }
  }
  return at;
}

const char *signature_field_differs(const char *field, const char *text,
                                    signature_armour *armour) {
  const char *signature = field + SIGNED_TEXT_LENGTH;
  unsigned char blob[BLOB_MAX];

  if (memcmp(field, text, SIGNED_HEAD_LENGTH) != 0)
    return "its stub or its header differs";
  if (memcmp(field, text, SIGNED_TEXT_LENGTH) != 0)
    return "its archive differs";
  // The field is taken apart and made again: what ssh-keygen would write
  // for these bytes must be what the field holds, to the last blank.
  size_t n = decode_base64(signature + sizeof ARMOUR_BEGIN - 1, blob);
  char *at = stpcpy(armour->text, ARMOUR_BEGIN);
  at = encode_base64(blob, n, at);
  *at++ = '\n';
  at = stpcpy(at, ARMOUR_END);
  size_t length = at - armour->text;
  size_t left = META_SIGNATURE_SIZE - SIGNED_TEXT_LENGTH;
  if (n < sizeof SIGNATURE_MAGIC ||
      memcmp(blob, SIGNATURE_MAGIC, sizeof SIGNATURE_MAGIC) != 0 ||
      length > left || memcmp(signature, armour->text, length) != 0 ||
      strspn(signature + length, " ") != left - length)
    return "its signature field holds more than a signature";
  // The signing key's type, the first string of the public key that
  // follows the version.
  size_t type = n > 18 ? (size_t)blob[14] << 24 | blob[15] << 16 |
                             blob[16] << 8 | blob[17]
                       : 0;
  size_t suffix = sizeof CERTIFICATE_TYPE - 1;
  armour->certified =
      type > suffix && type <= n - 18 &&
      memcmp(blob + 18 + type - suffix, CERTIFICATE_TYPE, suffix) == 0;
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
  const char *part = signature_field_differs(v->field, v->text, &v->armour);
  if (part == NULL) return 0;
  report("%s was changed after it was signed: %s", v->file, part);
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
    report_errno("Cannot open %s", name);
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
  report_errno("Cannot read %s", bytes != NULL ? "the signature" : name);
  if (fd >= 0) close(fd);
  return -1;
}

static void say_not_in(const verification *v, const char *why) {
  report("The key that signed %s is not in %s%s", v->file, v->signers, why);
}

// ssh-keygen's |reason|, which names the copy of the signers file it was
// given where it names a line of it: the file as the user named it.
static void say_invalid(const verification *v, const char *reason) {
  size_t length = strlen(v->signers_path);
  const char *name = "";
  if (strncmp(reason, v->signers_path, length) == 0 && reason[length] == ':') {
    name = v->signers;
    reason += length;
  }
  report("The signature on %s is not valid: %s%s", v->file, name, reason);
}

// Whether the signers file has a cert-authority line.
static int lists_authority(const verification *v) {
  char *text = contents_of(v->signers_fd);
  int found = text != NULL && find_text(text, "cert-authority") != NULL;
  free(text);
  return found;
}

// The end of a key's window that ssh-keygen named after |word| ("...: key
// has expired: verify time T > valid-before B"), into |bound|. Returns
// whether it named one.
static int window_bound(const keygen_run *run, const char *word,
                        char bound[BOUND_MAX]) {
  const char *at = find_text(run->err, word);
  if (at == NULL) return 0;
  at += strlen(word);
  size_t length = strcspn(at, "\r\n");
  if (length >= BOUND_MAX) length = BOUND_MAX - 1;
  memcpy(bound, at, length);
  bound[length] = '\0';
  return 1;
}

// Whom the signers file names for the signing key, with |option| (may be
// null) for ssh-keygen. Returns 0 when it names someone, 1 when not, with
// |run| holding what ssh-keygen said, or -1 after printing why it could
// not be asked.
static int ask_principals(verification *v, const char *option,
                          keygen_run *run) {
  const char *args[] = {"-Y", "find-principals", "-s",   v->signature_path,
                        "-f", v->signers_path,   option, NULL};
  if (run_ssh_keygen(args, NULL, run) != 0) return -1;
  return run->status == 0 && run->out[0] != '\0' ? 0 : 1;
}

// Why a certificate that a listed authority issued does not count, which
// ssh-keygen tells only when asked for more: "debug1: FILE:LINE: principal
// "WHO" not authorized: Certificate invalid: expired".
static void explain_certificate(verification *v) {
  keygen_run run;
  if (ask_principals(v, "-v", &run) < 0) return;
  char *line = (char *)find_text(run.err, "not authorized: ");
  if (line != NULL) {
    while (line > run.err && line[-1] != '\n') line--;
    line[strcspn(line, "\r\n")] = '\0';
    if (strncmp(line, "debug1: ", 8) == 0) line += 8;
    say_invalid(v, line);
  } else {
    say_not_in(v, "");
  }
  keygen_run_free(&run);
}

// Why the signers file has no principal for the signing key: a window it
// is listed for that does not hold now, or a certificate authority alone.
static void explain_unmatched(verification *v, const keygen_run *run) {
  char after[BOUND_MAX] = "the beginning", before[BOUND_MAX] = "forever";
  int expired = window_bound(run, "valid-before ", before);

  if (expired || window_bound(run, "valid-after ", after)) {
    // Asked at a time past the other end, ssh-keygen names that one too.
    keygen_run other;
    if (ask_principals(
            v, expired ? "-Overify-time=19700102" : "-Overify-time=99991231",
            &other) < 0)
      return;
    window_bound(&other, expired ? "valid-after " : "valid-before ",
                 expired ? after : before);
    keygen_run_free(&other);
    report("%s allows the key that signed %s only from %s to %s", v->signers,
           v->file, after, before);
  } else if (!v->armour.certified && lists_authority(v)) {
    say_not_in(v,
               " (it lists a certificate authority; this signature carries "
               "no certificate)");
  } else if (v->armour.certified) {
    explain_certificate(v);
  } else {
    say_not_in(v, "");
  }
}

// Whom the signers file names for the signing key, in |v->principals|.
// Returns 0, or -1 after printing why there is nobody.
static int find_principals(verification *v) {
  keygen_run run;

  int found = ask_principals(v, NULL, &run);
  if (found < 0) return -1;
  if (found == 0) {
    v->principals = run.out;
    run.out = NULL;
  } else if (keygen_too_old(&run, "find-principals")) {
  } else if (keygen_said(&run, "No principal matched")) {
    explain_unmatched(v, &run);
  } else {
    say_invalid(v, keygen_complaint(&run, "ssh-keygen rejected it"));
  }
  keygen_run_free(&run);
  return found == 0 ? 0 : -1;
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
    say_not_in(v, "");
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
    // A pattern is whom the key may sign for, not who signed.
    int pattern = identity == NULL && name[strcspn(name, "*?")] != '\0';
    printf("Good signature on %s by %s%s%s%s (%s)\n", v->file,
           pattern ? "a key " : "", pattern ? v->signers : "",
           pattern ? " allows for " : "", name,
           fingerprint != NULL ? fingerprint + 1 : "?");
  } else if (good == 0 && !found) {
    report("%s allows the key that signed %s for %s, not for %s", v->signers,
           v->file, first, identity);
  } else if (good == 0) {
    say_invalid(v, keygen_complaint(&run, "ssh-keygen rejected it"));
  }
  keygen_run_free(&run);
  return good > 0 ? 0 : -1;
}

int verify_installer(const char *file, const char *signers,
                     const char *identity) {
  verification v;
  int64_t archive_offset, field_offset;
  int result = -1, signature_fd = -1;

  memset(&v, 0, sizeof v);
  v.file = file;
  v.signers = signers;
  v.signers_fd = -1;
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report_errno("Cannot open %s", file);
    return -1;
  }
  if (read_signature(&v, fd, &archive_offset, &field_offset) == 0 &&
      check_unchanged(&v, fd, archive_offset, field_offset) == 0 &&
      (v.signers_fd = memory_file(NULL, 0, signers, v.signers_path)) >= 0 &&
      (signature_fd = memory_file(v.armour.text, strlen(v.armour.text), NULL,
                                  v.signature_path)) >= 0 &&
      find_principals(&v) == 0)
    result = check_signature(&v, identity);
  if (signature_fd >= 0) close(signature_fd);
  if (v.signers_fd >= 0) close(v.signers_fd);
  close(fd);
  free(v.principals);
  return result;
}
