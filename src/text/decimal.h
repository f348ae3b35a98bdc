// SPDX-License-Identifier: MIT
// Decimal numbers wherever the program reads them: options, environment
// variables, the files and headers it takes apart, what other programs
// print.
#ifndef NORVANE_TEXT_DECIMAL_H
#define NORVANE_TEXT_DECIMAL_H

#include <stdint.h>

// Reads the decimal digits at |*at|, up to |end| or, where |end| is NULL,
// up to the first byte that is not a digit, and no more of them than keep
// the number at most |limit| (0 to INT64_MAX). Moves |*at| past them and
// returns the number; returns -1 and leaves |*at| when it reads no digit.
// A digit still at |*at| afterwards tells of a number past |limit|.
int64_t read_decimal(const char **at, const char *end, int64_t limit);

#endif
