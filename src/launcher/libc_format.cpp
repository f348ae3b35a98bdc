// SPDX-License-Identifier: MIT
// The shipped stub's vfprintf: printf, fprintf, snprintf, sprintf and
// dprintf all end in it, and a program that defines it keeps musl's,
// with all its floating point, out of the stub.
#include <stdarg.h>
#include <stdio.h>

#include "process/format.h"

extern "C" int vfprintf(FILE *stream, const char *format, va_list args) {
  return write_formatted(stream, format, args);
}
