// SPDX-License-Identifier: MIT
// Writing a new installer: the stub, the package header and the archive.
#ifndef NORVANE_BUILDER_CREATE_INSTALLER_H
#define NORVANE_BUILDER_CREATE_INSTALLER_H

#include <stdio.h>

#include "builder/package_source.h"
#include "signing/ssh_keygen.h"

// What to build: the bare stub open as |stub| (the file at |stub_path|),
// the installer's name, and where the archive comes from: a tar file, "-"
// for standard input, or a directory to pack; |compressor| says whether and
// how to compress it, and |strict| makes every warning an error. A |label|
// (1 to META_LABEL_MAX bytes) goes into the stub's .norvane section, and
// so do the fingerprint and any certificate of the |key| that signs it, the
// |shell| install.sh is to run with (absolute, or null for /bin/sh) and
// whether installers are to refuse to extract unless run as root; the
// text of |licence_file| goes into a section of its own.
struct build_request {
  int stub;
  const char *stub_path;
  const char *installer_name;
  const char *tar_name;
  compressor_choice compressor;
  int strict;
  const char *label;
  const signing_key *key;  // --sign, or null
  const char *licence_file;  // --license, or null
  const char *shell;       // --shell, or null
  int needs_root;          // --needs-root
};

// Writes the installer as a copy of the stub, the package header and the
// archive, with mode 0755. The file appears only when complete: an earlier
// file of that name is replaced at the end or left as it was; under
// --strict, a warning leaves it as it was too. Returns 0, or -1 after
// printing why.
int create_installer(const build_request *request);

#endif
