// SPDX-License-Identifier: MIT
// The yes/no questions asked with --confirm.
#ifndef NORVANE_INSTALL_PROMPTS_H
#define NORVANE_INSTALL_PROMPTS_H

#include <stdint.h>
#include <stdio.h>

enum { PROMPT_ATTEMPTS = 5 };

// Each returns 0 for yes, 1 for no, -1 when five answers were unusable.
// The _from forms read |in| and prompt on |out|; the plain forms use the
// standard streams.
int ask_extract_confirmation(uint64_t archive_size, const char *target_dir);
int ask_extract_confirmation_from(FILE *in, FILE *out, uint64_t archive_size,
                                  const char *target_dir);
int ask_exec_confirmation(char *const *script_args);
int ask_exec_confirmation_from(FILE *in, FILE *out, char *const *script_args);

#endif
