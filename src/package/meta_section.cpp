// SPDX-License-Identifier: MIT
// Adding the .norvane section to a stub's image and reading it back. The
// old section header table and name table stay where they are, unused:
// the stub's bytes are all kept, and only the ELF header learns of the new
// ones.
#include "package/meta_section.h"

#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "package/elf_extent.h"
#include "package/package_format.h"
#include "text/decimal.h"
#include "text/printable.h"
#include "text/report.h"

// The new sections' names, the licence's after the text's.
static const char NAMES[] = ".norvane\0.norvane.licence";
static const size_t META_NAME_SIZE = sizeof ".norvane";

// The lines before the signature's, in the order the builder writes them:
// a value of up to |width| bytes, or, |padded|, of |width| bytes that end
// in blanks when it is shorter.
static const char OPEN_YES[] = "yes ";
static const struct {
  char key[16];
  unsigned char width;
  unsigned char padded;
} LINES[META_LINES] = {
    {"label", META_LABEL_MAX, 0},
    {"compression", META_LABEL_MAX, 0},
    {"unpacked-size", META_NUMBER_SIZE, 1},
    {"members", META_NUMBER_SIZE, 1},
    {"opens-directory", sizeof OPEN_YES - 1 + META_OPEN_NAME_MAX, 1},
    {"signer", META_SIGNER_SIZE, 1},
    {"certificate", META_CERTIFICATE_MAX, 0},
    {"shell", META_SHELL_MAX, 0},
    {"needs-root", 3, 0}};

static const char SIGNATURE[] = "signature=";

void make_meta_text(meta_text *text, const char *label, const char *signer,
                    const char *certificate, int compression, const char *shell,
                    int needs_root) {
  const char *name = compression_name(compression);
  const char *values[META_LINES] = {label,
                                    name != NULL ? name : "none",
                                    "",
                                    "",
                                    "",
                                    signer != NULL ? signer : "",
                                    certificate,
                                    shell,
                                    needs_root ? "yes" : NULL};
  char *at = text->bytes;

  // Every field is blank until its value is written over it.
  memset(at, ' ', sizeof text->bytes);
  for (int i = 0; i < META_LINES; i++) {
    if (values[i] == NULL) continue;
    size_t length = strnlen(values[i], LINES[i].width);
    at = stpcpy(at, LINES[i].key);
    *at++ = '=';
    text->value_at[i] = at - text->bytes;
    memcpy(at, values[i], length);
    at += LINES[i].padded ? LINES[i].width : length;
    *at++ = '\n';
  }
  at = stpcpy(at, SIGNATURE);
  text->signature_at = at - text->bytes;
  *at = ' ';  // over stpcpy's terminator
  at[META_SIGNATURE_SIZE] = '\n';
  text->length = text->signature_at + META_SIGNATURE_SIZE + 1;
}

void put_meta_number(char *field, uint64_t value) {
  char digits[META_NUMBER_SIZE];
  size_t count = 0;

  do {
    digits[sizeof digits - ++count] = '0' + value % 10;
    value /= 10;
  } while (value != 0);
  memcpy(field, digits + sizeof digits - count, count);
  memset(field + count, ' ', META_NUMBER_SIZE - count);
}

void put_meta_open(char *field, const char *open) {
  size_t width = LINES[META_OPENS].width;
  const char *answer = open == NULL ? "no" : OPEN_YES;
  size_t at = strlen(answer);

  memset(field, ' ', width);
  memcpy(field, answer, at);
  // A member's name is shown to whoever runs the installer.
  for (; open != NULL && *open != '\0' && at < width; open++)
    field[at++] = *open >= ' ' && *open < 0x7f ? *open : '?';
}

static void put_field(unsigned char *at, size_t width, uint64_t value,
                      int big) {
  for (size_t i = 0; i < width; i++)
    at[big ? width - 1 - i : i] = (value >> (8 * i)) & 0xff;
}

// What goes at |stub_end|: the text, then the licence when there is one.
struct meta_sections {
  const meta_text *text;
  const char *licence;
  size_t licence_length;
};

