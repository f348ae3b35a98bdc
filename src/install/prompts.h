// SPDX-License-Identifier: MIT
// The yes/no questions asked with --confirm, and of a package's licence.
#ifndef NORVANE_INSTALL_PROMPTS_H
#define NORVANE_INSTALL_PROMPTS_H

#include <stdint.h>
#include <stdio.h>

enum { PROMPT_ATTEMPTS = 5 };

// Where answers are read from: a descriptor, and whether its end was
// reached (start it at 0).
struct prompt_input {
  int fd;
  int ended;
};

// What an extraction is about to do: |size| bytes, what the package
// unpacks to when |unpacked|, otherwise the archive's own size, into
// |target_dir|, or, where |fallback| is not null, into a new directory
// under it.
struct extract_plan {
  uint64_t size;
  int unpacked;
  const char *target_dir;
  const char *fallback;
};

// Each returns 0 for yes, 1 for no, -1 when five answers were unusable.
// The _from forms read |in| and prompt on |out|; the plain forms use
// standard input and standard output.
int ask_extract_confirmation(const extract_plan *plan);
int ask_extract_confirmation_from(prompt_input *in, FILE *out,
                                  const extract_plan *plan);
int ask_exec_confirmation(char *const *script_args);
int ask_exec_confirmation_from(prompt_input *in, FILE *out,
                               char *const *script_args);
// The same answers, but that an empty line is no: only "y" accepts.
int ask_licence_acceptance(void);
int ask_licence_acceptance_from(prompt_input *in, FILE *out);

#endif
