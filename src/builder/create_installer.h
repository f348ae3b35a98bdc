// Writing a new installer: the stub, the package header and the archive.
#ifndef NORVANE_BUILDER_CREATE_INSTALLER_H
#define NORVANE_BUILDER_CREATE_INSTALLER_H

#include <stdio.h>

// Writes |installer_name| as a copy of the bare stub read from
// |stub_stream| (the file at |stub_path|), the package header and the bytes
// of |tar_name|, with mode 0755. The file appears only when complete: an
// earlier file of that name is replaced at the end or left as it was.
// Returns 0, or -1 after printing why.
int create_installer(FILE *stub_stream, const char *stub_path,
                     const char *installer_name, const char *tar_name);

#endif
