// SPDX-License-Identifier: MIT
// A forked child that digests with SHA-512 what the builder writes, on
// another core than the builder's own MD5.
#ifndef NORVANE_SIGNING_DIGEST_CHILD_H
#define NORVANE_SIGNING_DIGEST_CHILD_H

#include <stddef.h>
#include <sys/types.h>

#include "signing/installer_digest.h"

struct digest_child {
  pid_t pid;   // -1 when none runs
  int in;      // what it digests goes in here
  int result;  // its digest comes out here
};

// Starts the child; it dies with us. Returns 0, or -1 after printing why.
int start_digest_child(digest_child *child);

// Hands it |length| more bytes. Returns 0, or -1 after printing why.
int digest_child_feed(digest_child *child, const unsigned char *bytes,
                      size_t length);

// Ends its input and takes its digest. Returns 0, or -1 after printing why.
int digest_child_finish(digest_child *child, unsigned char digest[SHA512_SIZE]);

// Kills it, whatever it is doing, and waits for it.
void digest_child_stop(digest_child *child);

#endif
