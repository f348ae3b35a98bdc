// SPDX-License-Identifier: MIT
// The installer's sequence: check the package, have tar unpack it, then run
// install.sh; run_target.cpp makes the target and, at the end, hands it
// over or removes it.
#include "launcher/installer_run.h"

#include <fcntl.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/prompts.h"
#include "install/run_script.h"
#include "install/show_text.h"
#include "install/tar_run.h"
#include "install/target_dir.h"
#include "launcher/run_parts.h"
#include "package/meta_section.h"
#include "package/package_format.h"
#include "process/child_process.h"
#include "process/interrupts.h"
#include "process/path_search.h"
#include "text/report.h"

enum { DESCENDANTS_GRACE_SECONDS = 5 };

static int set_default_target(installer_options *options, const char *name) {
  if (options->target_dir != NULL) return 0;
  options->target_dir = (char *)malloc(strlen(name) + 5);
  if (options->target_dir == NULL) {
    report_errno("Cannot allocate memory for installation directory string");
    return -1;
  }
  strcpy(stpcpy(options->target_dir, name), ".dir");
  return 0;
}

// What --confirm asks about: the size the package unpacks to where its
// section tells, the archive's otherwise.
static extract_plan plan_extraction(const installer_options *options,
                                    const package_header *header,
                                    const package_meta *meta,
                                    int default_target) {
  int unpacked = meta->unpacked_size >= 0;
  extract_plan plan = {
      unpacked ? (uint64_t)meta->unpacked_size : header->archive_size,
      unpacked, options->target_dir,
      falls_back(options, default_target) ? fallback_base() : NULL};
  return plan;
}

// A run keeps the directory that was there before it, and the one that
// --keep or --noexec asked for; it removes the one it makes.
// One that the run makes elsewhere has no name before it is made.
static void print_info(const installer_options *options, int fd,
                       int64_t archive_offset, const package_header *header,
                       const package_meta *meta, int default_target,
                       const package_licence *licence) {
  const char *target_dir = options->target_dir;
  const char *compression =
      compression_name(archive_compression(fd, archive_offset));
  int elsewhere = falls_back(options, default_target);
  struct stat existing;

  if (meta->label[0] != '\0') printf("Label: %s\n", meta->label);
  printf("TAR size: %" PRIu64 " KB \n", size_in_kb(header->archive_size));
  if (elsewhere)
    printf("Target directory: a new directory under %s (the current "
           "directory cannot be written)\n",
           fallback_base());
  else
    printf("Target directory: %s \n", target_dir);
  fputs("Script to run after the extraction: ./install.sh\n", stdout);
  const char *which = elsewhere ? "the new directory" : "directory ";
  const char *name = elsewhere ? "" : target_dir;
  if (options->keep || options->noexec ||
      (!elsewhere && stat(target_dir, &existing) == 0))
    printf("%s%s is permanent\n", which, name);
  else
    printf("%s%s is temporary: removed after install.sh ends\n", which,
           name);
  printf("Compression: %s\n", compression != NULL ? compression : "none");
  if (meta->unpacked_size >= 0)
    printf("Unpacked size: %" PRIu64 " KB\n", size_in_kb(meta->unpacked_size));
  if (meta->members >= 0) printf("Files: %" PRId64 "\n", meta->members);
  if (licence->text != NULL) {
    // A last line without its newline counts too.
    size_t lines = licence->text[licence->length - 1] != '\n';
    for (const char *at = licence->text; (at = strchr(at, '\n')) != NULL; at++)
      lines++;
    printf("Licence: %zu lines (accept with --accept)\n", lines);
  }
  if (meta->shell[0] != '\0') printf("Shell: %s\n", meta->shell);
  if (meta->needs_root) fputs("Needs root: yes\n", stdout);
  // What the file claims: only --verify, by a norvane of one's own,
  // tells whether that key signed it.
  const char *cert = meta->certificate;
  if (meta->signer[0] != '\0')
    printf("Signed by key %s%s%s%s\n", meta->signer,
           cert[0] != '\0' ? " (certificate " : "", cert,
           cert[0] != '\0' ? ")" : "");
}

