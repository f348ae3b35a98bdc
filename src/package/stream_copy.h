// Copying a stream to its end in COPY_CHUNK reads, handed on in larger
// pieces.
#ifndef NORVANE_PACKAGE_STREAM_COPY_H
#define NORVANE_PACKAGE_STREAM_COPY_H

#include <stddef.h>
#include <stdio.h>

enum { GATHER_SIZE = 1 << 16 };

// Receives one piece of the copy; returns 0, or -1 after printing why.
typedef int (*piece_sink)(const unsigned char *piece, size_t length,
                          void *context);

// Reads |in| from its position to end of file, COPY_CHUNK bytes at a time,
// and hands the bytes to |sink| in pieces of up to GATHER_SIZE. Returns 0,
// or -1 after "Read tar error" or the sink's own message.
int copy_in_pieces(FILE *in, piece_sink sink, void *context);

#endif
