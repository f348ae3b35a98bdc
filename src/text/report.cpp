// SPDX-License-Identifier: MIT
#include "text/report.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Standard error is unbuffered: a line made whole first goes out in as few
// writes as a single fprintf would make, so that tar's lines beside ours
// do not cut into it. A longer one is written as it comes. Marked, like
// vprintf, so that the formats it passes on are the callers' to check.
__attribute__((format(printf, 3, 0))) static void vreport(const char *prefix,
                                                          int error,
                                                          const char *format,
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
  vreport("", error, format, args);
  va_end(args);
}

void report_error(int error, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport("", error, format, args);
  va_end(args);
}

void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport("", 0, format, args);
  va_end(args);
}

void report_warning(int as_error, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport(as_error ? "Error: " : "Warning: ", 0, format, args);
  va_end(args);
}