// Lays out in |*tail| the bytes that go at |stub_end|, and changes the
// ELF header in |t| to match. Returns the new end, or -1 for a stub that
// cannot take the sections.
static int64_t lay_out(int stub, uint64_t stub_end, const meta_sections *add,
                       elf_tables *t, unsigned char **tail) {
  const elf_layout *l = t->layout;
  size_t width = l->field_width;
  int big = t->big;
  uint64_t names_index = elf_get(t->header + l->shstrndx_at, 2, big);
  uint64_t text_length = add->text->length;
  uint64_t count = add->licence != NULL ? 2 : 1;

  // The new entries' indexes must stay below the reserved ones, and the
  // table must be one of entries of the usual size.
  if (names_index == SHN_UNDEF || names_index >= t->shnum ||
      t->shnum + count >= SHN_LORESERVE ||
      elf_get(t->header + l->shentsize_at, 2, big) != l->entry_size)
    return -1;
  uint64_t table_size = t->shnum * l->entry_size;
  unsigned char *entry = t->table + names_index * l->entry_size;
  uint64_t names_from = elf_get(entry + l->offset_at, width, big);
  uint64_t names_size = elf_get(entry + l->size_at, width, big);
  if (names_size > stub_end || names_from > stub_end - names_size) return -1;
  // The text, the licence, padding that aligns the table, the table, the
  // name table.
  uint64_t contents = text_length + add->licence_length;
  uint64_t table_at = (stub_end + contents + width - 1) & ~(width - 1ull);
  uint64_t names_at = table_at + table_size + count * l->entry_size;
  size_t new_names = count == 2 ? sizeof NAMES : META_NAME_SIZE;
  uint64_t end = names_at + names_size + new_names;
  if (width == 4 && end >> 32 != 0) return -1;
  unsigned char *bytes = *tail = (unsigned char *)calloc(end - stub_end, 1);
  if (bytes == NULL) return -1;
  unsigned char *table = bytes + (table_at - stub_end);
  unsigned char *names = bytes + (names_at - stub_end);
  if (pread(stub, names, names_size, names_from) != (ssize_t)names_size)
    return -1;
  memcpy(bytes, add->text->bytes, text_length);
  if (count == 2) memcpy(bytes + text_length, add->licence, add->licence_length);
  memcpy(table, t->table, table_size);
  memcpy(names + names_size, NAMES, new_names);
  entry = table + names_index * l->entry_size;
  put_field(entry + l->offset_at, width, names_at, big);
  put_field(entry + l->size_at, width, names_size + new_names, big);
  // .norvane, then the licence's section right after it.
  for (uint64_t i = 0; i < count; i++) {
    entry = table + table_size + i * l->entry_size;
    put_field(entry, 4, names_size + i * META_NAME_SIZE, big);  // sh_name
    put_field(entry + 4, 4, i ? META_LICENCE_TYPE : META_SECTION_TYPE, big);
    put_field(entry + l->offset_at, width, stub_end + i * text_length, big);
    put_field(entry + l->size_at, width, i ? add->licence_length : text_length,
              big);
  }
  put_field(t->header + l->shoff_at, width, table_at, big);
  put_field(t->header + l->shnum_at, 2, t->shnum + count, big);
  return end;
}

int64_t add_meta_section(int stub, int out, int64_t stub_end,
                         const meta_text *text, const char *licence,
                         size_t licence_length, int64_t *text_at) {
  const meta_sections add = {text, licence, licence_length};
  unsigned char *tail = NULL;
  int64_t end = -1;
  elf_tables t;

  *text_at = stub_end;
  t.table = NULL;
  // The stub's own tables were read when it was chosen: they read again.
  if (elf_read_tables(stub, &t) >= 0)
    end = lay_out(stub, stub_end, &add, &t, &tail);
  if (end < 0) {
    report("Cannot add a section to the stub");
  } else if (pwrite(out, tail, end - stub_end, stub_end) != end - stub_end ||
             pwrite(out, t.header, t.layout->header_size, 0) !=
                 (ssize_t)t.layout->header_size ||
             lseek(out, end, SEEK_SET) != end) {
    report("Write installer file error");
    end = -1;
  }
  free(t.table);
  free(tail);
  return end;
}

// A field of digits then blanks, or blanks alone (-1). Returns 0, or -1
// for anything else.
static int read_number(const char *value, int64_t *number) {
  const char *at = value, *end = value + META_NUMBER_SIZE;
  // The top eight values of int64_t are refused, as readers always have.
  int64_t n = read_decimal(&at, end, INT64_MAX - 8);

  for (; at < end; at++)
    if (*at != ' ') return -1;
  *number = n;
  return 0;
}

// Copies text that a terminal shows as it is, but for the blanks at its
// end when |trim|. Returns 0, or -1 when it holds a control character.
static int copy_text(char *to, const char *value, size_t length, int trim) {
  for (size_t i = 0; i < length; i++)
    if ((unsigned char)value[i] < ' ' || value[i] == 0x7f) return -1;
  while (trim && length > 0 && value[length - 1] == ' ') length--;
  memcpy(to, value, length);
  to[length] = '\0';
  return 0;
}

static int is(const char *text, size_t length, const char *word) {
  return length == strlen(word) && memcmp(text, word, length) == 0;
}

// "no", "yes NAME" or blanks alone (unknown). Returns 0, or -1 for
// anything else.
static int read_open(package_meta *meta, const char *value, size_t length) {
  const size_t yes = sizeof OPEN_YES - 1;
  char text[sizeof OPEN_YES + META_OPEN_NAME_MAX];

  if (copy_text(text, value, length, 1) != 0) return -1;
  if (text[0] == '\0') return 0;
  meta->opens_directory = strcmp(text, "no") != 0;
  if (!meta->opens_directory) return 0;
  if (memcmp(text, OPEN_YES, yes) != 0 || text[yes] == '\0') return -1;
  strcpy(meta->open_directory, text + yes);
  return 0;
}

