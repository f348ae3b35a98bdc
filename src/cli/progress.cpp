// SPDX-License-Identifier: MIT
// The percentage is drawn after whatever the line already holds and taken
// back with backspaces, so the finished screen reads as if it never was.
#include "cli/progress.h"

#include <time.h>
#include <unistd.h>

enum : int64_t {
  FIRST_DELAY = 1000000000,  // quick steps never show a percentage
  REDRAW_DELAY = 250000000,
};

static int64_t now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

void progress_start(progress_meter *meter, FILE *out, const char *prefix,
                    uint64_t total) {
  meter->out = out != NULL && isatty(fileno(out)) ? out : NULL;
  meter->prefix = prefix;
  meter->total = total;
  meter->started = meter->out != NULL ? now() : 0;
  meter->show_after = meter->started + FIRST_DELAY;
  meter->percent = -1;
  meter->prefix_width = 0;
  meter->digits = 0;
  meter->amounts = 0;
  meter->compressing = 0;
  meter->done = 0;
}

void progress_start_amounts(progress_meter *meter, FILE *out,
                            const char *prefix, uint64_t total) {
  progress_start(meter, out, prefix, total);
  meter->amounts = 1;
}

// Takes back the last |count| characters shown; |blank| also blanks them.
static void erase(progress_meter *meter, int count, int blank) {
  for (int i = 0; i < count; i++) fwrite("\b", 1, 1, meter->out);
  if (!blank) return;
  for (int i = 0; i < count; i++) fwrite(" ", 1, 1, meter->out);
  for (int i = 0; i < count; i++) fwrite("\b", 1, 1, meter->out);
}

// |before|, then |bytes| in MiB with one decimal, at |out|; returns where
// it ends.
static char *put_mib(char *out, size_t room, const char *before,
                     uint64_t bytes) {
  uint64_t tenths = bytes * 10 / (1024 * 1024);
  int n = snprintf(out, room, "%s%llu.%llu MiB", before,
                   (unsigned long long)(tenths / 10),
                   (unsigned long long)(tenths % 10));
  return out + (n < 0 ? 0 : (size_t)n < room ? n : room - 1);
}

// Draws "DONE of TOTAL (P%), RATE/s" after the prefix, over what was there.
static void show_amounts(progress_meter *meter, uint64_t done, int64_t t) {
  char text[96], *at = text, *end = text + sizeof text;
  int64_t elapsed_ms = (t - meter->started) / 1000000;

  // A total that was counted beforehand may fall short of what came.
  if (meter->total > 0 && meter->total < done) meter->total = done;
  at = put_mib(at, end - at, "", done);
  if (meter->total > 0) {
    at = put_mib(at, end - at, " of ", meter->total);
    at += snprintf(at, end - at, " (%d%%)", (int)(done * 100 / meter->total));
  }
  if (meter->compressing) {
    snprintf(at, end - at, ", compressing, %d s", (int)(elapsed_ms / 1000));
  } else {
    at = put_mib(at, end - at, ", ",
                 elapsed_ms > 0 ? done * 1000 / elapsed_ms : 0);
    snprintf(at, end - at, "/s");
  }
  if (meter->percent < 0)
    meter->prefix_width = fprintf(meter->out, "%s", meter->prefix);
  else
    erase(meter, meter->digits, 1);
  meter->digits = fprintf(meter->out, "%s", text);
  meter->percent = 0;
  fflush(meter->out);
}

void progress_show(progress_meter *meter, uint64_t done) {
  meter->done = done;
  if (meter->out == NULL) return;
  int64_t t = now();
  if (t < meter->show_after) return;
  meter->show_after = t + REDRAW_DELAY;
  if (meter->amounts) return show_amounts(meter, done, t);
  int percent = meter->total == 0 || done >= meter->total
                    ? 100
                    : (int)(done * 100 / meter->total);
  if (percent == meter->percent) return;
  // The prefix is drawn once; the digits only grow, so they simply
  // overwrite the ones before.
  if (meter->percent < 0)
    meter->prefix_width = fprintf(meter->out, "%s", meter->prefix);
  else
    erase(meter, meter->digits, 0);
  meter->digits = fprintf(meter->out, "%d%%", percent);
  meter->percent = percent;
  fflush(meter->out);
}

void progress_clear(progress_meter *meter) {
  if (meter->out == NULL || meter->percent < 0) return;
  erase(meter, meter->prefix_width + meter->digits, 1);
  meter->percent = -1;
  fflush(meter->out);
}
