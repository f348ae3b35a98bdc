// SPDX-License-Identifier: MIT
// The shipped stub's vfprintf: printf, fprintf and dprintf end in it, and
// a program that defines it keeps musl's, with all its floating point,
// out of the stub. snprintf and sprintf end in vsnprintf, which writes to
// the buffer directly instead of through a stream made up for it.
#include <stdarg.h>
#include <stdio.h>

#include "libc/format.h"

extern "C" int vfprintf(FILE *stream, const char *format, va_list args) {
  return write_formatted(stream, format, args);
}

extern "C" int vsnprintf(char *buffer, size_t size, const char *format,
                         va_list args) {
  return format_to_buffer(buffer, size, format, args);
}
