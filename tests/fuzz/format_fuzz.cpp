// SPDX-License-Identifier: MIT
// Differential fuzzing of the stub's printf against the host's snprintf,
// over what the stub's implements: each input is read as a run of
// conversions (flags, width and precision as digits or *, a length, the
// conversion, and its argument), each between text of the input's own,
// written into a buffer of a size the input picks. Both must write the
// same bytes and count the same. Only the combinations whose result C
// defines are made: # with o x X, + and space with d i, 0 with integers,
// c s p without a length, p and c without a precision.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "libc/format.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace {

struct input {
  const uint8_t *data;
  size_t size;
};

unsigned take(input *in) {
  if (in->size == 0) return 0;
  in->size--;
  return *in->data++;
}

uint64_t take_wide(input *in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; i++) value = value << 8 | take(in);
  return value;
}

int ours(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int count = format_to_buffer(buffer, size, format, args);
  va_end(args);
  return count;
}

// One byte more than any size given, a NUL for the message below.
enum { ROOM = 2048 };
char host_out[ROOM + 1], our_out[ROOM + 1];

// Both, with |stars| ints for * before |value|; the same bytes and counts.
template <class T>
void compare(const char *format, size_t size, int stars, int width,
             int precision, T value) {
  memset(host_out, 'x', ROOM);
  memset(our_out, 'x', ROOM);
  int host, mine;
  if (stars == 0) {
    host = snprintf(host_out, size, format, value);
    mine = ours(our_out, size, format, value);
  } else if (stars == 1) {
    int star = width != INT32_MIN ? width : precision;
    host = snprintf(host_out, size, format, star, value);
    mine = ours(our_out, size, format, star, value);
  } else {
    host = snprintf(host_out, size, format, width, precision, value);
    mine = ours(our_out, size, format, width, precision, value);
  }
  if (host != mine || memcmp(host_out, our_out, ROOM) != 0) {
    fprintf(stderr, "format \"%s\", size %zu: host %d \"%s\", ours %d \"%s\"\n",
            format, size, host, host_out, mine, our_out);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input in = {data, size};
  static const char CONVERSIONS[] = "diuoxXcsp%";
  static const char *const LENGTHS[] = {"",   "hh", "h", "l",
                                        "ll", "z",  "j", "t"};
  static const char *const STRINGS[] = {
      "", "a", "norvane", "x y\tz",
      "a string of some length, well past a few words"};
  while (in.size > 0) {
    char format[96];
    size_t at = 0;
    // Text before, from the input, without a %.
    unsigned text = take(&in) % 8;
    for (unsigned i = 0; i < text && in.size > 0; i++) {
      char c = (char)take(&in);
      format[at++] = c == '%' || c == '\0' ? '_' : c;
    }
    char conversion = CONVERSIONS[take(&in) % (sizeof CONVERSIONS - 1)];
    int integer = strchr("diuoxX", conversion) != NULL;
    int is_signed = conversion == 'd' || conversion == 'i';
    unsigned flags = take(&in);
    format[at++] = '%';
    if (conversion != '%') {
      if (flags & 1) format[at++] = '-';
      if ((flags & 2) && integer) format[at++] = '0';
      if ((flags & 4) && is_signed) format[at++] = '+';
      if ((flags & 8) && is_signed) format[at++] = ' ';
      if ((flags & 16) && strchr("oxX", conversion) != NULL) format[at++] = '#';
    }
    int stars = 0, width = INT32_MIN, precision = INT32_MIN;
    unsigned shape = take(&in);
    if (conversion != '%') {
      if ((shape & 3) == 1) {
        at += (size_t)sprintf(format + at, "%u", take(&in) % 300);
      } else if ((shape & 3) == 2) {
        format[at++] = '*';
        width = (int)(take(&in) % 601) - 300;
        stars++;
      }
      if (conversion != 'p' && conversion != 'c') {
        if ((shape & 12) == 4) {
          at += (size_t)sprintf(format + at, ".%u", take(&in) % 300);
        } else if ((shape & 12) == 8) {
          format[at++] = '.';
          format[at++] = '*';
          precision = (int)(take(&in) % 601) - 300;
          stars++;
        } else if ((shape & 12) == 12) {
          format[at++] = '.';
        }
      }
    }
    const char *length = integer ? LENGTHS[(shape >> 4) % 8] : "";
    at += (size_t)sprintf(format + at, "%s%c", length, conversion);
    text = take(&in) % 4;
    for (unsigned i = 0; i < text && in.size > 0; i++) {
      char c = (char)take(&in);
      format[at++] = c == '%' || c == '\0' ? '_' : c;
    }
    format[at] = '\0';
    size_t room = take(&in) % 8 == 0 ? take(&in) % 64 : (size_t)ROOM;
    uint64_t value = take_wide(&in);

    if (conversion == '%') {
      compare(format, room, 0, width, precision, 0);
    } else if (conversion == 'c') {
      compare(format, room, stars, width, precision, (int)(value & 0xff));
    } else if (conversion == 's') {
      compare(format, room, stars, width, precision,
              STRINGS[value % (sizeof STRINGS / sizeof *STRINGS)]);
    } else if (conversion == 'p') {
      compare(format, room, stars, width, precision,
              (void *)(uintptr_t)(value | 1));
    } else if (!strcmp(length, "l")) {
      compare(format, room, stars, width, precision, (long)value);
    } else if (!strcmp(length, "ll")) {
      compare(format, room, stars, width, precision, (long long)value);
    } else if (!strcmp(length, "z")) {
      compare(format, room, stars, width, precision, (size_t)value);
    } else if (!strcmp(length, "j")) {
      compare(format, room, stars, width, precision, (intmax_t)value);
    } else if (!strcmp(length, "t")) {
      compare(format, room, stars, width, precision, (ptrdiff_t)value);
    } else {
      compare(format, room, stars, width, precision, (int)value);
    }
  }
  return 0;
}
