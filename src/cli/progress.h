// SPDX-License-Identifier: MIT
// A live percentage at the end of the current line, for long steps on a
// terminal.
#ifndef NORVANE_CLI_PROGRESS_H
#define NORVANE_CLI_PROGRESS_H

#include <stdint.h>
#include <stdio.h>

struct progress_meter {
  FILE *out;           // null: nothing is ever shown
  const char *prefix;  // shown before the percentage
  uint64_t total;
  int64_t show_after;  // monotonic nanoseconds of the next possible redraw
  int percent;         // the one on screen, -1 for none
  int prefix_width;    // characters on screen before the percentage
  int digits;          // characters of the percentage
  int amounts;         // shows bytes done, of how many, and the rate
  int64_t started;     // monotonic nanoseconds of the start
  int compressing;     // the input is all read: the seconds instead of the rate
  uint64_t done;       // as last noted
};

// Prepares |meter| for a step of |total| units. It shows anything only when
// |out| (may be null) is a terminal and the step runs longer than about a
// second.
void progress_start(progress_meter *meter, FILE *out, const char *prefix,
                    uint64_t total);

// The same for a step of |total| bytes (0: not known beforehand), shown as
// the bytes done, of how many, and the rate: "12.5 MiB of 40.0 MiB (31%),
// 8.1 MiB/s"; once |compressing| is set, the seconds since the start in
// place of the rate: "40.0 MiB of 40.0 MiB (100%), compressing, 12 s".
void progress_start_amounts(progress_meter *meter, FILE *out,
                            const char *prefix, uint64_t total);

// Notes that |done| units are done, redrawing a few times a second at most;
// progress_show(meter, meter->done) redraws as time goes on.
void progress_show(progress_meter *meter, uint64_t done);

// Erases what the meter showed, leaving the line as it was before.
void progress_clear(progress_meter *meter);

#endif
