// SPDX-License-Identifier: MIT
// Printable UTF-8, judged a character at a time.
#include "text/printable.h"

#include <string.h>

// Takes a character's length from its first byte, decodes it and then judges the value, while the
// licence check walks a text by these lengths and counts lines.
size_t printable_utf8(const unsigned char *text, size_t left,
                      uint32_t *point) {
  unsigned char first = text[0];
  size_t length;

  *point = first;
  if (first < 0x80) return first >= ' ' && first != 0x7f ? 1 : 0;
  if (first >= 0xc2 && first <= 0xdf)
    length = 2;
  else if (first >= 0xe0 && first <= 0xef)
    length = 3;
  else if (first >= 0xf0 && first <= 0xf4)
    length = 4;
  else
    return 0;
  if (length > left) return 0;
  // Drops the length marker: 0xe4, of length 3, is masked with 0x0f and leaves 4.
  uint32_t value = first & (0x7f >> length);
  for (size_t i = 1; i < length; i++) {
    if ((text[i] & 0xc0) != 0x80) return 0;
    value = value << 6 | (text[i] & 0x3f);
  }
  // Indexed by length: e0 80 80 decodes to 0, below 0x800, so it is overlong.
  static const uint32_t LOWEST[] = {0, 0, 0x80, 0x800, 0x10000};
  *point = value;
  if (value < LOWEST[length] || value > 0x10ffff ||
      (value >= 0xd800 && value <= 0xdfff) || value <= 0x9f)
    return 0;
  return length;
}

size_t licence_fault(const char *text, size_t length) {
  const unsigned char *at = (const unsigned char *)text;
  const unsigned char *end = at + length;
  size_t line = 1;
  uint32_t point;

  while (at < end) {
    size_t step = printable_utf8(at, end - at, &point);
    // Lines end in a line feed; the other three lay out text within them.
    if (step == 0 && memchr("\t\n\f\r", *at, 4) == NULL) return line;
    line += *at == '\n';
    // An allowed control has step 0 and must still advance one byte, or the loop would never end.
    at += step != 0 ? step : 1;
  }
  return 0;
}