// Takes one line; keys it does not know are for later versions. Returns
// 0, or -1 for a value that its key does not allow.
static int take_line(package_meta *meta, const char *key, size_t key_length,
                     const char *value, size_t length) {
  int i = 0;

  while (i < META_LINES && !is(key, key_length, LINES[i].key)) i++;
  if (i == META_LINES) return 0;
  if (LINES[i].padded ? length != LINES[i].width : length > LINES[i].width)
    return -1;
  switch (i) {
    case META_LABEL:
      return copy_text(meta->label, value, length, 1);
    case META_SIGNER:
      return copy_text(meta->signer, value, length, 1);
    case META_CERTIFICATE:
      return copy_text(meta->certificate, value, length, 1);
    case META_SHELL:
      // Run by that path as it was given: never one looked up on PATH or
      // in the directory the package unpacks to.
      if (length == 0 || value[0] != '/') return -1;
      return copy_text(meta->shell, value, length, 0);
    case META_NEEDS_ROOT:
      meta->needs_root = 1;
      return is(value, length, "yes") ? 0 : -1;
    case META_OPENS:
      return read_open(meta, value, length);
    case META_COMPRESSION:
      for (int c = COMPRESS_NONE; c < COMPRESSIONS; c++)
        if (is(value, length,
               c == COMPRESS_NONE ? "none" : compression_name(c)))
          meta->compression = c;
      return 0;
  }
  return read_number(
      value, i == META_UNPACKED ? &meta->unpacked_size : &meta->members);
}

// Finds the last section of |type| in the image at the start of |fd|,
// and where it lies. Returns 1, 0 when there is none, or -1 when the one
// there is empty or reaches past the image, or the image's tables cannot
// be read.
static int find_section(int fd, uint32_t type, uint64_t *offset,
                        uint64_t *size) {
  int found = 0;
  elf_tables t;

  int64_t image_end = elf_read_tables(fd, &t);
  for (uint64_t i = 0; image_end >= 0 && i < t.shnum; i++) {
    const unsigned char *entry = t.table + i * t.layout->entry_size;
    if (elf_get(entry + 4, 4, t.big) != type) continue;
    found = 1;
    *offset = elf_get(entry + t.layout->offset_at, t.layout->field_width, t.big);
    *size = elf_get(entry + t.layout->size_at, t.layout->field_width, t.big);
  }
  free(t.table);
  if (image_end < 0) return -1;
  if (found && (*size == 0 || *size > (uint64_t)image_end ||
                *offset > image_end - *size))
    return -1;
  return found;
}

static int read_section(int fd, package_meta *meta) {
  const size_t key = sizeof SIGNATURE - 1;
  char text[META_READ_MAX];
  uint64_t offset, size;

  if (find_section(fd, META_SECTION_TYPE, &offset, &size) != 1) return -1;
  ssize_t length = read_at(fd, text, sizeof text, offset);
  if (length < 0) return -1;
  // What follows a short section is never taken for its lines: the
  // signature's, which ends the section, must come first.
  char *at = text, *end = text + length;
  while (end - at < (ptrdiff_t)key || memcmp(at, SIGNATURE, key) != 0) {
    char *stop = (char *)memchr(at, '\n', end - at);
    char *equals = stop != NULL ? (char *)memchr(at, '=', stop - at) : NULL;
    if (equals == NULL ||
        take_line(meta, at, equals - at, equals + 1, stop - equals - 1) != 0)
      return -1;
    at = stop + 1;
  }
  uint64_t value_at = at + key - text;
  meta->signature_offset = offset + value_at;
  meta->signature_size = META_SIGNATURE_SIZE;
  if (size - value_at != META_SIGNATURE_SIZE + 1 ||
      read_at(fd, meta->signature, META_SIGNATURE_SIZE + 1,
              meta->signature_offset) != META_SIGNATURE_SIZE + 1 ||
      meta->signature[META_SIGNATURE_SIZE] != '\n')
    return -1;
  // The signature is text of its own kind, lines and all.
  size_t kept = META_SIGNATURE_SIZE;
  while (kept > 0 && meta->signature[kept - 1] == ' ') kept--;
  meta->signature[kept] = '\0';
  return 0;
}

static void clear_meta(package_meta *meta) {
  memset(meta, 0, sizeof *meta);
  meta->compression = -1;
  meta->unpacked_size = meta->members = -1;
  meta->opens_directory = -1;
}

int read_package_meta(int fd, package_meta *meta) {
  clear_meta(meta);
  if (read_section(fd, meta) == 0) return 0;
  // Nothing of a damaged section is believed.
  clear_meta(meta);
  return -1;
}

int read_licence(int fd, package_licence *licence) {
  uint64_t offset, size = 0;

  licence->text = NULL;
  licence->length = 0;
  int found = find_section(fd, META_LICENCE_TYPE, &offset, &size);
  if (found == 0) return 0;
  char *text = found > 0 && size <= LICENCE_MAX ? (char *)malloc(size + 1)
                                                : NULL;
  if (text != NULL && read_at(fd, text, size, offset) == (ssize_t)size &&
      licence_fault(text, size) == 0) {
    text[size] = '\0';
    licence->text = text;
    licence->length = size;
    return 0;
  }
  free(text);
  report("This package's licence is damaged");
  return -1;
}
