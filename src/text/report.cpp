// SPDX-License-Identifier: MIT
#include "text/report.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Marked here as well, where their format is passed on.
void report_errno(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
void report_error(int error, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report_warning(int as_error, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Standard error is unbuffered: a line made whole first goes out in as few
// writes as a single fprintf would make, so that tar's lines beside ours
// do not cut into it. A longer one is written as it comes.
static void say(const char *prefix, int error, const char *format,
                va_list args) {
  char text[256];
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  const char *reason = error != 0 ? strerror(error) : NULL;
  if (length < 0 || (size_t)length >= sizeof text) {
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    prefix = "";
    text[0] = '\0';
  }
  fprintf(stderr, "%s%s%s%s\n", prefix, text, reason != NULL ? ": " : "",
          reason != NULL ? reason : "");
}

void report_errno(const char *format, ...) {
  int error = errno;
  va_list args;
  va_start(args, format);
  say("", error, format, args);
  va_end(args);
}

void report_error(int error, const char *format, ...) {
  va_list args;
  va_start(args, format);
  say("", error, format, args);
  va_end(args);
}

void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  say("", 0, format, args);
  va_end(args);
}

void report_warning(int as_error, const char *format, ...) {
  va_list args;
  va_start(args, format);
  say(as_error ? "Error: " : "Warning: ", 0, format, args);
  va_end(args);
}
