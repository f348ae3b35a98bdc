// SPDX-License-Identifier: MIT
// Writing a new installer: the stub, the package header and the archive.
#ifndef NORVANE_BUILDER_CREATE_INSTALLER_H
#define NORVANE_BUILDER_CREATE_INSTALLER_H

#include <stdio.h>

#include "builder/package_source.h"

// What to build: the bare stub open as |stub| (the file at |stub_path|),
// the installer's name, and where the archive comes from: a tar file, "-"
// for standard input, or a directory to pack; |compressor| says whether and
// how to compress it, and |strict| makes every warning an error. A |label|
// (1 to META_LABEL_MAX bytes) or a |signer| (a key's fingerprint, at most
// META_SIGNER_SIZE bytes), when either is not null, puts a .norvane section
// in the stub's image.
struct build_request {
  int stub;
  const char *stub_path;
  const char *installer_name;
  const char *tar_name;
  compressor_choice compressor;
  int strict;
  const char *label;
  const char *signer;
  const char *certificate;  // what signs it, when a certificate does
  const char *sign_key;  // --sign: the key ssh-keygen signs with, or null
};

// Writes the installer as a copy of the stub, the package header and the
// archive, with mode 0755. The file appears only when complete: an earlier
// file of that name is replaced at the end or left as it was; under
// --strict, a warning leaves it as it was too. Returns 0, or -1 after
// printing why.
int create_installer(const build_request *request);

#endif
