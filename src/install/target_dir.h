// Making and entering the extraction directory.
#ifndef NORVANE_INSTALL_TARGET_DIR_H
#define NORVANE_INSTALL_TARGET_DIR_H

// Creates |target_dir| (mode 0755) unless it exists. |*made| tells whether
// this call made it. Returns 0, or -1 after printing why.
int make_target(const char *target_dir, int *made);

// Checks the directory |target_dir| leads to, locks it and makes it the
// current directory. A directory this run |made| must still be the one it
// made, and ours alone; an existing one must be one that nobody but us and
// root can change, and that no other run is using. |*lock| receives the
// descriptor that holds the lock: it stays open for as long as the run uses
// the directory. Returns 0, or -1 after printing why.
int open_target(const char *target_dir, int made, int *lock);

// make_target, then open_target. |created| (may be null) tells whether this
// call made the directory and it is ours to remove.
int enter_target(const char *target_dir, int *created, int *lock);

#endif
