// SPDX-License-Identifier: MIT
// The shipped stub's getopt and getopt_long. musl's pair, with the
// multibyte decoding that its getopt does for every option letter, takes
// about 4 KB of every stub; this is the same parser in a quarter of that,
// for the only locale the stub runs in, where a byte is a character. What
// a caller sees is musl's, word for word and step for step: the order in
// which it moves the words it passes over behind the options it finds,
// optind, optarg and optopt after every call, the prefixes it accepts for
// a long name, and its messages (libc_options_test.cpp holds the two side
// by side on every architecture). getopt_long_only, and an option string
// that starts with "-", are not given: nothing here asks for them.
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" {
char *optarg;
int optind = 1, opterr = 1, optopt;
}

// Where the next short option is within argv[optind], while a word such as
// "-abc" is being read; 0 between words.
static int position;

static int say(char *const *argv, const char *what, const char *name,
               size_t length) {
  if (opterr) fprintf(stderr, "%s%s%.*s\n", argv[0], what, (int)length, name);
  return '?';
}

extern "C" int getopt(int argc, char *const argv[], const char *optstring) {
  if (optind == 0) {
    optind = 1;
    position = 0;
  }
  if (optind >= argc || argv[optind] == NULL) return -1;
  char *word = argv[optind];
  if (word[0] != '-' || word[1] == '\0') return -1;
  if (word[1] == '-' && word[2] == '\0') {
    optind++;
    return -1;
  }
  if (position == 0) position = 1;
  char *letter = word + position;
  // Outside ASCII, the C locale's character for a byte is its code unit,
  // as musl's mbtowc gives it.
  int c = (unsigned char)*letter < 0x80 ? *letter : 0xdf00 + (unsigned char)*letter;
  if (word[++position] == '\0') {
    optind++;
    position = 0;
  }
  if (optstring[0] == '+') optstring++;
  const char *found = c < 0x80 && c != ':' ? strchr(optstring, c) : NULL;
  if (found == NULL) {
    optopt = c;
    return optstring[0] == ':' ? '?' : say(argv, ": unrecognized option: ", letter, 1);
  }
  if (found[1] == ':') {
    // "x::": an argument only in the same word.
    optarg = NULL;
    if (found[2] != ':' || position != 0) {
      optarg = argv[optind++];
      if (position != 0) optarg += position;
      position = 0;
    }
    if (optind > argc) {
      optopt = c;
      if (optstring[0] == ':') return ':';
      return say(argv, ": option requires an argument: ", letter, 1);
    }
  }
  return c;
}

// A word that starts with "--" and goes on: a long option, taken by a
// unique prefix of its name unless the whole name is given.
static int long_option(char *const *argv, const char *optstring,
                       const struct option *table, int *index) {
  const char *word = argv[optind] + 2, *value = NULL;
  int matches = 0, match = 0;
  for (int i = 0; table[i].name != NULL; i++) {
    const char *name = table[i].name, *at = word;
    while (*at != '\0' && *at != '=' && *at == *name) name++, at++;
    if (*at != '\0' && *at != '=') continue;
    value = at;
    match = i;
    if (*name == '\0') {
      matches = 1;
      break;
    }
    matches++;
  }
  int quiet = optstring[optstring[0] == '+'] == ':';
  optind++;
  if (matches != 1) {
    optopt = 0;
    if (quiet) return '?';
    return say(argv, matches ? ": option is ambiguous: " : ": unrecognized option: ",
               word, strlen(word));
  }
  const struct option *entry = &table[match];
  if (*value == '=') {
    if (entry->has_arg == no_argument) {
      optopt = entry->val;
      if (quiet) return '?';
      return say(argv, ": option does not take an argument: ", entry->name,
                 strlen(entry->name));
    }
    optarg = (char *)value + 1;
  } else if (entry->has_arg == required_argument) {
    optarg = argv[optind];
    if (optarg == NULL) {
      optopt = entry->val;
      if (quiet) return ':';
      return say(argv, ": option requires an argument: ", entry->name,
                 strlen(entry->name));
    }
    optind++;
  }
  if (index != NULL) *index = match;
  if (entry->flag == NULL) return entry->val;
  *entry->flag = entry->val;
  return 0;
}

// Unless the option string starts with "+", the words before the next
// option are passed over, and moved behind what it took once it is read.
extern "C" int getopt_long(int argc, char *const *argv, const char *optstring,
                           const struct option *table, int *index) {
  if (optind == 0) {
    optind = 1;
    position = 0;
  }
  if (optind >= argc || argv[optind] == NULL) return -1;
  int skipped = optind;
  if (optstring[0] != '+') {
    while (argv[optind][0] != '-' || argv[optind][1] == '\0')
      if (++optind >= argc || argv[optind] == NULL) {
        optind = skipped;
        return -1;
      }
  }
  int resumed = optind;
  optarg = NULL;
  const char *word = argv[optind];
  int result = table != NULL && word[0] == '-' && word[1] == '-' && word[2]
                   ? long_option(argv, optstring, table, index)
                   : getopt(argc, argv, optstring);
  // The words taken go, in their order, before those passed over.
  char **words = (char **)argv;
  for (int taken = optind - resumed; resumed > skipped && taken > 0; taken--) {
    char *last = words[optind - 1];
    memmove(words + skipped + 1, words + skipped,
            (optind - 1 - skipped) * sizeof *words);
    words[skipped] = last;
  }
  if (resumed > skipped) optind = skipped + (optind - resumed);
  return result;
}
