// SPDX-License-Identifier: MIT
// Where the ELF image ends: the furthest of the section header table and
// every section that occupies file space. Program headers are not trusted
// for this, since a section appended after linking (a signature) lies past
// every loadable segment yet belongs to the stub.
#include "package/elf_extent.h"

#include <elf.h>
#include <stdlib.h>
#include <string.h>

// The two classes differ only in widths and offsets; everything is read
// from byte buffers in the file's own byte order, so that a stub for a
// big-endian machine measures itself wherever it runs.
struct elf_layout {
  size_t header_size;
  size_t shoff_at, shoff_width;
  size_t shentsize_at, shnum_at;
  size_t entry_size;
  size_t offset_at, size_at, field_width;
};

static const elf_layout ELF32_LAYOUT = {52, 32, 4, 46, 48, 40, 16, 20, 4};
static const elf_layout ELF64_LAYOUT = {64, 40, 8, 58, 60, 64, 24, 32, 8};

static uint64_t get(const unsigned char *p, size_t width, int big_endian) {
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

static int64_t image_end(FILE *stream, const elf_layout *l) {
  unsigned char *header = NULL;
  unsigned char *table = NULL;
  uint64_t shoff, shnum, shentsize, sections_end = 0, table_end;
  int64_t result = -1;
  int big;

  header = (unsigned char *)malloc(l->header_size);
  if (header == NULL) {
    perror("ELF header malloc error");
    goto out;
  }
  if (fread(header, 1, l->header_size, stream) != l->header_size) {
    report_read_error(stream, "ELF header read error");
    goto out;
  }
  // The header begins with the identification, which gives the order.
  big = header[EI_DATA] == ELFDATA2MSB;
  shoff = get(header + l->shoff_at, l->shoff_width, big);
  shentsize = get(header + l->shentsize_at, 2, big);
  shnum = get(header + l->shnum_at, 2, big);
  if (shoff == 0) {
    fputs("Cannot find ELF section header\n", stderr);
    goto out;
  }
  // An offset past 2^63 turns negative here, and the seek refuses it.
  if (fseeko(stream, (off_t)shoff, SEEK_SET) != 0) {
    perror("Seek to section header error");
    goto out;
  }
  // An empty table is zero entries, not an allocation to fail on.
  if (shnum > 0) {
    table = (unsigned char *)malloc(shnum * l->entry_size);
    if (table == NULL) {
      perror("Section header malloc error");
      goto out;
    }
    if (fread(table, l->entry_size, shnum, stream) != shnum) {
      report_read_error(stream, "ELF section header read error");
      goto out;
    }
  }
  for (uint64_t i = 0; i < shnum; i++) {
    const unsigned char *entry = table + i * l->entry_size;
    if (get(entry + 4, 4, big) == SHT_NOBITS) continue;
    uint64_t end = wrap(get(entry + l->offset_at, l->field_width, big) +
                            get(entry + l->size_at, l->field_width, big),
                        l->field_width);
    if (end > sections_end) sections_end = end;
  }
  table_end =
      wrap(shoff + wrap(shnum * shentsize, l->field_width), l->field_width);
  if (sections_end > table_end) table_end = sections_end;
  // A negative offset would read as failure with nothing said.
  if (table_end > INT64_MAX) {
    fputs("ELF image size out of range\n", stderr);
    goto out;
  }
  result = (int64_t)table_end;
out:
  free(table);
  free(header);
  return result;
}

int64_t elf32_image_end(FILE *stream) {
  return image_end(stream, &ELF32_LAYOUT);
}

int64_t elf64_image_end(FILE *stream) {
  return image_end(stream, &ELF64_LAYOUT);
}

int elf_check_ident(const unsigned char *ident) {
  if (memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] == ELFCLASSNONE ||
      ident[EI_DATA] == ELFDATANONE || ident[EI_VERSION] != EV_CURRENT) {
    fputs("ELF ident error\n", stderr);
    return -1;
  }
  return 0;
}

int64_t elf_image_end(FILE *stream) {
  unsigned char ident[EI_NIDENT];

  rewind(stream);
  if (fread(ident, 1, sizeof ident, stream) != sizeof ident) {
    report_read_error(stream, "ELF ident read error");
    return -1;
  }
  if (elf_check_ident(ident) != 0) return -1;
  rewind(stream);
  switch (ident[EI_CLASS]) {
    case ELFCLASS32:
      return elf32_image_end(stream);
    case ELFCLASS64:
      return elf64_image_end(stream);
  }
  fputs("Unknown ELF class\n", stderr);
  return -1;
}
