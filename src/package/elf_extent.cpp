// SPDX-License-Identifier: MIT
// Where the ELF image ends: the furthest of the section header table and
// every section that occupies file space. Program headers are not trusted
// for this, since a section appended after linking (a signature) lies past
// every loadable segment yet belongs to the stub.
#include "package/elf_extent.h"

#include <elf.h>
#include <stdlib.h>
#include <string.h>

static const elf_layout ELF32_LAYOUT = {52, 32, 4, 46, 48, 50, 40, 16, 20, 4};
static const elf_layout ELF64_LAYOUT = {64, 40, 8, 58, 60, 62, 64, 24, 32, 8};

const elf_layout *elf_layout_of(int elf_class) {
  return elf_class == ELFCLASS32   ? &ELF32_LAYOUT
         : elf_class == ELFCLASS64 ? &ELF64_LAYOUT
                                   : NULL;
}

uint64_t elf_get(const unsigned char *p, size_t width, int big_endian) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; i++)
    v |= (uint64_t)p[big_endian ? width - 1 - i : i] << (8 * i);
  return v;
}

// Sums in the class's own width, so ELF32 arithmetic wraps at 32 bits.
static uint64_t wrap(uint64_t v, size_t width) {
  return width == 4 ? (uint32_t)v : v;
}

// A read cut short by the end of the file has no errno of its own.
static void report_read_error(FILE *stream, const char *what) {
  if (ferror(stream))
    perror(what);
  else
    fprintf(stderr, "%s: unexpected end of file\n", what);
}

int elf_check_ident(const unsigned char *ident) {
  if (memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] == ELFCLASSNONE ||
      ident[EI_DATA] == ELFDATANONE || ident[EI_VERSION] != EV_CURRENT) {
    fputs("ELF ident error\n", stderr);
    return -1;
  }
  return 0;
}

// The header of the class the identification names, after it.
static int read_header(FILE *stream, elf_tables *t) {
  unsigned char *header = t->header;

  rewind(stream);
  if (fread(header, 1, EI_NIDENT, stream) != EI_NIDENT) {
    report_read_error(stream, "ELF ident read error");
    return -1;
  }
  if (elf_check_ident(header) != 0) return -1;
  const elf_layout *l = t->layout = elf_layout_of(header[EI_CLASS]);
  if (l == NULL) {
    fputs("Unknown ELF class\n", stderr);
    return -1;
  }
  size_t rest = l->header_size - EI_NIDENT;
  if (fread(header + EI_NIDENT, 1, rest, stream) != rest) {
    report_read_error(stream, "ELF header read error");
    return -1;
  }
  // The identification gives the order of every other field.
  t->big = header[EI_DATA] == ELFDATA2MSB;
  t->shoff = elf_get(header + l->shoff_at, l->shoff_width, t->big);
  t->shnum = elf_get(header + l->shnum_at, 2, t->big);
  return 0;
}

int64_t elf_read_tables(FILE *stream, elf_tables *t) {
  uint64_t sections_end = 0, table_end;

  t->table = NULL;
  if (read_header(stream, t) != 0) return -1;
  const elf_layout *l = t->layout;
  int big = t->big;
  uint64_t shnum = t->shnum;
  if (t->shoff == 0) {
    fputs("Cannot find ELF section header\n", stderr);
    return -1;
  }
  // An offset past 2^63 turns negative here, and the seek refuses it.
  if (fseeko(stream, (off_t)t->shoff, SEEK_SET) != 0) {
    perror("Seek to section header error");
    return -1;
  }
  // An empty table is zero entries, not an allocation to fail on.
  if (shnum > 0) {
    t->table = (unsigned char *)malloc(shnum * l->entry_size);
    if (t->table == NULL) {
      perror("Section header malloc error");
      return -1;
    }
    if (fread(t->table, l->entry_size, shnum, stream) != shnum) {
      report_read_error(stream, "ELF section header read error");
      return -1;
    }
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
  if (table_end > INT64_MAX) {
    fputs("ELF image size out of range\n", stderr);
    return -1;
  }
  return (int64_t)table_end;
}

int64_t elf_image_end(FILE *stream) {
  elf_tables tables;
  int64_t end = elf_read_tables(stream, &tables);

  free(tables.table);
  return end;
}
