// SPDX-License-Identifier: MIT
// Making, opening and holding the extraction directory.
#ifndef NORVANE_INSTALL_TARGET_DIR_H
#define NORVANE_INSTALL_TARGET_DIR_H

#include <sys/types.h>

// The target directory as the run holds it. Once it is open, nothing is
// looked up again by its path: the run works through |fd|, and removes the
// directory from |parent| by |name|.
struct target_dir {
  const char *path;  // as the user gave it, for messages
  int parent;        // the directory that holds it, or -1
  char *name;        // its name in |parent|
  char *where;       // the parent's path as it was walked
  char *culprit;     // the first directory or link on the way there that
                     // another user controls, or null
  int culprit_error;  // 0, or why |culprit| could not be judged
  int fd;            // the directory itself; holds its lock; or -1
  dev_t device;
  ino_t inode;
  mode_t mode;  // its permission bits when it was opened
  uid_t owner;
  gid_t group;
  dev_t made_device;    // the directory this run made, as it made it
  ino_t made_inode;
  mode_t made_mode;
  mode_t final_mode;    // the mode it hands it over with: 0755 less umask
  int made;        // this run made it: it is ours to remove
  int make_error;  // errno of a failed make_target
  char *bad_link;  // another user's link on the way to it, which stops
                   // make_target, or null
  char *unique;    // the last six characters of a path that make_target
                   // fills in with random ones until the name is new, or
                   // null
  int place;           // while the made directory waits in a private
                       // directory of the run's (then |parent|): the
                       // directory it goes to as |name|; or -1
  char *private_name;  // that private directory's name in |place|
};

// Sets |target| up for |path|; nothing is opened yet.
void target_init(target_dir *target, const char *path);

// Sets |target| up for a directory of its own, like mkdtemp: |path| ends in
// "XXXXXX", which make_target replaces until it has made a new directory.
void target_init_unique(target_dir *target, char *path);

// What make_target did.
enum target_made {
  TARGET_NOT_MADE = -1,  // could not make it: make_error says why
  TARGET_FOUND = 0,      // the name exists already
  TARGET_MADE = 1,
};

// Makes the directory, private to the running user (mode 0700 less the
// umask), inside a directory of the run's own (0700) beside its name, so
// that nobody else reaches it whatever modes tar gives it; place_target
// moves it to its name. Holds its parent from then on. A path that follows
// another user's symbolic link is refused. Prints nothing: a caller may
// yet make another directory in its place, and report_make_failure says
// why it failed once the caller gives up.
target_made make_target(target_dir *target);
void report_make_failure(const target_dir *target);

// Opens the directory that make_target made or found, checks it, locks it
// and makes it the current directory. A directory this run made must still
// be the one it made, and ours alone. An existing one must be one that
// nobody but us and root can change, reached along a path that nobody else
// controls, and not in use by another run that made it. Returns 0, or -1
// after printing why.
int open_target(target_dir *target);

// Gives the directory back the mode, owner and group it had when it was
// opened, whatever the archive's entry for "." said.
void restore_target(const target_dir *target);

// After tar: a directory that tar opened to group or others (sticky or
// not, unless the run made it), or gave to another owner, may hold
// anything by now. Says so and returns -1 (the mode, owner and group put
// back all the same); otherwise puts back any other change and returns 0.
int settle_target(const target_dir *target);

// Moves the directory this run made from its private directory to its
// name, which must still be free (a name that appeared meanwhile is left
// as it is), and removes the private directory. Returns 0 (at once when
// there is nothing to move), or -1 after printing why.
int place_target(target_dir *target);

// Gives the directory this run made, and now leaves in place, its final
// mode.
void hand_over_target(const target_dir *target);

// Removes the directory this run made, with everything in it, through the
// descriptors it holds, and the private directory it waited in; the top
// goes only if its name in the parent still leads to it. Returns 0, or -1
// after printing why.
int remove_target(const target_dir *target);

// Closes what |target| holds (which ends its lock) and frees it.
void release_target(target_dir *target);

#endif
