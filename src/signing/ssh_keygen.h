// SPDX-License-Identifier: MIT
// OpenSSH's ssh-keygen signs and verifies for us: the vendor's key, an
// agent or a hardware key is its business, and no private key passes
// through this program.
#ifndef NORVANE_SIGNING_SSH_KEYGEN_H
#define NORVANE_SIGNING_SSH_KEYGEN_H

#include <stddef.h>

#include "package/meta_section.h"

// The namespace every installer signature is made in, so that a signature
// made for anything else never passes for one.
#define SIGNATURE_NAMESPACE "norvane-installer"

// What one run of ssh-keygen said.
struct keygen_run {
  int status;  // its exit status
  char *out;   // heap: its standard output, NUL-terminated
  char *err;   // heap: its standard error, NUL-terminated
};

// Runs ssh-keygen with the arguments |args| (null-terminated, after the
// program's name) and |input| (may be null) on its standard input. Returns
// 0, or -1 after printing "Cannot run ssh-keygen: REASON".
int run_ssh_keygen(const char *const *args, const char *input,
                   keygen_run *run);

// Frees what a run kept.
void keygen_run_free(keygen_run *run);

// The last line ssh-keygen wrote to its standard error, or |fallback|.
const char *keygen_complaint(keygen_run *run, const char *fallback);

// Whether a line of what ssh-keygen wrote to its standard error starts
// with |start|.
int keygen_said(const keygen_run *run, const char *start);

// A memory file's bytes from its start, as a heap string, or null.
char *contents_of(int fd);

// The first |word| in |text|, or null.
const char *find_text(const char *text, const char *word);

// Whether ssh-keygen did not know -Y |operation|, as one from before
// OpenSSH had it does not; then says so.
int keygen_too_old(const keygen_run *run, const char *operation);

// What --sign KEY signs with: |key|'s certificate KEY-cert.pub when one
// lies beside it (beside KEY.pub too, or |key| itself when it is one),
// else |key|, a private or public key file.
struct signing_key {
  char *file;                              // heap: what ssh-keygen is given
  char fingerprint[META_SIGNER_SIZE + 1];  // the key's "SHA256:..."
  // "ID, from CA SHA256:..." of the certificate, "" without one
  char certificate[META_CERTIFICATE_MAX + 1];
};

// Fills |out| for |key|; |out->file| is to be freed either way. Returns 0,
// or -1 after printing why.
int read_signing_key(const char *key, signing_key *out);

// Without a terminal, ssh-keygen would take a passphrase from the standard
// input that holds what it signs: whether |key_file| signs with nobody to
// type one (no passphrase, or an agent holds it). Returns 0, or -1 after
// printing why not, naming |key| as the user gave it.
int check_unattended_signing(const char *key_file, const char *key);

// Signs |text| with |key_file|; the armoured signature is stored in
// |*signature| (heap). Returns 0, or -1 after printing why.
int sign_text(const char *key_file, const char *text, char **signature);

#endif
