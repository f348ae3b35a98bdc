// SPDX-License-Identifier: MIT
// The stub's printf. The C library's spends most of its bytes on floating
// point, and on aarch64 pulls in libgcc's quad-precision arithmetic for
// it; this program prints strings and integers alone. The compiler checks
// only that arguments match their conversions, and takes %f or %m as
// readily as %d: scripts/check-format-strings, run by every build, fails
// on a format in src/ that asks for a conversion this one lacks, and
// tests/check-stub-libc on a stub that took musl's vfprintf back.
#include "libc/format.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

// The flags, each the bit of its place in FLAG_CHARACTERS.
static const char FLAG_CHARACTERS[] = "-0+ #";
enum { LEFT = 1, ZERO = 2, PLUS = 4, SPACE = 8, ALTERNATE = 16 };

// No precision given: every byte of a string, at least one digit.
static const size_t NO_PRECISION = SIZE_MAX;

// What one call has written. The bytes gather here before they reach the
// stream, so that a short message goes to an unbuffered stderr in one
// write, as it does from the C library's vfprintf.
// Without a stream they go to |destination|, as far as it has |room|.
struct sink {
  FILE *stream;
  char *destination;
  size_t room;
  size_t count;
  int failed;
  size_t used;
  char buffer[128];
};

static void drain(sink *out) {
  if (out->stream == NULL) {
    size_t part = out->used < out->room ? out->used : out->room;
    memcpy(out->destination, out->buffer, part);
    out->destination += part;
    out->room -= part;
  } else if (out->used > 0 && !out->failed &&
             fwrite(out->buffer, 1, out->used, out->stream) != out->used) {
    out->failed = 1;
  }
  out->used = 0;
}

// Counts |length| more bytes; 0 once a write has failed, or when the count
// would pass what the int result can say.
static int count_bytes(sink *out, size_t length) {
  if (out->failed) return 0;
  if (length > (size_t)INT_MAX - out->count) {
    errno = EOVERFLOW;
    out->failed = 1;
    return 0;
  }
  out->count += length;
  return 1;
}

static void put(sink *out, const char *bytes, size_t length) {
  while (length > 0 && !out->failed) {
    if (out->used == sizeof out->buffer) drain(out);
    size_t part = sizeof out->buffer - out->used;
    if (part > length) part = length;
    memcpy(out->buffer + out->used, bytes, part);
    out->used += part;
    bytes += part;
    length -= part;
  }
}

static void put_repeated(sink *out, char byte, size_t count) {
  for (; count > 0 && !out->failed; count--) {
    if (out->used == sizeof out->buffer) drain(out);
    out->buffer[out->used++] = byte;
  }
}

// One conversion, or a run of the format's own bytes: |prefix| (a sign,
// 0x), |zeros| zeros and |length| bytes of |body|, with spaces before or
// after to |width|, or with the 0 flag zeros after the prefix. Counted
// whole first, so that a field too long for the count writes nothing.
static void put_field(sink *out, int flags, size_t width, const char *prefix,
                      size_t zeros, const char *body, size_t length) {
  size_t prefix_length = strlen(prefix);
  size_t size = prefix_length + zeros + length;
  size_t pad = width > size ? width - size : 0;
  if (!count_bytes(out, size) || !count_bytes(out, pad)) return;
  if (flags & ZERO) {
    zeros += pad;
    pad = 0;
  }
  if (!(flags & LEFT)) put_repeated(out, ' ', pad);
  put(out, prefix, prefix_length);
  put_repeated(out, '0', zeros);
  put(out, body, length);
  if (flags & LEFT) put_repeated(out, ' ', pad);
}

// The format's own bytes from |start| to |end|.
static void put_verbatim(sink *out, const char *start, const char *end) {
  put_field(out, 0, 0, "", 0, start, (size_t)(end - start));
}

// A width or precision written out; one past INT_MAX stands for any more,
// which no count can reach.
static size_t read_number(const char **at) {
  size_t number = 0;
  for (; **at >= '0' && **at <= '9'; (*at)++) {
    if (number <= (size_t)INT_MAX) number = number * 10 + (size_t)(**at - '0');
    if (number > (size_t)INT_MAX) number = (size_t)INT_MAX + 1;
  }
  return number;
}

// The integer argument of |length| ('H' for hh, 'q' for ll, 0 for none),
// widened: a signed one sign-extended, so that its sign is the top bit.
static unsigned long long take_integer(va_list *args, char length,
                                       int is_signed) {
  switch (length) {
    case 'H':
      return is_signed ? (unsigned long long)(signed char)va_arg(*args, int)
                       : (unsigned char)va_arg(*args, unsigned);
    case 'h':
      return is_signed ? (unsigned long long)(short)va_arg(*args, int)
                       : (unsigned short)va_arg(*args, unsigned);
    case 'l':
      return is_signed ? (unsigned long long)va_arg(*args, long)
                       : va_arg(*args, unsigned long);
    case 'q':
      return is_signed ? (unsigned long long)va_arg(*args, long long)
                       : va_arg(*args, unsigned long long);
    case 'z':
      return is_signed ? (unsigned long long)va_arg(*args, ssize_t)
                       : va_arg(*args, size_t);
    case 'j':
      return is_signed ? (unsigned long long)va_arg(*args, intmax_t)
                       : va_arg(*args, uintmax_t);
    case 't':
      return is_signed ? (unsigned long long)va_arg(*args, ptrdiff_t)
                       : (size_t)va_arg(*args, ptrdiff_t);
    default:
      return is_signed ? (unsigned long long)va_arg(*args, int)
                       : va_arg(*args, unsigned);
  }
}

