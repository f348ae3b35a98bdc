// SPDX-License-Identifier: MIT
// The bytes behind a stub are the same on every architecture, so any
// builder can write any architecture's installer, given that
// architecture's bare stub. What it is given is checked before anything is
// written: an installer for the wrong machine, or one that carries another
// package, fails on the customer's machine, not here, unless it is caught.
#include "builder/stub_choice.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/path_walk.h"
#include "cli/installer_options.h"
#include "notices.h"
#include "package/elf_extent.h"
#include "package/meta_section.h"
#include "text/report.h"

// ARCHS and KNOWN_ARCHS, from architectures.txt, through the build.
#include "archs.h"

const stub_arch *find_stub_arch(const char *name) {
  for (const stub_arch &a : ARCHS)
    if (strcmp(name, a.name) == 0 || strcmp(name, a.debian) == 0) return &a;
  return NULL;
}

// NORVANE_OWN_ARCH comes from the build, which knows what it builds for.
const stub_arch *own_stub_arch(void) { return find_stub_arch(NORVANE_OWN_ARCH); }

// A program the kernel hands to a dynamic loader names one in PT_INTERP.
static int is_dynamic(int fd, const unsigned char *header, const elf_layout *l,
                      int big) {
  uint64_t table = elf_get(header + l->phoff_at, l->field_width, big);
  uint64_t entry_size = elf_get(header + l->phentsize_at, 2, big);
  uint64_t count = elf_get(header + l->phnum_at, 2, big);
  unsigned char type[4];

  for (uint64_t i = 0; i < count; i++) {
    if (pread(fd, type, 4, (off_t)(table + i * entry_size)) != 4) return 1;
    if (elf_get(type, 4, big) == PT_INTERP) return 1;
  }
  return 0;
}

enum { TEXT_MAX = 4096 };

// Whether the file holds the |length| bytes of |text| (at most TEXT_MAX).
static int holds_text(int fd, const char *text, size_t length) {
  char block[65536 + TEXT_MAX];
  size_t kept = 0;
  off_t at = 0;
  ssize_t n;

  while ((n = pread(fd, block + kept, sizeof block - kept, at)) > 0) {
    at += n;
    size_t have = kept + n;
    for (const char *p = block;
         (p = (const char *)memchr(p, text[0], block + have - p)) != NULL; p++)
      if ((size_t)(block + have - p) >= length && memcmp(p, text, length) == 0)
        return 1;
    // A text cut by the block's end is found with the next one.
    kept = have < length - 1 ? have : length - 1;
    memmove(block, block + have - kept, kept);
  }
  return 0;
}

// Whether the file holds the version banner that every stub prints, and
// the notices that every stub carries, as this one does.
static int has_stub_texts(int fd) {
  static_assert(sizeof NOTICES <= TEXT_MAX, "notices longer than a search");
  return holds_text(fd, VERSION_BANNER, sizeof VERSION_BANNER - 1) &&
         holds_text(fd, NOTICES, sizeof NOTICES);
}

const char *stub_defect(int fd, const stub_arch *arch) {
  unsigned char header[64];
  const elf_layout *l = NULL;
  struct stat file;

  if (pread(fd, header, sizeof header, 0) == (ssize_t)sizeof header &&
      memcmp(header, ELFMAG, SELFMAG) == 0)
    l = elf_layout_of(header[EI_CLASS]);
  if (l == NULL ||
      (header[EI_DATA] != ELFDATA2LSB && header[EI_DATA] != ELFDATA2MSB))
    return "not an ELF file";
  int big = header[EI_DATA] == ELFDATA2MSB;
  int64_t end = elf_image_end(fd, 0);
  if (end < 0 || fstat(fd, &file) != 0) return "not an ELF file";
  if (file.st_size != end) return "it carries a package";
  if (is_dynamic(fd, header, l, big)) return "dynamically linked";
  if (!has_stub_texts(fd)) return "not a norvane stub";
  // A class is named by the width of its offsets, in bits.
  if (arch != NULL &&
      (elf_get(header + l->machine_at, 2, big) != arch->machine ||
       l->field_width * 8 != arch->elf_class))
    return "built for another architecture";
  return NULL;
}

static int passed_over(const char *candidate, const char *culprit) {
  report("Ignoring %s: %s is controlled by another user", candidate, culprit);
  return -1;
}

