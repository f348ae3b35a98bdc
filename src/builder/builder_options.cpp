// The builder's command line.
#include "builder/builder_options.h"

#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "cli/program_name.h"

enum { OPT_VERSION = 1, OPT_HELP = 2, OPT_CREATE = 10 };

void print_builder_usage(const char *name) {
  printf("Usage: %s --create <INSTALLER_NAME> <TAR_FILE>\n", name);
}

// TAR_FILE is the word right after INSTALLER_NAME; later words are ignored.
static int take_create_names(int argc, char **argv, const char *name,
                             installer_options *options) {
  options->create = 1;
  if (argc - optind <= 0) {
    print_builder_usage(name);
    return -1;
  }
  options->installer_name = strdup(optarg);
  if (options->installer_name == NULL) {
    perror("strdup error for installer name");
    return -1;
  }
  options->tar_name = strdup(argv[optind]);
  if (options->tar_name == NULL) {
    perror("strdup error for tar name");
    return -1;
  }
  optind++;
  return 0;
}

int parse_builder_options(int argc, char **argv, installer_options *options) {
  int code = 0;
  int index = 0;
  const struct option table[] = {
      {"version", no_argument, &code, OPT_VERSION},
      {"help", no_argument, &code, OPT_HELP},
      {"create", required_argument, &code, OPT_CREATE},
      {NULL, 0, NULL, 0},
  };
  char *name = make_program_name(argv[0]);
  int result = -1;

  if (name == NULL) return -1;
  switch (getopt_long(argc, argv, "h", table, &index)) {
    case -1:
      result = 0;
      break;
    case 'h':
      print_builder_usage(name);
      exit(0);
    case 0:
      if (code == OPT_VERSION) {
        print_version();
        exit(0);
      }
      if (code == OPT_HELP) {
        print_builder_usage(name);
        exit(0);
      }
      result = take_create_names(argc, argv, name, options);
      break;
  }
  free(name);
  return result;
}
