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
#include "install/tar_run.h"
#include "install/target_dir.h"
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

// The digest's progress: the percentage, and while tar already extracts,
// what tar says, held back until the digest is known. An interrupt stops
// the digest.
struct check_progress {
  progress_meter meter;
  tar_run *tar;  // may be null
};

static int show_check_progress(void *context, uint64_t done) {
  check_progress *p = (check_progress *)context;
  progress_show(&p->meter, done);
  if (p->tar != NULL) hold_tar_messages(p->tar);
  return pending_interrupt();
}

// Prints the verdict, but for a digest stopped by an interrupt, whose run
// ends by that signal.
static int check_archive(int fd, int64_t archive_offset,
                         const package_header *header, tar_run *tar) {
  check_progress progress = {{}, tar};
  progress_callback callback = {show_check_progress, &progress};
  struct stat file;

  fputs("Verifying archive integrity... ", stdout);
  fflush(stdout);
  progress_start(&progress.meter, stdout, "",
                 fstat(fd, &file) == 0 ? file.st_size - archive_offset : 0);
  int result =
      verify_archive(fd, archive_offset, header->archive_digest, &callback);
  progress_clear(&progress.meter);
  if (result != 0) {
    if (!pending_interrupt()) puts("Failed.");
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
  int unverified;            // what is in it may not be the package's
};

// Removes the target directory if this run made it and --keep was not
// given; what an unverified archive put there goes in any case. Returns 1
// when it is gone.
static int remove_created_target(const run_state *state) {
  if (!state->created || (state->options->keep && !state->unverified)) return 0;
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
// or -1 when it could not run or was killed by a signal, which a status
// alone would not tell.
static int run_script(const run_state *state) {
  script_place place = {state->saved_cwd, state->installer};
  int status;
  pid_t pid = run_embedded_script(state->options->script_args, &place);

  if (pid <= 0) return -1;
  if (wait_for_child(pid, &status, NULL) != 0) return -1;
  if (WIFSIGNALED(status)) {
    // An interrupt of our own is told of as the run ends.
    if (!pending_interrupt())
      fprintf(stderr, "install.sh was killed by signal %d\n", WTERMSIG(status));
    return -1;
  }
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

// Where the run starts from, and the installer file that the script is
// told of, both before the run moves into the target. Only an extraction
// needs them.
static int note_places(run_state *state, const char *path) {
  const installer_options *options = state->options;

  if (options->action != TAR_EXTRACT) return 0;
  if (getcwd(state->saved_cwd, sizeof state->saved_cwd) == NULL) {
    perror("Cannot get current working directory");
    return -1;
  }
  if (!options->noexec && realpath(path, state->installer) == NULL) {
    fprintf(stderr, "Cannot resolve %s: %s\n", path, strerror(errno));
    return -1;
  }
  return 0;
}

// An extraction into a directory that this run makes itself does not wait
// for the digest: tar starts at once, what it says is held back, and if the
// digest does not match, tar is stopped and the whole directory goes. A
// directory that already exists, or one the user is asked about first, is
// only written to once the digest has matched. Returns 1 when tar runs, 0
// when the run goes the checked-first way, -1 after printing why.
static int start_early(run_state *state, const char *path, int fd,
                       int64_t archive_offset, tar_run *tar) {
  const installer_options *options = state->options;

  if (options->action != TAR_EXTRACT || options->check || options->confirm)
    return 0;
  if (note_places(state, path) != 0) return -1;
  // From the moment the directory exists, a signal lets tar end, then the
  // run removes the directory before it ends by that signal.
  catch_interrupts();
  if (mkdir(options->target_dir, 0755) != 0) return 0;
  state->unverified = 1;
  if (open_target(options->target_dir, 1, &state->lock) != 0) return -1;
  state->created = 1;
  if (start_tar(fd, archive_offset, TAR_EXTRACT, NULL, tar) != 0) {
    remove_created_target(state);
    return -1;
  }
  return 1;
}

int run_installer(int argc, char **argv, installer_options *options,
                  FILE **stream, int64_t stub_end, const char *name,
                  const char *path) {
  package_header header;
  run_state state = {options, "", "", 0, -1, 0};
  int64_t archive_offset = stub_end + PACKAGE_HEADER_SIZE;
  int fd = fileno(*stream);
  tar_run tar;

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
  int early = start_early(&state, path, fd, archive_offset, &tar);
  if (early < 0) return -1;
  if (check_archive(fd, archive_offset, &header, early ? &tar : NULL) != 0) {
    if (early) {
      stop_tar(&tar);
      stop_if_interrupted(&state, 1);
      remove_created_target(&state);
    }
    return -1;
  }
  state.unverified = 0;
  if (options->check) return 0;
  if (!early) {
    if (options->action == TAR_CUSTOM)
      printf("Run: %s\n", options->tar_command);
    if (state.saved_cwd[0] == '\0' && note_places(&state, path) != 0) return -1;
    // From here on a signal lets the current child end, then the run tidies
    // up before it ends by that signal.
    catch_interrupts();
    if (options->confirm &&
        ask_extract_confirmation(header.archive_size, options->target_dir) !=
            0) {
      stop_if_interrupted(&state, 0);
      return 0;
    }
    if (options->action == TAR_EXTRACT &&
        enter_target(options->target_dir, &state.created, &state.lock) != 0)
      return -1;
    if (start_tar(fd, archive_offset, options->action, options->tar_command,
                  &tar) != 0) {
      remove_created_target(&state);
      return -1;
    }
  }
  int extracted = finish_tar(&tar, fd, archive_offset, options->target_dir);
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
