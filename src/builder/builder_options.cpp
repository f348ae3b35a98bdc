// SPDX-License-Identifier: MIT
// The builder's command line.
#include "builder/builder_options.h"

#include <getopt.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cli/command_line.h"
#include "cli/program_name.h"
#include "notices.h"
#include "package/meta_section.h"
#include "package/package_format.h"
#include "text/decimal.h"
#include "text/printable.h"
#include "text/report.h"

enum {
  OPT_VERSION = 1,
  OPT_HELP = 2,
  OPT_CREATE = 10,
  OPT_ARCH = 11,
  OPT_STUB = 12,
  OPT_LICENSES = 13,
  OPT_STRICT = 14,
  OPT_LEVEL = 15,
  OPT_THREADS = 16,
  OPT_LABEL = 17,
  OPT_SIGN = 18,
  OPT_VERIFY = 19,
  OPT_SIGNERS = 30,
  OPT_IDENTITY = 31,
  OPT_SHELL = 32,
  OPT_NEEDS_ROOT = 33,
  OPT_LICENSE = 34,
  OPT_GZIP = 20 + COMPRESS_GZIP,
  OPT_BZIP2 = 20 + COMPRESS_BZIP2,
  OPT_XZ = 20 + COMPRESS_XZ,
  OPT_ZSTD = 20 + COMPRESS_ZSTD,
};

// One text, not a table of lines: a table costs a pointer and a
// relocation a line.
static const char OPTIONS_TEXT[] =
    "  TAR_FILE may be a tar file, - for standard input, or a directory\n"
    "  --arch ARCH   write the stub of ARCH: x86_64, aarch64, armhf, ppc64le, "
    "s390x\n"
    "  --stub FILE   write the bare stub FILE in front of the package\n"
    "  --gzip, --bzip2, --xz, --zstd   compress the archive with that "
    "program\n"
    "  --level N     the compressor's level: gzip, bzip2 1-9, xz 0-9, zstd "
    "1-19\n"
    "  --threads N   xz and zstd threads (default: every core)\n"
    "  --strict      fail on every warning, writing nothing\n"
    "  --label TEXT  a line the installer shows first, and in --info\n"
    "  --license FILE  a licence (UTF-8 text) accepted before installing\n"
    "  --shell PATH  run install.sh with PATH (absolute) instead of /bin/sh\n"
    "  --needs-root  installers refuse to unpack unless run as root\n"
    "  --sign KEY    sign the installer with the SSH key KEY (ssh-keygen)\n"
    "  --verify INSTALLER --signers FILE [--identity WHO]   check a "
    "signature\n"
    "  --licenses    show the notices of what every installer contains\n"
    "  --help, -h    show this help\n"
    "  --version     show the version\n";

void print_builder_usage(const char *name) {
  printf("Usage: %s --create <INSTALLER_NAME> <TAR_FILE>\n", name);
}

static void print_builder_help(const char *name) {
  print_builder_usage(name);
  fputs(OPTIONS_TEXT, stdout);
}

static int keep_copy(char **field, const char *value, const char *what) {
  free(*field);
  *field = strdup(value);
  if (*field != NULL) return 0;
  report_errno("%s", what);
  return -1;
}

// Moves |word| to where the parser stands, ahead of any words it has
// skipped, and past it. Returns -1 when it is not among the words left.
static int pass_word(int argc, char **argv, const char *word) {
  int at = optind;
  while (word != NULL && at < argc && argv[at] != word) at++;
  if (word == NULL || at == argc) return -1;
  for (; at > optind; at--) argv[at] = argv[at - 1];
  argv[optind++] = (char *)word;
  return 0;
}

enum { END_OF_OPTIONS = 1 };

// SOURCE is the word right after INSTALLER_NAME, whatever it looks like,
// unless that is "--", which ends the options as anywhere else: then it is
// the word after it. It is taken out of the parser's way. Returns 0,
// END_OF_OPTIONS after a "--", or -1.
static int take_create_names(int argc, char **argv, char *const *given,
                             const char *name, builder_options *options) {
  if (options->create) {
    report("--create given twice");
    return -1;
  }
  options->create = 1;
  // The word that followed INSTALLER_NAME on the command line as given.
  int holding = word_holding(given, argc, optarg);
  char *source = holding < 0 ? NULL : given[holding + 1];
  int ended = source != NULL && strcmp(source, "--") == 0;
  if (ended && pass_word(argc, argv, source) == 0) source = given[holding + 2];
  if (pass_word(argc, argv, source) != 0) {
    print_builder_usage(name);
    return -1;
  }
  if (keep_copy(&options->installer_name, optarg,
                "strdup error for installer name") != 0 ||
      keep_copy(&options->tar_name, source, "strdup error for tar name") != 0)
    return -1;
  return ended ? END_OF_OPTIONS : 0;
}

