// SPDX-License-Identifier: MIT
// Showing a page of text, such as a package's licence, to whoever runs
// the installer.
#ifndef NORVANE_INSTALL_SHOW_TEXT_H
#define NORVANE_INSTALL_SHOW_TEXT_H

#include <stddef.h>

// Shows the |length| bytes of |text| on standard output, ended by a
// newline: on a terminal through $PAGER (its words, the first a program
// found on PATH, run without a shell) or else more, with the text on its
// standard input; as it is when standard output is no terminal, or no
// pager could be started. Returns once the pager has ended.
void show_text(const char *text, size_t length);

#endif
