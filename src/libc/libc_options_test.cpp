// SPDX-License-Identifier: MIT
// The stub's getopt_long held against musl's, which it replaces, on every
// architecture: the same words, read one call at a time by both, must give
// the same answers, leave the words in the same order and say the same
// things. glibc's parser words its messages otherwise and moves the words
// it passes over at other moments, so on glibc there is nothing to compare.
#ifdef NORVANE_LIBC_ALONE
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libc/libc_test.h"

// Ours under names of their own, beside musl's.
#define getopt own_getopt
#define getopt_long own_getopt_long
#define optarg own_optarg
#define optind own_optind
#define opterr own_opterr
#define optopt own_optopt
#include "libc/libc_options.cpp"
#undef getopt
#undef getopt_long
#undef optarg
#undef optind
#undef opterr
#undef optopt

namespace {

int flag;

const struct option TABLE[] = {
    {"version", no_argument, &flag, 1},    {"verify", required_argument, &flag, 2},
    {"list", no_argument, &flag, 3},       {"licenses", no_argument, &flag, 4},
    {"tar", required_argument, &flag, 5},  {"target", required_argument, &flag, 6},
    {"sign", required_argument, &flag, 7}, {"signers", required_argument, &flag, 8},
    {"help", no_argument, NULL, 'h'},      {"level", optional_argument, NULL, 9},
    {NULL, 0, NULL, 0},
};

struct parser {
  int (*parse)(int, char *const *, const char *, const struct option *, int *);
  char **arg;
  int *ind, *err, *opt;
};

// Everything a caller can see of one parse of |words| to its end, as text.
void trace(const parser &p, const char *optstring, const char *words,
           char *out, size_t size) {
  char copy[256], *argv[32];
  int argc = 0;
  snprintf(copy, sizeof copy, "%s", words);
  for (char *w = strtok(copy, " "); w != NULL && argc < 31; w = strtok(NULL, " "))
    argv[argc++] = w;
  argv[argc] = NULL;
  for (char *w = copy; w < copy + strlen(words); w++)
    if (*w == '_') *w = ' ';  // "_" stands for a space inside a word

  char name[] = "/tmp/libc_options_XXXXXX";
  int file = mkstemp(name);
  unlink(name);
  int saved = dup(2);
  dup2(file, 2);
  size_t used = 0;
  *p.ind = 0;
  *p.err = 1;
  for (int calls = 0; calls < 20; calls++) {
    int index = -1;
    flag = 0;
    int c = p.parse(argc, argv, optstring, TABLE, &index);
    used += snprintf(out + used, size - used, "[%d ind=%d arg=%s opt=%d flag=%d idx=%d]",
                     c, *p.ind, *p.arg != NULL ? *p.arg : "(null)", *p.opt, flag,
                     index);
    if (c == -1 || used >= size) break;
  }
  dup2(saved, 2);
  close(saved);
  used += snprintf(out + used, size - used, " argv:");
  for (int i = 0; i < argc && used < size; i++)
    used += snprintf(out + used, size - used, " %s", argv[i]);
  char said[512];
  ssize_t n = pread(file, said, sizeof said - 1, 0);
  close(file);
  said[n > 0 ? n : 0] = '\0';
  if (used < size) snprintf(out + used, size - used, " said: %s", said);
}

}  // namespace

TEST(OwnOptions, AnswerAsMuslDoes) {
  static const char *const OPTSTRINGS[] = {"h", "+h", ":h", "+:h", "hx:", "hy::"};
  static const char *const CASES[] = {
      "p",
      "p -h",
      "p --help",
      "p a b -h c",
      "p a --tar t b --list c",
      "p --version --verify=f x",
      "p --ver",
      "p --veri f",
      "p --li",
      "p --lis --lic",
      "p --sign k --signers s --sig",
      "p --target",
      "p --tar",
      "p --list=1",
      "p --level --level=3 --le",
      "p --tar= --tar=a=b",
      "p --nothing a",
      "p --nothing=1",
      "p -- -h --list",
      "p a -- -h",
      "p - -h -",
      "p -hh -hx -xh",
      "p -x",
      "p -xval -x val -x",
      "p -y -yval -y val",
      "p -hz a -q",
      "p -: -+ -=",
      "p -\xe9 -h\xc3\xa9",
      "p ---x --=a -",
      "p a b c",
      "p a --help -- b",
      "p --help_x",
  };
  parser musl = {getopt_long, &optarg, &optind, &opterr, &optopt};
  parser own = {own_getopt_long, &own_optarg, &own_optind, &own_opterr,
                &own_optopt};
  for (const char *optstring : OPTSTRINGS)
    for (const char *words : CASES) {
      char expected[4096], got[4096];
      trace(musl, optstring, words, expected, sizeof expected);
      trace(own, optstring, words, got, sizeof got);
      char label[300];
      snprintf(label, sizeof label, "\"%s\" with %s", optstring, words);
      SCOPED_TRACE(label);
      EXPECT_STREQ(expected, got);
    }
}

TEST(OwnOptions, KeepQuietWhenAskedTo) {
  char *argv[] = {(char *)"p", (char *)"--nothing", (char *)"-x", NULL};
  char name[] = "/tmp/libc_options_XXXXXX";
  int file = mkstemp(name);
  unlink(name);
  int saved = dup(2);
  dup2(file, 2);
  own_optind = 0;
  own_opterr = 0;
  int first = own_getopt_long(3, argv, "h", TABLE, NULL);
  int second = own_getopt_long(3, argv, "h", TABLE, NULL);
  own_opterr = 1;
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ('?', first);
  EXPECT_EQ('?', second);
  EXPECT_EQ('x', own_optopt);
  EXPECT_EQ(0, (int)lseek(file, 0, SEEK_END));
  close(file);
}
#endif