// A decimal number from |low| (0 or more) to |high|, or -1.
static int small_number(const char *text, int low, int high) {
  int64_t value = read_decimal(&text, NULL, high);
  return *text == '\0' && value >= low ? (int)value : -1;
}

// Whether |point| is a format control that reorders or hides what follows
// it on the line (bidi embeddings, overrides and isolates, zero-width
// characters, line and paragraph separators, the byte order mark), or a
// noncharacter, which no text is meant to carry.
static int hidden_or_reordering(uint32_t point) {
  return (point >= 0x200b && point <= 0x200f) ||
         (point >= 0x2028 && point <= 0x202e) ||
         (point >= 0x2066 && point <= 0x2069) || point == 0xfeff ||
         point == 0x061c || (point >= 0xfdd0 && point <= 0xfdef) ||
         (point & 0xfffe) == 0xfffe;
}

// Whether |text| is 1 to |most| bytes of printable UTF-8.
static int printable_text(const char *text, size_t most) {
  size_t length = strlen(text);
  int clean = length >= 1 && length <= most;

  // The format controls and noncharacters let a label show other than
  // what it says.
  for (size_t i = 0, step = 0; clean && i < length; i += step) {
    uint32_t point;
    step = printable_utf8((const unsigned char *)text + i, length - i, &point);
    clean = step != 0 && !hidden_or_reordering(point);
  }
  return clean;
}

// A label is shown as a line of its own on the customer's terminal.
static int take_label(const char *label, builder_options *options) {
  if (!printable_text(label, META_LABEL_MAX)) {
    report("--label must be 1 to 200 bytes of printable UTF-8");
    return -1;
  }
  return keep_copy(&options->label, label, "strdup error for --label");
}

// The shell is run by its path as given, never looked up on PATH, and
// --info shows it.
static int take_shell(const char *shell, builder_options *options) {
  if (shell[0] != '/' || !printable_text(shell, META_SHELL_MAX)) {
    report(
        "--shell must be an absolute path of at most 100 bytes of printable "
        "UTF-8");
    return -1;
  }
  return keep_copy(&options->shell, shell, "strdup error for --shell");
}

enum { THREADS_MAX = 4096 };

// The levels each compressor takes, by COMPRESS_ code.
static const int LEVELS[COMPRESSIONS][2] = {
    {0, 0}, {1, 9}, {1, 9}, {0, 9}, {1, 19}};

// What --level and --threads ask must fit the compressor chosen, which the
// command line may name after them.
static int check_compressor_options(const char *level, const char *threads,
                                    builder_options *options) {
  int compression = options->compression;
  if (level != NULL) {
    if (compression == COMPRESS_NONE) {
      report("--level needs --gzip, --bzip2, --xz or --zstd");
      return -1;
    }
    const int *range = LEVELS[compression];
    options->level = small_number(level, range[0], range[1]);
    if (options->level < 0) {
      report("--level %s does not fit --%s (%d-%d)", level,
             compression_name(compression), range[0], range[1]);
      return -1;
    }
  }
  if (threads != NULL) {
    if (compression != COMPRESS_XZ && compression != COMPRESS_ZSTD) {
      report("--threads needs --xz or --zstd");
      return -1;
    }
    options->threads = small_number(threads, 1, THREADS_MAX);
    if (options->threads < 0) {
      report("--threads %s is not a number from 1 to %d", threads, THREADS_MAX);
      return -1;
    }
  }
  return 0;
}

// Signing goes with --create, and checking a signature with --verify;
// --verify does nothing else, and needs to know whom to trust.
static int check_signing_options(const builder_options *options) {
  const char *wrong = NULL;
  if (options->sign_key != NULL && !options->create)
    wrong = "--sign needs --create";
  else if (options->verify_file != NULL && options->create)
    wrong = "Give either --create or --verify";
  else if (options->verify_file != NULL &&
           (options->compression != COMPRESS_NONE || options->strict ||
            options->label != NULL || options->license_file != NULL ||
            options->arch != NULL || options->stub_file != NULL ||
            options->shell != NULL || options->needs_root))
    wrong = "--verify takes --signers and --identity alone";
  else if (options->verify_file != NULL && options->signers == NULL)
    wrong = "--verify needs --signers ALLOWED_SIGNERS";
  else if (options->verify_file == NULL &&
           (options->signers != NULL || options->identity != NULL))
    wrong = "--signers and --identity go with --verify";
  if (wrong != NULL) report("%s", wrong);
  return wrong != NULL ? -1 : 0;
}

