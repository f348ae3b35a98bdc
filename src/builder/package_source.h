// SPDX-License-Identifier: MIT
// Where the builder's archive comes from, and the programs it passes
// through: the host's tar packing a directory, a compressor, and a
// decompressor that lets the builder look into a compressed archive.
#ifndef NORVANE_BUILDER_PACKAGE_SOURCE_H
#define NORVANE_BUILDER_PACKAGE_SOURCE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "cli/progress.h"

// Checks that the host's tar can pack |directory| reproducibly and that
// |installer_name| does not lie inside it, then starts it. Returns the
// descriptor its archive comes out of and sets |*pid|, or -1 after
// printing why.
int start_packing(const char *directory, const char *installer_name,
                  pid_t *pid);

// Receives what comes out of a filter.
struct filter_sink {
  int (*take)(void *context, const unsigned char *bytes, size_t length);
  void *context;
};

// A program that we feed and drain at once, so that neither waits for the
// other: its input and output are pipes of ours, in constant memory.
struct filter {
  pid_t pid;         // -1 when none runs
  int in;            // our end of its input; -1 once closed
  int out;           // our end of its output; -1 once it ended
  const char *name;  // the program
  filter_sink sink;
  // Drawn again a few times a second while the program keeps us waiting,
  // or null; left to the caller to set.
  progress_meter *meter;
};

// How to compress: a COMPRESS_ code, the level (-1: the program's own
// default) and, for xz and zstd, the threads (0: every core).
struct compressor_choice {
  int compression;
  int level;
  int threads;
};

// Starts the compressor |choice| names, or the decompressor for
// |compression|. Return 0, or -1 with errno set (nothing printed).
int start_compressor(filter *f, const compressor_choice *choice,
                     filter_sink sink);
int start_decompressor(filter *f, int compression, filter_sink sink);

// Feeds |length| bytes into the filter, handing what comes out to its
// sink meanwhile. Returns 0, -1 when the filter no longer reads or the
// sink refused.
int filter_feed(filter *f, const unsigned char *bytes, size_t length);

// Ends the input, passes on everything that still comes out and waits for
// the program. Returns 0, or -1 when it failed (said unless |quiet|) or
// the sink refused more.
int filter_finish(filter *f, int quiet);

// Stops the program, whatever it is doing.
void filter_stop(filter *f);

// About how many bytes start_packing's tar writes for |directory|: every
// entry's headers and the data of regular files, links not followed; what
// cannot be examined counts as nothing (tar says why when it packs).
// Returns 0 when the directory cannot be listed.
uint64_t packed_size(const char *directory);

// Waits for a child that produced our input (the packing tar) and says how
// it failed. Returns 0 or -1.
int finish_producer(pid_t pid, const char *name);

#endif
