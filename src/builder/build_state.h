// SPDX-License-Identifier: MIT
// What the parts of one build share: create_installer.cpp runs the build
// and opens its inputs and output, installer_file.cpp writes the output.
#ifndef NORVANE_BUILDER_BUILD_STATE_H
#define NORVANE_BUILDER_BUILD_STATE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <tomcrypt.h>

#include "builder/create_installer.h"
#include "builder/package_source.h"
#include "builder/tar_scan.h"
#include "cli/progress.h"
#include "package/meta_section.h"
#include "package/package_format.h"
#include "signing/digest_child.h"

// The open files and children of one build.
struct build {
  const build_request *request;
  int stub;
  int tar;
  int out;
  const char *installer_name;
  char *temp;  // the output's name until it is renamed
  unsigned char *buffer;
  size_t first_length;  // bytes of the archive already in |buffer|
  progress_meter meter;
  tar_scan scan;      // whether the archive holds install.sh at its top
  pid_t packer;       // the tar that packs a directory, or -1
  filter compressor;  // compresses the archive, when asked to
  filter peek;        // decompresses a compressed one for the scan
  int compression;    // the archive's own, as its first bytes say
  int peek_missing;   // no decompressor for it here
  int peek_whole;     // the scan saw all that the decompressor gave
  hash_state md;
  digest_child sha;  // digests the archive when the installer is signed
  uint64_t size;
  uint64_t packed;  // bytes of the source read so far
  meta_text meta;   // the .norvane section's text
  char *licence;    // --license's text, or null
  size_t licence_length;
  int64_t meta_at;  // its offset in the output
  // The offset of the signature's value in the output, which a signer
  // fills in once everything else is written, before the rename.
  int64_t signature_at;
  int write_failed;  // said so already: a compressor's rest fails too
};

// What the scan saw is the whole archive unless it came through a
// decompressor that could not run or failed.
inline int scan_saw_whole(const build *b) {
  return b->compression == COMPRESS_NONE || b->peek_whole;
}

// A build ended by a signal removes its temporary file first.
void stop_if_interrupted(build *b);

// Reads up to COPY_BLOCK bytes of |fd| into |block|. Returns the count,
// 0 at end of file, -1 after "Read tar error".
ssize_t read_block(build *b, int fd, unsigned char *block);

// What goes into the installer, as a filter_sink: digested and written as
// it comes. Returns 0, or -1.
int take_archive(void *context, const unsigned char *bytes, size_t length);

// A write that failed says what builds have always said, |words|, then
// which file and why; once, however many writes fail after it. Returns -1.
int write_failed(build *b, const char *words);

// Writes the stub, its section, the package header and the archive into
// the temporary output, signs it if asked and gives it mode 0755. Returns
// 0, or -1 after printing why.
int write_installer(build *b);

#endif
