// SPDX-License-Identifier: MIT
// The installer's command line: GNU long options, then the bare words that
// go to the embedded script when the line holds a "--".
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "cli/command_line.h"
#include "cli/installer_options.h"
#include "cli/program_name.h"
#include "text/report.h"

enum {
  OPT_VERSION = 1,
  OPT_HELP = 2,
  OPT_LIST = 3,
  OPT_TAR = 4,
  OPT_INFO = 5,
  OPT_CHECK = 6,
  OPT_CONFIRM = 7,
  OPT_NOEXEC = 8,
  OPT_TARGET = 9,
  OPT_KEEP = 11,
  OPT_QUIET = 12,
  OPT_LICENSE = 13,
  OPT_ACCEPT = 14,
};

// One text, not tables of lines: a table costs a pointer and a
// relocation a line.
void print_help(const char *name) {
  printf(
      "1. Get help or info about %s:\n"
      " --help     show this help on switches\n"
      " --info     show extended information on the package:\n"
      "            title, default target directory, embedded script, etc.\n"
      " --list     show the list of files in the installation package\n"
      " --check    check integrity of the installation package\n"
      " --license  show the package's licence\n"
      "\n"
      "2. Run %s:\n"
      " %s [options] [--] [additional arguments to embedded script]\n"
      " with the following options (in this order)\n"
      " --confirm    ask before running embedded script\n"
      " --quiet      print nothing but errors and prompts\n"
      " --accept     accept the package's licence without showing it\n"
      " --keep       do not remove temporary directory\n"
      " --noexec     do not run embedded script\n"
      " --target <directory>    extract the installation package to the "
      "<directory>\n"
      " --tar <arg1> [<arg2> ...]    access the package content via the tar "
      "command\n"
      " --    the following arguments will be passed to the embedded script\n",
      name, name, name);
}