static int cannot_inspect(const char *candidate, const char *what,
                          const char *why) {
  report("Ignoring %s: cannot inspect %s: %s", candidate, what, why);
  return -1;
}

// Opens the stub at |candidate| when nobody else controls (owns, or may
// write by its mode or its ACLs) it, the directory that holds it, any link
// followed on the way to it, or the directory that holds such a link:
// another user's link can be pointed anywhere, whatever the directory
// holding it allows (a sticky one lets them keep theirs). A name the walk
// cannot judge is refused, not skipped. Returns the descriptor; -1 when
// there is no such file, and -1 after a line naming what is not to be
// trusted or cannot be judged.
static int open_trusted(const char *candidate) {
  path_walk w;

  start_walk(&w, WALK_TO_FILE, -1, "");
  if (walk_path(&w, candidate) == 0) return w.fd;
  if (w.fd >= 0) close(w.fd);
  if (w.culprit[0] == '\0') return -1;
  if (w.culprit_error == 0) return passed_over(candidate, w.culprit);
  return cannot_inspect(candidate, w.culprit,
                        w.culprit_error == WALK_END_CHANGED
                            ? "it changed while it was inspected"
                            : strerror(w.culprit_error));
}

// Where norvane-ARCH is looked for: $NORVANE_STUB_DIR alone when it is
// set; otherwise beside the builder's own file (links resolved), in
// stubs/ below it (the build tree) and in ../lib/norvane/ from it (an
// installed tree). A stub that another user could have put there, or
// changed, is passed over. Returns the descriptor of the first one
// taken, its name in |*path|, or -1.
static int find_stub(const stub_arch *arch, const char *own_path, char **path) {
  static const char *const PLACES[] = {"", "stubs/", "../lib/norvane/"};
  const char *dir = getenv("NORVANE_STUB_DIR");
  char own[PATH_MAX], candidate[PATH_MAX * 2];

  if (dir != NULL && *dir == '\0') dir = NULL;
  if (dir == NULL && realpath(own_path, own) == NULL) return -1;
  if (dir == NULL) *strrchr(own, '/') = '\0';
  for (const char *place : PLACES) {
    if (dir != NULL)
      snprintf(candidate, sizeof candidate, "%s/norvane-%s", dir, arch->name);
    else
      snprintf(candidate, sizeof candidate, "%s/%snorvane-%s", own, place,
               arch->name);
    int fd = open_trusted(candidate);
    if (fd >= 0) {
      *path = strdup(candidate);
      if (*path != NULL) return fd;
      close(fd);
      return -1;
    }
    if (dir != NULL) break;
  }
  return -1;
}

int open_chosen_stub(const char *arch_name, const char *stub_file,
                     const char *own_path, int licence, char **path) {
  const stub_arch *arch = NULL;

  *path = NULL;
  if (arch_name != NULL) {
    arch = find_stub_arch(arch_name);
    if (arch == NULL) {
      report("Unknown architecture %s (known: %s)", arch_name, KNOWN_ARCHS);
      return -1;
    }
    if (stub_file == NULL && arch == own_stub_arch()) return OWN_STUB;
  }
  if (stub_file == NULL && arch == NULL) return OWN_STUB;
  int fd = -1;
  if (stub_file == NULL) {
    fd = find_stub(arch, own_path, path);
    if (fd < 0) {
      report("No stub for %s: name one with --stub", arch_name);
      return -1;
    }
  } else {
    *path = strdup(stub_file);
    if (*path == NULL) {
      report_errno("strdup error for --stub");
      return -1;
    }
    fd = open(*path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      report_errno("Cannot open %s", *path);
      return -1;
    }
  }
  const char *defect = stub_defect(fd, arch);
  if (defect != NULL) {
    report("%s is not a bare norvane stub: %s", *path, defect);
    close(fd);
    return -1;
  }
  // An older stub would install the package without a word of its
  // licence.
  if (licence && !holds_text(fd, LICENCE_MUST_BE_ACCEPTED,
                             sizeof LICENCE_MUST_BE_ACCEPTED - 1)) {
    report("%s cannot show a licence: it is older than --license", *path);
    close(fd);
    return -1;
  }
  return fd;
}
