// The installer's sequence: check the package, stream it into tar, then run
// install.sh and remove what was extracted.
#include "launcher/installer_run.h"

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/prompts.h"
#include "install/remove_tree.h"
#include "install/run_script.h"
#include "install/tar_pipe.h"
#include "package/package_format.h"

enum { CWD_BUFFER_SIZE = 4096 };

static int set_default_target(installer_options *options, const char *name) {
  if (options->target_dir != NULL) return 0;
  options->target_dir = (char *)malloc(strlen(name) + 5);
  if (options->target_dir == NULL) {
    perror("Cannot allocate memory for installation directory string");
    return -1;
  }
  strcpy(options->target_dir, name);
  strcat(options->target_dir, ".dir");
  return 0;
}

static void print_info(const package_header *header, const char *target_dir) {
  printf("TAR size: %" PRIu64 " KB \n", size_in_kb(header->archive_size));
  printf("Target directory: %s \n", target_dir);
  puts("Script to run after the extraction: ./install.sh");
  printf("directory %s is permanent\n", target_dir);
}

static int check_archive(FILE *stream, int64_t stub_end,
                         const package_header *header) {
  fputs("Verifying archive integrity... ", stdout);
  fflush(stdout);
  if (verify_archive(stream, stub_end + PACKAGE_HEADER_SIZE,
                     header->archive_digest) != 0) {
    puts("Failed.");
    return -1;
  }
  puts("Succeed.");
  fflush(stdout);
  return 0;
}

// Waits for the script and turns its end into an exit status: its own code,
// or -1 when it could not run or was killed by a signal.
static int run_script(char *const *script_args) {
  int status;
  pid_t pid = run_embedded_script(script_args);

  if (pid <= 0) return -1;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("waitpid");
      return -1;
    }
  }
  if (WIFSIGNALED(status)) return -1;
  return WEXITSTATUS(status);
}

static int finish_installation(const installer_options *options,
                               const char *saved_cwd, int created) {
  int result = 0;

  if (!options->confirm || ask_exec_confirmation(options->script_args) == 0)
    result = run_script(options->script_args);
  // A directory that was there before the run is the user's, not ours.
  if (options->keep || !created) return result;
  if (chdir(saved_cwd) != 0) {
    fprintf(stderr, "Cannot change directory to `%s'\n", saved_cwd);
    return -1;
  }
  if (remove_directory(options->target_dir) != 0 && result == 0) result = -1;
  return result;
}

int run_installer(int argc, char **argv, installer_options *options,
                  FILE **stream, int64_t stub_end, const char *name) {
  package_header header;
  char saved_cwd[CWD_BUFFER_SIZE];
  int created = 0;

  if (parse_installer_options(argc, argv, options) != 0) return -1;
  if (set_default_target(options, name) != 0) return -1;
  // The answers are read a byte at a time so that whatever follows them on
  // standard input stays there for the script instead of in our buffer.
  if (options->confirm) setvbuf(stdin, NULL, _IONBF, 0);
  if (read_package_header(*stream, stub_end, &header) != 0) return -1;
  if (options->info) {
    print_info(&header, options->target_dir);
    return 0;
  }
  if (check_archive(*stream, stub_end, &header) != 0) return -1;
  if (options->check) return 0;
  if (options->action == TAR_CUSTOM) printf("Run: %s\n", options->tar_command);
  if (getcwd(saved_cwd, sizeof saved_cwd) == NULL) {
    perror("Cannot get current working directory");
    return -1;
  }
  if (options->confirm &&
      ask_extract_confirmation(header.archive_size, options->target_dir) != 0)
    return 0;
  if (pipe_archive_to_tar(*stream, stub_end + PACKAGE_HEADER_SIZE,
                          options->action, options->tar_command,
                          options->target_dir, &created) != 0)
    return -1;
  int closed = fclose(*stream);
  *stream = NULL;
  if (closed != 0) {
    perror("ELF file close error");
    return -1;
  }
  if (options->action != TAR_EXTRACT || options->noexec) return 0;
  return finish_installation(options, saved_cwd, created);
}
