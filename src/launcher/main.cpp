// SPDX-License-Identifier: MIT
// Entry: find the program's own file, and act as the builder when it is a
// bare stub or as an installer when a package follows its image.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/builder_options.h"
#include "builder/create_installer.h"
#include "builder/stub_choice.h"
#include "cli/installer_options.h"
#include "cli/program_name.h"
#include "launcher/installer_run.h"
#include "launcher/self_location.h"
#include "package/elf_extent.h"
#include "package/meta_section.h"
#include "signing/ssh_keygen.h"
#include "signing/verify_installer.h"
#include "text/report.h"

static int act_as_builder(const builder_options *options, int fd,
                          const char *path) {
  char *stub_path = NULL;

  if (options->verify_file != NULL)
    return verify_installer(options->verify_file, options->signers,
                            options->identity);
  if (!options->create) {
    report("This installer does not contain an embedded archive");
    return -1;
  }
  // The key's fingerprint goes into the section; reading it first fails
  // the build before anything is written when ssh-keygen or the key is
  // not there, or when nobody could type the key's passphrase.
  signing_key key;
  const char *sign = options->sign_key;
  key.file = NULL;
  if (sign != NULL && (read_signing_key(sign, &key) != 0 ||
                       check_unattended_signing(key.file, sign) != 0)) {
    free(key.file);
    return -1;
  }
  int stub = open_chosen_stub(options->arch, options->stub_file, path,
                              options->license_file != NULL, &stub_path);
  if (stub == -1) {
    free(key.file);
    free(stub_path);
    return -1;
  }
  build_request request = {
      stub != OWN_STUB ? stub : fd,
      stub != OWN_STUB ? stub_path : path,
      options->installer_name,
      options->tar_name,
      {options->compression, options->level, options->threads},
      options->strict,
      options->label,
      sign != NULL ? &key : NULL,
      options->license_file,
      options->shell,
      options->needs_root};
  int result = create_installer(&request);
  if (stub != OWN_STUB) close(stub);
  free(key.file);
  free(stub_path);
  return result;
}

static int run_builder(int argc, char **argv, int fd, const char *path) {
  builder_options options;

  memset(&options, 0, sizeof options);
  int result = parse_builder_options(argc, argv, &options) != 0
                   ? -1
                   : act_as_builder(&options, fd, path);
  free_builder_options(&options);
  return result;
}

static int run(int argc, char **argv, installer_options *options, char **path,
               char **name, int *fd) {
  struct stat status;
  int64_t stub_end;

  // Since Linux 5.18 an empty vector arrives as one empty argv[0].
  if (argc < 1 || argv[0] == NULL || argv[0][0] == '\0') {
    report("Cannot find the program's own file: no program name given");
    return -1;
  }
  *path = find_program_path(argv[0]);
  if (*path == NULL) return -1;
  *name = make_program_name(argv[0]);
  if (*name == NULL) return -1;
  // Close-on-exec: of our children only tar gets the file, as its input.
  *fd = open(*path, O_RDONLY | O_CLOEXEC);
  if (*fd < 0) {
    report_errno("Cannot open %s", *path);
    return -1;
  }
  stub_end = elf_image_end(*fd, 0);
  if (stub_end < 0) return -1;
  if (stat(*path, &status) != 0) {
    report_errno("Cannot stat %s", *path);
    return -1;
  }
  if (status.st_size == stub_end)
    return run_builder(argc, argv, *fd, *path);
  return run_installer(argc, argv, options, fd, stub_end, *name, *path);
}

int main(int argc, char **argv) {
  installer_options options;
  char *path = NULL;
  char *name = NULL;
  int fd = -1;

  memset(&options, 0, sizeof options);
  int result = run(argc, argv, &options, &path, &name, &fd);
  if (fd >= 0) close(fd);
  free_installer_options(&options);
  free(name);
  free(path);
  return result;
}