// d i u o x X p: |value|'s digits, at least |precision| of them, after its
// sign or its 0x.
static void put_integer(sink *out, int flags, size_t width, size_t precision,
                        char conversion, unsigned long long value) {
  const char *prefix = "";
  if (conversion == 'd' || conversion == 'i') {
    if ((long long)value < 0) {
      prefix = "-";
      value = 0 - value;
    } else if (flags & PLUS) {
      prefix = "+";
    } else if (flags & SPACE) {
      prefix = " ";
    }
  }
  unsigned base = 10;
  if (conversion == 'o') base = 8;
  if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
    base = 16;
    if ((flags & ALTERNATE) && value != 0)
      prefix = conversion == 'X' ? "0X" : "0x";
  }
  const char *alphabet =
      conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // 64 bits are 22 octal digits.
  char digits[24];
  char *first = digits + sizeof digits;
  for (; value != 0; value /= base) *--first = alphabet[value % base];
  size_t length = (size_t)(digits + sizeof digits - first);

  // A precision asks for digits, and so takes the place of the 0 flag.
  if (precision == NO_PRECISION)
    precision = 1;
  else
    flags &= ~ZERO;
  size_t zeros = precision > length ? precision - length : 0;
  // The # of octal: a leading zero, unless the precision gave one.
  if (base == 8 && (flags & ALTERNATE) && zeros == 0) zeros = 1;
  put_field(out, flags, width, prefix, zeros, first, length);
}

static int format_into(sink &out, const char *format, va_list args) {
  out.count = 0;
  out.failed = 0;
  out.used = 0;
  // A va_list may be an array, which a pointer to the parameter is not.
  va_list next;
  va_copy(next, args);

  const char *at = format;
  while (*at != '\0') {
    const char *start = at;
    if (*at != '%') {
      while (*at != '\0' && *at != '%') at++;
      put_verbatim(&out, start, at);
      continue;
    }
    at++;
    int flags = 0;
    for (const char *flag;
         *at != '\0' && (flag = strchr(FLAG_CHARACTERS, *at)) != NULL; at++)
      flags |= 1 << (flag - FLAG_CHARACTERS);

    size_t width;
    if (*at == '*') {
      int given = va_arg(next, int);
      at++;
      width = (size_t)given;
      if (given < 0) {
        flags |= LEFT;
        width = 0 - width;
      }
    } else {
      width = read_number(&at);
    }
    if (flags & LEFT) flags &= ~ZERO;

    size_t precision = NO_PRECISION;
    if (*at == '.') {
      at++;
      if (*at == '*') {
        int given = va_arg(next, int);
        at++;
        if (given >= 0) precision = (size_t)given;
      } else {
        precision = read_number(&at);
      }
    }

    char length = 0;
    if (*at == 'h' || *at == 'l') {
      length = *at++;
      if (*at == length) {
        length = length == 'h' ? 'H' : 'q';
        at++;
      }
    } else if (*at == 'z' || *at == 'j' || *at == 't') {
      length = *at++;
    }

    char conversion = *at;
    if (conversion != '\0') at++;
    switch (conversion) {
      case '%':
        put_verbatim(&out, at - 1, at);
        break;
      case 'c': {
        char byte = (char)va_arg(next, int);
        put_field(&out, flags & ~ZERO, width, "", 0, &byte, 1);
        break;
      }
      case 's': {
        const char *string = va_arg(next, const char *);
        if (string == NULL) string = "(null)";
        // strnlen: a precision may end the string where no NUL follows.
        put_field(&out, flags & ~ZERO, width, "", 0, string,
                  strnlen(string, precision));
        break;
      }
      case 'p':
        put_integer(&out, flags | ALTERNATE, width, precision, conversion,
                    (uintptr_t)va_arg(next, void *));
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        put_integer(&out, flags, width, precision, conversion,
                    take_integer(&next, length,
                                 conversion == 'd' || conversion == 'i'));
        break;
      default:
        put_verbatim(&out, start, at);
        break;
    }
  }
  drain(&out);
  va_end(next);
  return out.failed ? -1 : (int)out.count;
}

int write_formatted(FILE *stream, const char *format, va_list args) {
  sink out;
  out.stream = stream;
  return format_into(out, format, args);
}

int format_to_buffer(char *buffer, size_t size, const char *format,
                     va_list args) {
  sink out;
  out.stream = NULL;
  out.destination = buffer;
  // One byte is kept for the NUL.
  out.room = size > 0 ? size - 1 : 0;
  int count = format_into(out, format, args);
  if (size > 0) *out.destination = '\0';
  return count;
}
