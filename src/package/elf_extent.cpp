// SPDX-License-Identifier: MIT
// Where the ELF image ends: the furthest of the section header table and
// every section that occupies file space. Program headers are not trusted
// for this, since a section appended after linking (a signature) lies past
// every loadable segment yet belongs to the stub.
#include "package/elf_extent.h"

#include <elf.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "text/report.h"

// Sums in the class's own width, so ELF32 arithmetic wraps at 32 bits.
static uint64_t wrap(uint64_t v, size_t width) {
  return width == 4 ? (uint32_t)v : v;
}

ssize_t read_at(int fd, void *buffer, size_t length, int64_t offset) {
  size_t done = 0;

  while (done < length) {
    // Unsigned: a sum past the largest offset is the kernel's to refuse.
    ssize_t n = pread(fd, (char *)buffer + done, length - done,
                      (off_t)((uint64_t)offset + done));
    if (n == 0) break;
    if (n > 0)
      done += n;
    else if (errno != EINTR)
      return -1;
  }
  return done;
}

enum { SAY_TEXT, SAY_ERRNO, SAY_END };

// Prints why the image cannot be measured, unless |t| is to be quiet:
// |what| alone, with the system's reason, or with "unexpected end of file"
// where the end of the file cut a read short. Returns -1.
static int64_t say(const elf_tables *t, const char *what, int kind) {
  if (t->quiet) return -1;
  if (kind == SAY_END)
    report("%s: unexpected end of file", what);
  else if (kind == SAY_ERRNO)
    report_errno("%s", what);
  else
    report("%s", what);
  return -1;
}

// All |length| bytes at |offset|, or -1 after saying whether an error or
// the end of the file stopped the read.
static int read_part(int fd, const elf_tables *t, void *to, size_t length,
                     int64_t offset, const char *what) {
  ssize_t n = read_at(fd, to, length, offset);
  if (n == (ssize_t)length) return 0;
  return say(t, what, n < 0 ? SAY_ERRNO : SAY_END);
}

// The header of the class the identification names, after it.
static int read_header(int fd, elf_tables *t) {
  unsigned char *header = t->header;

  if (read_part(fd, t, header, EI_NIDENT, 0, "ELF ident read error") != 0)
    return -1;
  if (memcmp(header, ELFMAG, SELFMAG) != 0 ||
      header[EI_CLASS] == ELFCLASSNONE || header[EI_DATA] == ELFDATANONE ||
      header[EI_VERSION] != EV_CURRENT)
    return say(t, "ELF ident error", SAY_TEXT);
  const elf_layout *l = t->layout = elf_layout_of(header[EI_CLASS]);
  if (l == NULL) return say(t, "Unknown ELF class", SAY_TEXT);
  if (read_part(fd, t, header + EI_NIDENT, l->header_size - EI_NIDENT,
                EI_NIDENT, "ELF header read error") != 0)
    return -1;
  // The identification gives the order of every other field.
  t->big = header[EI_DATA] == ELFDATA2MSB;
  t->shoff = elf_get(header + l->shoff_at, l->field_width, t->big);
  t->shnum = elf_get(header + l->shnum_at, 2, t->big);
  return 0;
}

static int64_t read_tables(int fd, elf_tables *t, int quiet) {
  uint64_t sections_end = 0, table_end;

  t->table = NULL;
  t->quiet = quiet;
  if (read_header(fd, t) != 0) return -1;
  const elf_layout *l = t->layout;
  int big = t->big;
  uint64_t shnum = t->shnum;
  if (t->shoff == 0)
    return say(t, "Cannot find ELF section header", SAY_TEXT);
  // An offset past 2^63 is one no seek reaches, whatever the table holds.
  if (t->shoff > INT64_MAX) {
    errno = EINVAL;
    return say(t, "Seek to section header error", SAY_ERRNO);
  }
  // An empty table is zero entries, not an allocation to fail on.
  if (shnum > 0) {
    t->table = (unsigned char *)malloc(shnum * l->entry_size);
    if (t->table == NULL)
      return say(t, "Section header malloc error", SAY_ERRNO);
    if (read_part(fd, t, t->table, shnum * l->entry_size, t->shoff,
                  "ELF section header read error") != 0)
      return -1;
  }
  for (uint64_t i = 0; i < shnum; i++) {
    const unsigned char *entry = t->table + i * l->entry_size;
    if (elf_get(entry + 4, 4, big) == SHT_NOBITS) continue;
    uint64_t end = wrap(elf_get(entry + l->offset_at, l->field_width, big) +
                            elf_get(entry + l->size_at, l->field_width, big),
                        l->field_width);
    if (end > sections_end) sections_end = end;
  }
  uint64_t shentsize = elf_get(t->header + l->shentsize_at, 2, big);
  table_end =
      wrap(t->shoff + wrap(shnum * shentsize, l->field_width), l->field_width);
  if (sections_end > table_end) table_end = sections_end;
  // A negative offset would read as failure with nothing said.
  if (table_end > INT64_MAX)
    return say(t, "ELF image size out of range", SAY_TEXT);
  return (int64_t)table_end;
}

int64_t elf_read_tables(int fd, elf_tables *t) {
  return read_tables(fd, t, 0);
}

int64_t elf_image_end(int fd, int quiet) {
  elf_tables tables;
  int64_t end = read_tables(fd, &tables, quiet);

  free(tables.table);
  return end;
}
