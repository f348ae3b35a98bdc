// Starting the package's install.sh.
#ifndef NORVANE_INSTALL_RUN_SCRIPT_H
#define NORVANE_INSTALL_RUN_SCRIPT_H

#include <sys/types.h>

// Starts "/bin/sh ./install.sh" with |script_args| (null-terminated, may be
// null) in the current directory. Returns the child's pid, or -1 after
// printing why.
pid_t run_embedded_script(char *const *script_args);

#endif
