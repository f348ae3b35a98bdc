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
  meter->show_after = meter->out != NULL ? now() + FIRST_DELAY : 0;
  meter->percent = -1;
  meter->prefix_width = 0;
  meter->digits = 0;
}

// Takes back the last |count| characters shown; |blank| also blanks them.
static void erase(progress_meter *meter, int count, int blank) {
  for (int i = 0; i < count; i++) fputc('\b', meter->out);
  if (!blank) return;
  for (int i = 0; i < count; i++) fputc(' ', meter->out);
  for (int i = 0; i < count; i++) fputc('\b', meter->out);
}

void progress_show(progress_meter *meter, uint64_t done) {
  if (meter->out == NULL) return;
  int64_t t = now();
  if (t < meter->show_after) return;
  meter->show_after = t + REDRAW_DELAY;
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
