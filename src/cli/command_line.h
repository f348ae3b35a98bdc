// SPDX-License-Identifier: MIT
// The command line as it was given, for the words whose place counts:
// option parsers that permute move words about, glibc's late and musl's at
// once; and the short options that both parsers take.
#ifndef NORVANE_CLI_COMMAND_LINE_H
#define NORVANE_CLI_COMMAND_LINE_H

// A heap copy of the |argc| + 1 pointers of |argv|, or null after printing
// why. The caller frees it.
char **copy_command_line(int argc, char *const *argv);

// The index in |given| of the word that holds |text| (the word itself, or
// the argument after an "=" in it), or -1.
int word_holding(char *const *given, int argc, const char *text);

// The short options of both command lines. musl's parser does not read
// POSIXLY_CORRECT itself: when it is set, the "+" at the front of the
// string stops both parsers at the first bare word, as glibc's does.
const char *short_options(void);

#endif
