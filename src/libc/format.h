// SPDX-License-Identifier: MIT
// The stub's printf: what vfprintf is in the shipped program, in place of
// the C library's.
#ifndef NORVANE_LIBC_FORMAT_H
#define NORVANE_LIBC_FORMAT_H

#include <stdarg.h>
#include <stdio.h>

// |format| with |args| written to |stream| through fwrite, as vfprintf
// writes it: the flags - 0 + space #, widths and precisions as numbers or
// *, the lengths hh h l ll z j t and the conversions d i u o x X c s p %.
// Any other conversion, floating point among them, is written as it
// stands. Returns the count of bytes written, or -1 when a write failed
// (the stream's error is set) or the count would pass INT_MAX (errno
// EOVERFLOW).
int write_formatted(FILE *stream, const char *format, va_list args);

// The same into |buffer|, as vsnprintf writes it: at most |size| - 1
// bytes and a NUL (nothing when |size| is 0). Returns the count of bytes
// the whole text takes, or -1 (errno EOVERFLOW) past INT_MAX.
int format_to_buffer(char *buffer, size_t size, const char *format,
                     va_list args);

#endif
