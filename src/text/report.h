// SPDX-License-Identifier: MIT
// How the program says that something failed: one line on standard error,
// printed by the function that meets the failure, in the shape of BSD's
// err and warn.
#ifndef NORVANE_TEXT_REPORT_H
#define NORVANE_TEXT_REPORT_H

// A call failed: the text, ": " and what errno says, as in "Cannot open
// pkg.run: No such file or directory".
void report_errno(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// The same with the error number |error| in place of errno's.
void report_error(int error, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// A failure that no error number describes: the text alone.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A mistake that may be let pass: "Warning: TEXT", or "Error: TEXT" where
// the user asked for it not to be (|as_error|).
void report_warning(int as_error, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
