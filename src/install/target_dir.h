// Making and entering the extraction directory.
#ifndef NORVANE_INSTALL_TARGET_DIR_H
#define NORVANE_INSTALL_TARGET_DIR_H

// Creates |target_dir| (mode 0755) unless it exists, and makes it the
// current directory. An existing one is entered only when nobody but us and
// root can change what is in it. |created| (may be null) tells whether this
// call made it. Returns 0, or -1 after printing why.
int enter_target(const char *target_dir, int *created);

#endif
