// The installer's sequence: check the package, have tar unpack it, then run
// install.sh and remove what was extracted.
#include "launcher/installer_run.h"

#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/progress.h"
#include "install/prompts.h"
#include "install/remove_tree.h"
#include "install/run_script.h"
#include "install/target_dir.h"
#include "install/tar_run.h"
#include "package/package_format.h"
#include "process/child_process.h"
#include "process/interrupts.h"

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

static void show_on_meter(void *meter, uint64_t done) {
  progress_show((progress_meter *)meter, done);
}

static int check_archive(int fd, int64_t archive_offset,
                         const package_header *header) {
  progress_meter meter;
  progress_callback progress = {show_on_meter, &meter};
  struct stat file;

  fputs("Verifying archive integrity... ", stdout);
  fflush(stdout);
  progress_start(&meter, stdout, "",
                 fstat(fd, &file) == 0 ? file.st_size - archive_offset : 0);
  int result =
      verify_archive(fd, archive_offset, header->archive_digest, &progress);
  progress_clear(&meter);
  if (result != 0) {
    puts("Failed.");
    return -1;
  }
  puts("Succeed.");
  fflush(stdout);
  return 0;
}

// What a failed or interrupted run has to tidy up, and where the script
// stands.
struct run_state {
  const installer_options *options;
  char saved_cwd[CWD_BUFFER_SIZE];
  char installer[PATH_MAX];  // our own file, absolute, links resolved
  int created;               // this run made the target directory
  int lock;                  // holds the target directory while we use it
};

// Removes the target directory if this run made it and --keep was not
// given. Returns 1 when it is gone.
static int remove_created_target(const run_state *state) {
  if (!state->created || state->options->keep) return 0;
  if (chdir(state->saved_cwd) != 0) {
    fprintf(stderr, "Cannot change directory to `%s'\n", state->saved_cwd);
    return 0;
  }
  return remove_directory(state->options->target_dir) == 0;
}

// An interrupted run tidies up (what it made, when |tidy| is set) and ends
// by the signal that interrupted it, as an uncaught one would have ended it.
static void stop_if_interrupted(const run_state *state, int tidy) {
  if (pending_interrupt() == 0) return;
  if (tidy && remove_created_target(state))
    fprintf(stderr, "Interrupted: removed %s\n", state->options->target_dir);
  end_by_interrupt();
}

// Waits for the script and turns its end into an exit status: its own code,
// or -1 when it could not run or was killed by a signal.
static int run_script(const run_state *state) {
  script_place place = {state->saved_cwd, state->installer};
  int status;
  pid_t pid = run_embedded_script(state->options->script_args, &place);

  if (pid <= 0) return -1;
  if (wait_for_child(pid, &status, NULL) != 0) return -1;
  if (WIFSIGNALED(status)) return -1;
  return WEXITSTATUS(status);
}

// /bin/sh reads nothing from a directory and exits 0, which would pass for
// a successful install. A missing script is left to the shell to report.
static int check_script(void) {
  struct stat script;

  if (stat("install.sh", &script) != 0 || S_ISREG(script.st_mode)) return 0;
  fputs("install.sh is not a regular file\n", stderr);
  return -1;
}

static int finish_installation(const run_state *state) {
  const installer_options *options = state->options;
  int result = 0;

  if (check_script() != 0) {
    remove_created_target(state);
    return -1;
  }
  if (!options->confirm || ask_exec_confirmation(options->script_args) == 0)
    result = run_script(state);
  stop_if_interrupted(state, 1);
  // A directory that was there before the run is the user's, not ours.
  if (options->keep || !state->created) return result;
  if (chdir(state->saved_cwd) != 0) {
    fprintf(stderr, "Cannot change directory to `%s'\n", state->saved_cwd);
    return -1;
  }
  if (remove_directory(options->target_dir) != 0 && result == 0) result = -1;
  stop_if_interrupted(state, 0);
  return result;
}

int run_installer(int argc, char **argv, installer_options *options,
                  FILE **stream, int64_t stub_end, const char *name,
                  const char *path) {
  package_header header;
  run_state state = {options, "", "", 0, -1};
  int64_t archive_offset = stub_end + PACKAGE_HEADER_SIZE;
  int fd = fileno(*stream);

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
  if (check_archive(fd, archive_offset, &header) != 0) return -1;
  if (options->check) return 0;
  if (options->action == TAR_CUSTOM) printf("Run: %s\n", options->tar_command);
  if (getcwd(state.saved_cwd, sizeof state.saved_cwd) == NULL) {
    perror("Cannot get current working directory");
    return -1;
  }
  // The path we were found by is relative to where we started, so it is
  // resolved before the run moves into the target.
  if (options->action == TAR_EXTRACT && !options->noexec &&
      realpath(path, state.installer) == NULL) {
    fprintf(stderr, "Cannot resolve %s: %s\n", path, strerror(errno));
    return -1;
  }
  // From here on a signal lets the current child end, then the run tidies
  // up before it ends by that signal.
  catch_interrupts();
  if (options->confirm &&
      ask_extract_confirmation(header.archive_size, options->target_dir) != 0) {
    stop_if_interrupted(&state, 0);
    return 0;
  }
  if (options->action == TAR_EXTRACT &&
      enter_target(options->target_dir, &state.created, &state.lock) != 0)
    return -1;
  int extracted = run_tar_on_archive(fd, archive_offset, options->action,
                                     options->tar_command, options->target_dir);
  stop_if_interrupted(&state, 1);
  if (extracted != 0) {
    // A partial tree is of no use to anyone.
    remove_created_target(&state);
    return -1;
  }
  int closed = fclose(*stream);
  *stream = NULL;
  if (closed != 0) {
    perror("ELF file close error");
    return -1;
  }
  if (options->action != TAR_EXTRACT || options->noexec) {
    stop_if_interrupted(&state, 0);
    return 0;
  }
  return finish_installation(&state);
}