static int take_option(int code, int argc, char **argv, char *const *given,
                       const char *name, builder_options *options,
                       const char **level, const char **threads) {
  switch (code) {
    case OPT_VERSION:
      print_version();
      exit(0);
    case OPT_HELP:
      print_builder_help(name);
      exit(0);
    case OPT_LICENSES:
      fwrite(NOTICES, 1, sizeof NOTICES, stdout);
      exit(0);
    case OPT_CREATE:
      return take_create_names(argc, argv, given, name, options);
    case OPT_ARCH:
      return keep_copy(&options->arch, optarg, "strdup error for --arch");
    case OPT_STUB:
      return keep_copy(&options->stub_file, optarg, "strdup error for --stub");
    case OPT_STRICT:
      options->strict = 1;
      return 0;
    case OPT_LABEL:
      return take_label(optarg, options);
    case OPT_SHELL:
      return take_shell(optarg, options);
    case OPT_NEEDS_ROOT:
      options->needs_root = 1;
      return 0;
    case OPT_LICENSE:
      return keep_copy(&options->license_file, optarg,
                       "strdup error for --license");
    case OPT_SIGN:
      return keep_copy(&options->sign_key, optarg, "strdup error for --sign");
    case OPT_VERIFY:
      return keep_copy(&options->verify_file, optarg,
                       "strdup error for --verify");
    case OPT_SIGNERS:
      return keep_copy(&options->signers, optarg, "strdup error for --signers");
    case OPT_IDENTITY:
      return keep_copy(&options->identity, optarg,
                       "strdup error for --identity");
    case OPT_LEVEL:
      *level = optarg;
      return 0;
    case OPT_THREADS:
      *threads = optarg;
      return 0;
    default:
      if (options->compression != COMPRESS_NONE &&
          options->compression != code - 20) {
        report("Choose one of --gzip, --bzip2, --xz and --zstd");
        return -1;
      }
      options->compression = code - 20;
      return 0;
  }
}

int parse_builder_options(int argc, char **argv, builder_options *options) {
  int code = 0;
  int index = 0;
  const struct option table[] = {
      {"version", no_argument, &code, OPT_VERSION},
      {"help", no_argument, &code, OPT_HELP},
      {"licenses", no_argument, &code, OPT_LICENSES},
      {"create", required_argument, &code, OPT_CREATE},
      {"arch", required_argument, &code, OPT_ARCH},
      {"stub", required_argument, &code, OPT_STUB},
      {"gzip", no_argument, &code, OPT_GZIP},
      {"bzip2", no_argument, &code, OPT_BZIP2},
      {"xz", no_argument, &code, OPT_XZ},
      {"zstd", no_argument, &code, OPT_ZSTD},
      {"strict", no_argument, &code, OPT_STRICT},
      {"level", required_argument, &code, OPT_LEVEL},
      {"threads", required_argument, &code, OPT_THREADS},
      {"label", required_argument, &code, OPT_LABEL},
      {"shell", required_argument, &code, OPT_SHELL},
      {"needs-root", no_argument, &code, OPT_NEEDS_ROOT},
      {"license", required_argument, &code, OPT_LICENSE},
      {"sign", required_argument, &code, OPT_SIGN},
      {"verify", required_argument, &code, OPT_VERIFY},
      {"signers", required_argument, &code, OPT_SIGNERS},
      {"identity", required_argument, &code, OPT_IDENTITY},
      {NULL, 0, NULL, 0},
  };
  const char *level = NULL, *threads = NULL;
  char *name = make_program_name(argv[0]);
  char **given = name != NULL ? copy_command_line(argc, argv) : NULL;
  int result = 0, c;

  options->level = -1;
  if (given == NULL) {
    free(name);
    return -1;
  }
  while (result == 0 &&
         (c = getopt_long(argc, argv, short_options(), table, &index)) !=
             -1) {
    if (c == 'h')
      code = OPT_HELP;
    else if (c != 0)
      result = -1;  // the parser has said why
    if (result == 0)
      result = take_option(code, argc, argv, given, name, options, &level,
                           &threads);
  }
  if (result == END_OF_OPTIONS) result = 0;
  if (result == 0) result = check_compressor_options(level, threads, options);
  if (result == 0) result = check_signing_options(options);
  // Once options may follow SOURCE, a stray word is almost always a
  // mistake. Without --create the bare stub says what it is instead.
  if (result == 0 && (options->create || options->verify_file != NULL) &&
      optind < argc) {
    report("Unexpected argument %s", argv[optind]);
    result = -1;
  }
  free(given);
  free(name);
  return result;
}

void free_builder_options(builder_options *options) {
  free(options->installer_name);
  free(options->tar_name);
  free(options->arch);
  free(options->stub_file);
  free(options->label);
  free(options->sign_key);
  free(options->verify_file);
  free(options->signers);
  free(options->identity);
  free(options->license_file);
  free(options->shell);
}