// Where the run starts from, and the installer file that the script is
// told of, before the run moves into the target.
static int note_places(run_state *state, const char *path) {
  if (getcwd(state->start_path, sizeof state->start_path) == NULL) {
    report_errno("Cannot get current working directory");
    return -1;
  }
  state->start_dir = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (state->start_dir < 0) {
    report_errno("Cannot get current working directory");
    return -1;
  }
  if (!state->options->noexec && realpath(path, state->installer) == NULL) {
    report_errno("Cannot resolve %s", path);
    return -1;
  }
  return 0;
}

// In a directory that was there before the run, whatever tar opens to
// other users is open to them while tar writes: a package that opens a
// directory, or one whose section does not tell, is refused before
// anything is extracted. The builder writes the section into every
// installer, and an installer runs its own stub: one without it has had
// it damaged. Returns 0, or -1 after printing why.
static int check_package(const run_state *state) {
  const package_meta *meta = state->meta;

  if (meta->opens_directory == 0) return 0;
  report("Unsafe package: it makes %s writable by other users",
         meta->opens_directory == 1 ? meta->open_directory : "a directory");
  return -1;
}

// Why the fallback failed comes first: the start directory's line that
// follows is what the user asked for, and ends the story.
static void report_target_failure(const run_state *state) {
  if (state->fallback_failed && state->fallback_link != NULL)
    report("Cannot use TMPDIR %s: %s is controlled by another user",
           fallback_base(), state->fallback_link);
  else if (state->fallback_failed)
    report_error(state->fallback_error, "Cannot use TMPDIR %s",
                 fallback_base());
  report_make_failure(&state->target);
  if (state->fallback_failed)
    report("Give a directory you can write with --target DIR");
}

// Unpacks the archive into the target directory. A directory that this
// run makes itself does not wait for the digest: tar starts at once, what
// it says is held back, and if the digest does not match, the whole
// directory goes. A directory that already exists, or one the user is
// asked about first, is only written to once the digest has matched.
// Returns 0, EXTRACT_DECLINED when the user declined, or -1 after printing
// why.
enum { EXTRACT_DECLINED = 1 };
static int extract(run_state *state) {
  const installer_options *options = state->options;
  target_dir *target = &state->target;

  if (check_space(state) != 0) return -1;
  target_made made = options->confirm ? TARGET_FOUND : make_run_target(state);
  int overlap = made == TARGET_MADE;

  if (overlap) {
    state->unverified = 1;
    if (open_target(target) != 0 ||
        start_tar(state->fd, state->archive_offset, TAR_EXTRACT, NULL,
                  &state->tar) != 0)
      return -1;
  }
  if (check_archive(state->fd, state->archive_offset, &state->header,
                    overlap ? &state->tar : NULL, options->quiet) != 0)
    return -1;
  state->unverified = 0;
  if (!overlap) {
    if (options->confirm) {
      extract_plan plan = plan_extraction(options, &state->header,
                                          state->meta, state->default_target);
      if (ask_extract_confirmation(&plan) != 0) return EXTRACT_DECLINED;
      made = make_run_target(state);
    }
    if (made == TARGET_NOT_MADE) {
      report_target_failure(state);
      return -1;
    }
    if (made == TARGET_FOUND && check_package(state) != 0) return -1;
    if (open_target(target) != 0 ||
        start_tar(state->fd, state->archive_offset, TAR_EXTRACT, NULL,
                  &state->tar) != 0)
      return -1;
  }
  // A quiet run still names a directory that it makes elsewhere and
  // leaves there: nothing else would tell where the files are.
  int named = !options->quiet || (state->fallback_path != NULL &&
                                   (options->keep || options->noexec));
  int extracted = finish_tar(&state->tar, state->fd, state->archive_offset,
                             named ? target->path : NULL);
  // Whatever tar's end, a target it opened to others may hold theirs.
  if (settle_target(target) != 0) {
    state->unverified = 1;
    return -1;
  }
  return extracted;
}

