// SPDX-License-Identifier: MIT
// Fuzzes the yes/no answer reader with the input as standard input: both
// prompts are asked in turn on the same bytes.
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "install/prompts.h"
#include "memory_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *out = fopen("/dev/null", "w");
  if (size == 0) return 0;
  prompt_input in = {memory_fd(data, size), 0};
  if (in.fd < 0) return 0;
  char word[] = "arg";
  char *args[] = {word, word, nullptr};
  extract_plan plan = {size, 0, "pkg.run.dir", nullptr};
  ask_extract_confirmation_from(&in, out, &plan);
  ask_exec_confirmation_from(&in, out, args);
  close(in.fd);
  return 0;
}
