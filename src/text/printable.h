// SPDX-License-Identifier: MIT
// Text that a terminal shows as it is: the label, a line of its own, and
// the licence, a page of lines, that an installer shows its customer.
#ifndef NORVANE_TEXT_PRINTABLE_H
#define NORVANE_TEXT_PRINTABLE_H

#include <stddef.h>
#include <stdint.h>

// The length of the printable UTF-8 character at |text| (|left| bytes on,
// at least one), its code point in |*point|; or 0: a C0 or C1 control,
// DEL, a byte out of place, an overlong form, a surrogate or a code point
// past U+10FFFF. A terminal takes a C1 control, in UTF-8 or as a lone
// byte, as the start of a sequence, as it does ESC.
size_t printable_utf8(const unsigned char *text, size_t left, uint32_t *point);

// Whether |text| is a licence's: printable UTF-8, tabs, line and form
// feeds and carriage returns. Returns 0 when it is, or the line (from 1)
// where the first byte that is none of these stands.
size_t licence_fault(const char *text, size_t length);

#endif
