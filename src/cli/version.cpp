// The version banner, shared by the installer's and the builder's parsers.
#include "cli/installer_options.h"

// NORVANE_VERSION comes from the file VERSION, through the build.
void print_version(void) { puts("Norvane Installer " NORVANE_VERSION); }