// /bin/sh reads nothing from a directory and exits 0, which would pass for
// a successful install. The script must also be the one tar unpacked: a
// file of the running user's (tar makes root's files with -o), and where
// others may write in the target, one they cannot change; otherwise
// nothing the target holds is trusted, and it is not handed over. A
// missing script is left to the shell to report; a link to nothing is no
// regular file either. Returns 0, or -1 after printing why.
static int check_script(run_state *state) {
  struct stat script;
  const char *reason = NULL;

  if (fstatat(state->target.fd, "install.sh", &script, 0) != 0 &&
      fstatat(state->target.fd, "install.sh", &script, AT_SYMLINK_NOFOLLOW) !=
          0)
    return 0;
  if (!S_ISREG(script.st_mode)) {
    report("install.sh is not a regular file");
    return -1;
  }
  if (script.st_uid != geteuid())
    reason = "owned by another user";
  else if (!state->target.made && (script.st_mode & (S_IWGRP | S_IWOTH)))
    reason = "writable by other users";
  if (reason == NULL) return 0;
  report("install.sh is not the package's own: %s", reason);
  state->unverified = 1;
  return -1;
}

// Runs the script and turns its end into an exit status: its own code, or
// -1 when it could not run or was killed by a signal, which a status alone
// would not tell. When an interrupt ends it, whatever it started and left
// running is stopped too, before anything is removed under it.
static int run_script(run_state *state) {
  const installer_options *options = state->options;
  script_place place = {state->start_path, state->installer};
  int status;

  if (check_script(state) != 0) return -1;
  // A signal that came after tar is not to start anything new.
  if (pending_interrupt()) return -1;
  // Judged, the tree goes to its name, where the script runs.
  if (place_target(&state->target) != 0) {
    state->unverified = 1;
    return -1;
  }
  if (options->confirm && ask_exec_confirmation(options->script_args) != 0)
    return 0;
  adopt_orphans();
  const char *shell = state->meta->shell;
  pid_t pid = run_embedded_script(options->script_args, &place,
                                  shell[0] != '\0' ? shell : NULL);
  if (pid <= 0) return -1;
  int waited = wait_for_child(pid, &status, NULL);
  if (pending_interrupt()) {
    stop_descendants(pending_interrupt(), DESCENDANTS_GRACE_SECONDS);
    return -1;
  }
  if (waited != 0) return -1;
  if (WIFSIGNALED(status)) {
    report("install.sh was killed by signal %d", WTERMSIG(status));
    return -1;
  }
  return WEXITSTATUS(status);
}

static int install(run_state *state, int *fd, const char *path) {
  const installer_options *options = state->options;
  int result = note_places(state, path);

  if (result != 0) return end_run(state, result);
  // From here on a signal lets the current child end, then the run tidies
  // up before it ends by that signal.
  catch_interrupts();
  result = extract(state);
  if (result == EXTRACT_DECLINED) return end_run(state, 0);
  if (result == 0) {
    int closed = close(*fd);
    *fd = -1;
    if (closed != 0) {
      report_errno("ELF file close error");
      result = -1;
    }
  }
  if (result == 0 && options->noexec) state->delivered = 1;
  if (result == 0 && !options->noexec) result = run_script(state);
  // A directory that was there before the run is the user's, not ours.
  return end_run(state, result);
}

// What the package says its script cannot do without, refused before
// anything is verified or made: root, and a shell of its own, which a run
// that does not start the script does not need. The shell is judged with
// the run's own rights, which the script gets. Returns 0, or -1 after
// printing why.
static int check_needs(const installer_options *options,
                       const package_meta *meta) {
  if (meta->needs_root && geteuid() != 0) {
    report("This installer must be run as root");
    return -1;
  }
  if (options->noexec || meta->shell[0] == '\0' || may_execute(meta->shell))
    return 0;
  report("install.sh needs %s, which this system does not have", meta->shell);
  return -1;
}

// A run that would unpack the package first has its licence accepted:
// by --accept, or at the terminal once it was shown there. Returns 0 when
// it was, otherwise -1 after saying why; an interrupt ends the run by its
// signal.
static int accept_licence(const installer_options *options,
                          const package_licence *licence) {
  if (licence->text == NULL || options->accept) return 0;
  if (!isatty(STDIN_FILENO)) {
    report("%s", LICENCE_MUST_BE_ACCEPTED);
    return -1;
  }
  // The pager and the question may each be interrupted.
  catch_interrupts();
  show_text(licence->text, licence->length);
  int answer = pending_interrupt() ? -1 : ask_licence_acceptance();
  if (pending_interrupt()) end_by_interrupt();
  if (answer == 0) return 0;
  report("The licence was not accepted: nothing was installed");
  return -1;
}

