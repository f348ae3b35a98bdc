// The version banner, shared by the installer's and the builder's parsers.
#include "cli/installer_options.h"

static const char VERSION[] = "1.0.0";

void print_version(void) { printf("Norvane Installer %s\n", VERSION); }
