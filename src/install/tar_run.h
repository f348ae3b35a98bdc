// Running the host's tar on the archive, which tar reads straight from the
// installer's own file.
#ifndef NORVANE_INSTALL_TAR_RUN_H
#define NORVANE_INSTALL_TAR_RUN_H

#include <stddef.h>
#include <stdint.h>

// Returns the tar command line for |action| (TAR_EXTRACT or TAR_LIST) on an
// archive that starts with the |length| bytes at |magic|: the plain form, or
// one with the flag for the compressor those bytes name; for an extraction
// |as_root|, one that does not restore the archive's owners.
const char *tar_command_for(int action, int as_root,
                            const unsigned char *magic, size_t length);

// Runs tar for |action| with the archive (|archive_offset| to the end of the
// file open as |fd|) on its standard input. For TAR_EXTRACT the current
// directory must be the target directory, named |target_dir| in what we
// print. Returns 0 when tar succeeded, -1 after printing why.
int run_tar_on_archive(int fd, int64_t archive_offset, int action,
                       const char *tar_command, const char *target_dir);

#endif