// --check, --list and --tar: nothing is made, and tar only ever sees a
// checked archive.
static int check_then_run_tar(const installer_options *options, int fd,
                              int64_t archive_offset,
                              const package_header *header,
                              const package_meta *meta) {
  extract_plan plan = plan_extraction(options, header, meta, 0);
  tar_run tar;

  if (check_archive(fd, archive_offset, header, NULL, options->quiet) != 0)
    return -1;
  if (options->check) return 0;
  if (options->action == TAR_CUSTOM && !options->quiet)
    printf("Run: %s\n", options->tar_command);
  catch_interrupts();
  int result = 0;
  if (options->confirm && ask_extract_confirmation(&plan) != 0)
    result = 0;  // declined: nothing runs
  else if (start_tar(fd, archive_offset, options->action, options->tar_command,
                     &tar) != 0)
    result = -1;
  else
    result = finish_tar(&tar, fd, archive_offset, options->target_dir);
  if (pending_interrupt()) end_by_interrupt();
  if (result == TAR_OUTPUT_CLOSED) end_by_signal(SIGPIPE);
  return result;
}

// The run once the package's parts are read.
static int run_package(installer_options *options, int *own_fd,
                       int64_t stub_end, const char *name, const char *path,
                       const package_header *header,
                       const package_licence *licence) {
  int64_t archive_offset = stub_end + PACKAGE_HEADER_SIZE;
  int fd = *own_fd;
  int default_target = options->target_dir == NULL;

  if (options->show_license) {
    if (licence->text == NULL)
      fputs("This package has no licence\n", stdout);
    else
      fwrite(licence->text, 1, licence->length, stdout);
    return 0;
  }
  if (set_default_target(options, name) != 0) return -1;
  // A damaged section counts as none: the digest still guards the archive.
  package_meta meta;
  read_package_meta(fd, &meta);
  if (options->info) {
    print_info(options, fd, archive_offset, header, &meta, default_target,
               licence);
    return 0;
  }
  // Not printf or puts: GCC makes printf("%s\n") a call to puts, a part
  // of musl that the stub would carry for these lines alone.
  if (meta.label[0] != '\0' && !options->quiet)
    fprintf(stdout, "%s\n", meta.label);
  if (options->check || options->action != TAR_EXTRACT)
    return check_then_run_tar(options, fd, archive_offset, header, &meta);
  if (check_needs(options, &meta) != 0) return -1;
  if (accept_licence(options, licence) != 0) return 1;
  // Static, not on the stack: with what tar said held back it is over 64 KiB,
  // and a process runs one installer.
  static run_state state;
  memset(&state, 0, sizeof state);
  state.options = options;
  // Unpacked, an uncompressed archive takes about its own size: what its
  // headers and their padding add, files filling whole blocks add again.
  state.needed = meta.unpacked_size;
  if (state.needed < 0 &&
      archive_compression(fd, archive_offset) == COMPRESS_NONE)
    state.needed = archive_length(fd, archive_offset);
  state.name = name;
  state.default_target = default_target;
  state.fd = fd;
  state.archive_offset = archive_offset;
  state.header = *header;
  state.meta = &meta;
  state.start_dir = -1;
  state.tar.pid = -1;
  state.tar.xz = -1;
  state.tar.errors = -1;
  target_init(&state.target, options->target_dir);
  return install(&state, own_fd, path);
}

int run_installer(int argc, char **argv, installer_options *options,
                  int *own_fd, int64_t stub_end, const char *name,
                  const char *path) {
  package_header header;
  package_licence licence;

  if (parse_installer_options(argc, argv, options) != 0) return -1;
  if (read_package_header(*own_fd, stub_end, &header) != 0 ||
      read_licence(*own_fd, &licence) != 0)
    return -1;
  int result =
      run_package(options, own_fd, stub_end, name, path, &header, &licence);
  free(licence.text);
  return result;
}