// Words made only of these reach tar through the shell as they are.
static int is_shell_plain(const char *word) {
  static const char PLAIN[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
      "_@%+=:,./-";
  return *word != '\0' && word[strspn(word, PLAIN)] == '\0';
}

static size_t quoted_length(const char *word) {
  if (is_shell_plain(word)) return strlen(word);
  size_t length = 2;
  for (const char *p = word; *p; p++) length += *p == '\'' ? 4 : 1;
  return length;
}

static char *append_quoted(char *out, const char *word) {
  if (is_shell_plain(word)) return stpcpy(out, word);
  *out++ = '\'';
  for (const char *p = word; *p; p++) {
    if (*p == '\'')
      out = stpcpy(out, "'\\''");
    else
      *out++ = *p;
  }
  *out++ = '\'';
  *out = '\0';
  return out;
}

char *make_tar_command(const char *arg, char *const *rest, int count) {
  size_t length = 4 + quoted_length(arg) + 2 + 1;
  for (int i = 0; i < count; i++) length += 1 + quoted_length(rest[i]);

  char *command = (char *)malloc(length);
  if (command == NULL) {
    report_errno("Cannot allocate memory for tar command");
    return NULL;
  }
  char *end = append_quoted(stpcpy(command, "tar "), arg);
  end = stpcpy(end, " -");
  for (int i = 0; i < count; i++) {
    *end++ = ' ';
    end = append_quoted(end, rest[i]);
  }
  return command;
}

// A word meant for the script, given without the "--" before it, is the
// commonest mistake on an installer's command line.
static void hint_script_args(const char *name, const char *word) {
  report("Arguments for install.sh go after --, as in: %s -- %s", name, word);
}

// The parser has said what is wrong with an option. Where the option is
// one it does not know at all, rather than one given wrongly or cut short
// so that it could be several, it may be meant for the script.
static void hint_unknown_option(int argc, char **argv, const char *name,
                                const option *table, const char *taken) {
  if (optopt > OPT_ACCEPT) {
    // A short option: its word is the last one read, or, while the parser
    // is inside a cluster of them, one still to come; never the argument
    // of an option before it.
    for (int i = optind - 1; i < argc; i++) {
      const char *word = argv[i];
      if (i > 0 && word != taken && word[0] == '-' && word[1] != '-' &&
          strchr(word + 1, optopt) != NULL)
        return hint_script_args(name, word);
    }
    return;
  }
  const char *word = argv[optind - 1];
  if (optopt != 0 || optind < 2 || strncmp(word, "--", 2) != 0) return;
  size_t length = strcspn(word + 2, "=");
  for (const option *entry = table; entry->name != NULL; entry++)
    if (strncmp(entry->name, word + 2, length) == 0) return;
  hint_script_args(name, word);
}

// Everything left after the options goes to the script, but only when a
// "--" stood before it; otherwise the first of it is a mistake.
static int collect_script_args(int argc, char **argv, const char *name,
                               installer_options *options) {
  if (optind == argc) return 0;
  if (optind == 1 || strcmp(argv[optind - 1], "--") != 0) {
    report("Unknown argument %s", argv[optind]);
    hint_script_args(name, argv[optind]);
    return -1;
  }
  char **args = (char **)calloc(argc - optind + 1, sizeof *args);
  if (args == NULL) {
    report_errno("Cannot allocate memory for installation argument vector");
    return -1;
  }
  options->script_args = args;
  for (int i = 0; optind < argc; i++, optind++) {
    args[i] = strdup(argv[optind]);
    if (args[i] == NULL) {
      report_errno("strdup error for installation argument vector");
      return -1;
    }
  }
  return 0;
}

// What apply_option tells the parser.
enum option_step { OPTION_FAILED = -1, OPTION_LAST = 0, OPTION_NEXT = 1 };

// Acts on one option.
static option_step apply_option(int code, int argc, char *const *given,
                                const char *name, installer_options *options) {
  switch (code) {
    case OPT_VERSION:
      print_version();
      exit(0);
    case OPT_HELP:
      print_help(name);
      exit(0);
    case OPT_LIST:
      options->action = TAR_LIST;
      return OPTION_LAST;
    case OPT_TAR: {
      // tar gets the words that follow ARG on the command line as given,
      // wherever the parser has moved the bare words before it.
      int at = word_holding(given, argc, optarg);
      if (at < 0) at = argc - 1;
      options->action = TAR_CUSTOM;
      options->tar_command =
          make_tar_command(optarg, given + at + 1, argc - at - 1);
      optind = argc;
      return options->tar_command == NULL ? OPTION_FAILED : OPTION_LAST;
    }
    case OPT_INFO:
      options->info = 1;
      return OPTION_LAST;
    case OPT_LICENSE:
      options->show_license = 1;
      return OPTION_LAST;
    case OPT_ACCEPT:
      options->accept = 1;
      return OPTION_NEXT;
    case OPT_CHECK:
      options->check = 1;
      return OPTION_NEXT;
    case OPT_CONFIRM:
      options->confirm = 1;
      return OPTION_NEXT;
    case OPT_KEEP:
      options->keep = 1;
      return OPTION_NEXT;
    case OPT_QUIET:
      options->quiet = 1;
      return OPTION_NEXT;
    case OPT_NOEXEC:
      options->noexec = 1;
      return OPTION_NEXT;
    case OPT_TARGET:
      free(options->target_dir);
      options->target_dir = strdup(optarg);
      if (options->target_dir == NULL) {
        report_errno("strdup error for target directory");
        return OPTION_FAILED;
      }
      return OPTION_NEXT;
  }
  return OPTION_FAILED;
}

int parse_installer_options(int argc, char **argv, installer_options *options) {
  int code = 0;
  const struct option table[] = {
      {"version", no_argument, &code, OPT_VERSION},
      {"help", no_argument, &code, OPT_HELP},
      {"list", no_argument, &code, OPT_LIST},
      {"tar", required_argument, &code, OPT_TAR},
      {"info", no_argument, &code, OPT_INFO},
      {"check", no_argument, &code, OPT_CHECK},
      {"confirm", no_argument, &code, OPT_CONFIRM},
      {"keep", no_argument, &code, OPT_KEEP},
      {"noexec", no_argument, &code, OPT_NOEXEC},
      {"target", required_argument, &code, OPT_TARGET},
      {"quiet", no_argument, &code, OPT_QUIET},
      {"license", no_argument, &code, OPT_LICENSE},
      {"accept", no_argument, &code, OPT_ACCEPT},
      {NULL, 0, NULL, 0},
  };
  char *name = make_program_name(argv[0]);
  char **given = name != NULL ? copy_command_line(argc, argv) : NULL;
  int result = -1;

  if (given == NULL) {
    free(name);
    return -1;
  }
  const char *taken = NULL;  // the last option argument read
  for (;;) {
    int index = 0;
    int c = getopt_long(argc, argv, short_options(), table, &index);
    if (c == 'h') {
      print_help(name);
      exit(0);
    }
    if (c == -1) {
      result = collect_script_args(argc, argv, name, options);
      break;
    }
    if (c != 0) {
      hint_unknown_option(argc, argv, name, table, taken);
      break;
    }
    taken = optarg;
    option_step next = apply_option(code, argc, given, name, options);
    if (next != OPTION_NEXT) {
      result = next == OPTION_LAST ? 0 : -1;
      break;
    }
  }
  free(given);
  free(name);
  return result;
}

void free_installer_options(installer_options *options) {
  free(options->target_dir);
  free(options->tar_command);
  if (options->script_args != NULL) {
    for (char **arg = options->script_args; *arg != NULL; arg++) free(*arg);
    free(options->script_args);
  }
}
