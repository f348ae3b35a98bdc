// Feeding the archive to the host's tar through a pipe.
#ifndef NORVANE_INSTALL_TAR_PIPE_H
#define NORVANE_INSTALL_TAR_PIPE_H

#include <stdint.h>
#include <stdio.h>

// Returns the tar command line for |action| (TAR_EXTRACT or TAR_LIST) on an
// archive that starts with the |length| bytes at |magic|: the plain form, or
// one with the flag for the compressor those bytes name.
const char *tar_command_for(int action, const unsigned char *magic,
                            size_t length);

// Pipes the archive (|archive_offset| to end of |stream|) into tar for
// |action|. For TAR_EXTRACT it first creates and enters |target_dir| and
// stays there; |created| (may be null) tells whether this call made it.
// Returns 0 when tar read everything and succeeded, -1 after printing why.
int pipe_archive_to_tar(FILE *stream, int64_t archive_offset, int action,
                        const char *tar_command, const char *target_dir,
                        int *created);

#endif
