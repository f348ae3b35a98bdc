// SPDX-License-Identifier: MIT
// Yes/no prompts: the first character of a line decides, an empty line is
// yes (but to a licence), and the rest of the line is thrown away.
#include "install/prompts.h"

#include <inttypes.h>
#include <unistd.h>

#include "package/package_format.h"
#include "process/interrupts.h"

static void print_extract_prompt(FILE *out, const void *context) {
  const extract_plan *p = (const extract_plan *)context;
  fprintf(out,
          "About to extract %" PRIu64 " KB (%s size) in %s%s ... Proceed? "
          "[y/n] ",
          size_in_kb(p->size), p->unpacked ? "unpacked" : "archive",
          p->fallback != NULL ? "a new directory under " : "",
          p->fallback != NULL ? p->fallback : p->target_dir);
}

static void print_exec_prompt(FILE *out, const void *context) {
  char *const *args = (char *const *)context;
  fputs("OK to execute: install.sh ", out);
  for (; args != NULL && *args != NULL; args++) fprintf(out, "%s ", *args);
  fputs("? [y/n] ", out);
}

// A byte at a time, so that whatever follows the answers stays in the
// input for the script. The end of input, once seen, is remembered as a
// stream remembers it: one end typed at a terminal answers every prompt
// left, instead of each waiting for one of its own.
static int next_byte(prompt_input *in) {
  unsigned char byte;
  if (in->ended) return EOF;
  ssize_t n = read(in->fd, &byte, 1);
  if (n == 1) return byte;
  if (n == 0) in->ended = 1;
  return EOF;
}

// |empty| is what an empty line answers.
static int ask(prompt_input *in, FILE *out,
               void (*print_prompt)(FILE *, const void *),
               const void *context, int empty) {
  int result = -1;
  // A signal from here on closes the input, and one that came before is
  // seen before the prompt: none can slip in between the check and the
  // read. A read that a signal cut short or refused is no answer: asking
  // again would wait for input once more, when the run is to end.
  close_on_interrupt(in->fd);
  for (int attempt = 0; attempt < PROMPT_ATTEMPTS; attempt++) {
    if (pending_interrupt() != 0) break;
    print_prompt(out, context);
    fflush(out);
    int answer = next_byte(in);
    for (int c = answer; c != '\n' && c != EOF;) c = next_byte(in);
    if (pending_interrupt() != 0) break;
    // Both cases by hand: tolower would bring in musl's for two letters.
    int no = answer == 'n' || answer == 'N';
    if (no || answer == 'y' || answer == 'Y' || answer == '\n') {
      result = answer == '\n' ? empty : no;
      break;
    }
  }
  close_on_interrupt(-1);
  return result;
}

// The answers to every prompt of a run come from one input.
static prompt_input standard_input = {STDIN_FILENO, 0};

int ask_extract_confirmation_from(prompt_input *in, FILE *out,
                                  const extract_plan *plan) {
  return ask(in, out, print_extract_prompt, plan, 0);
}

int ask_extract_confirmation(const extract_plan *plan) {
  return ask_extract_confirmation_from(&standard_input, stdout, plan);
}

int ask_exec_confirmation_from(prompt_input *in, FILE *out,
                               char *const *script_args) {
  return ask(in, out, print_exec_prompt, script_args, 0);
}

int ask_exec_confirmation(char *const *script_args) {
  return ask_exec_confirmation_from(&standard_input, stdout, script_args);
}

static void print_question(FILE *out, const void *question) {
  fputs((const char *)question, out);
}

// Only a "y" accepts a licence: an empty line is no answer.
int ask_licence_acceptance_from(prompt_input *in, FILE *out) {
  return ask(in, out, print_question, "Do you accept this licence? [y/n] ", 1);
}

int ask_licence_acceptance(void) {
  return ask_licence_acceptance_from(&standard_input, stdout);
}
