// SPDX-License-Identifier: MIT
// The directory a run unpacks into, from before it is made to the run's
// end: room for the package, the directory a run makes elsewhere when it
// cannot write where it started, and what becomes of it at the end.
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "launcher/run_parts.h"
#include "process/interrupts.h"
#include "text/report.h"

// Room check, making and tidying up work on one run_state. falls_back repeats as a forecast the
// test that make_run_target applies to a real failure, so check_space can measure the file system
// the run would end up on. If the fallback is made, it takes the place of the first target in the
// state, and end_run need not know which of the two it tidies up. What the fallback attempt leaves
// in the state, its path or the link that stopped it, stays allocated until end_run frees it.
const char *fallback_base(void) {
  const char *base = getenv("TMPDIR");
  return base != NULL && base[0] == '/' ? base : "/tmp";
}

// The directory |path| names an entry of, without the slashes that end
// either: a heap string, or null.
static char *parent_path(const char *path) {
  // Three passes: "a/b//" loses its end slashes, then "b", then the slash between, leaving "a".
  // The bounds of 1 keep a lone "/", so "/x" gives "/"; a bare "x" shrinks to nothing and gives
  // ".".
  size_t length = strlen(path);

  while (length > 1 && path[length - 1] == '/') length--;
  while (length > 0 && path[length - 1] != '/') length--;
  while (length > 1 && path[length - 1] == '/') length--;
  return length == 0 ? strdup(".") : strndup(path, length);
}

int falls_back(const installer_options *options, int default_target) {
  const char *target = options->target_dir;
  struct stat existing;

  // fstatat, which the stub has anyway, in place of lstat.
  if (!default_target ||
      fstatat(AT_FDCWD, target, &existing, AT_SYMLINK_NOFOLLOW) == 0)
    return 0;
  char *parent = parent_path(target);
  // errno is read here, before free. A parent that is missing, or a failed allocation, counts as
  // no fallback.
  int unwritable = parent != NULL && access(parent, W_OK) != 0 &&
                   (errno == EACCES || errno == EROFS || errno == EPERM);
  free(parent);
  return unwritable;
}

int check_space(const run_state *state) {
  const char *target = state->options->target_dir;
  const char *where = target;
  struct statfs fs;

  if (state->needed < 0) return 0;
  if (statfs(target, &fs) != 0) {
    char *parent = parent_path(target);
    if (parent == NULL) return 0;
    if (falls_back(state->options, state->default_target))
      where = fallback_base();
    // where still equals target when no fallback applies, and then the parent is measured.
    int known = statfs(where == target ? parent : where, &fs) == 0;
    free(parent);
    if (!known) return 0;
  }
  uint64_t available =
      (uint64_t)fs.f_bavail * (fs.f_frsize ? fs.f_frsize : fs.f_bsize);
  if ((uint64_t)state->needed <= available) return 0;
  report("Not enough space in %s: the package needs %" PRIu64 " KB, %" PRIu64
         " KB are free",
         where, size_in_kb(state->needed), available / 1024);
  return -1;
}

target_made make_run_target(run_state *state) {
  target_made made = make_target(&state->target);
  int error = state->target.make_error;

  if (made != TARGET_NOT_MADE || !state->default_target ||
      state->target.bad_link != NULL ||
      (error != EACCES && error != EROFS && error != EPERM))
    return made;
  const char *base = fallback_base();
  size_t length = strlen(base);
  // The 9 covers a slash, ".XXXXXX" and the NUL: "/tmp" and "setup" take 4 + 5 + 9 = 18 bytes.
  size_t size = length + strlen(state->name) + 9;
  char *path = (char *)malloc(size);
  if (path != NULL) {
    target_dir fallback;
    snprintf(path, size, "%s%s%s.XXXXXX", base,
             base[length - 1] == '/' ? "" : "/", state->name);
    target_init_unique(&fallback, path);
    if (make_target(&fallback) == TARGET_MADE) {
      // The old target must be released before the copy overwrites it.
      release_target(&state->target);
      state->target = fallback;
      state->fallback_path = path;
      return TARGET_MADE;
    }
    state->fallback_error = fallback.make_error;
    state->fallback_link = fallback.bad_link;
    // The state owns the link now; clearing it keeps the release below away from it.
    fallback.bad_link = NULL;
    release_target(&fallback);
    free(path);
  } else {
    state->fallback_error = ENOMEM;
  }
  state->fallback_failed = 1;
  return TARGET_NOT_MADE;
}

int end_run(run_state *state, int result) {
  const installer_options *options = state->options;
  int removed = 0;

  // Stopped first, so that tar adds nothing to a tree being placed or removed.
  stop_tar(&state->tar);
  int hand_over = state->target.made && !state->unverified &&
                  (options->keep || state->delivered);
  if (hand_over && place_target(&state->target) != 0) {
    // A target that could not be placed is removed below instead. An earlier failure keeps its own
    // status.
    hand_over = 0;
    if (result == 0) result = -1;
  }
  if (hand_over) {
    hand_over_target(&state->target);
  } else if (state->target.made) {
    if (fchdir(state->start_dir) != 0) {
      report("Cannot change directory to `%s'", state->start_path);
      result = -1;
    } else if (remove_target(&state->target) == 0) {
      removed = 1;
    } else if (result == 0) {
      result = -1;
    }
  }
  // Checked after the tidying up, since end_by_interrupt ends the process, and before the release,
  // since the message needs the target's path.
  if (pending_interrupt()) {
    if (removed) report("Interrupted: removed %s", state->target.path);
    end_by_interrupt();
  }
  release_target(&state->target);
  free(state->fallback_link);
  free(state->fallback_path);
  if (state->start_dir >= 0) close(state->start_dir);
  return result;
}
