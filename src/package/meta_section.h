// SPDX-License-Identifier: MIT
// The .norvane section: "key=value" lines about the package that the
// builder adds to the stub's image on request, behind its section header
// table, with a new table and a new name table after it. Every stub
// measures its image to the end of the new name table, so the package
// header follows it as it follows a bare stub.
#ifndef NORVANE_PACKAGE_META_SECTION_H
#define NORVANE_PACKAGE_META_SECTION_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// In the range left to users; readers find the section by this type,
// without reading the name table.
const uint32_t META_SECTION_TYPE = 0x80006e76;
// The licence's section, .norvane.licence: its text alone.
const uint32_t META_LICENCE_TYPE = 0x80006e6c;

enum {
  META_LABEL_MAX = 200,
  META_NUMBER_SIZE = 20,  // decimal digits, then blanks; all blanks: unknown
  META_SIGNER_SIZE = 100,
  // "ID, from CA SHA256:..." of a certificate that signed
  META_CERTIFICATE_MAX = 200,
  META_SIGNATURE_SIZE = 4095,
  META_OPEN_NAME_MAX = 200,  // of a member named in opens-directory
  META_SHELL_MAX = 100,      // the path install.sh runs with
  // Readers take the lines before the signature from this many bytes.
  META_READ_MAX = 1024,
  // Room for every line at its longest.
  META_TEXT_MAX = 5120,
  LICENCE_MAX = 1 << 20,  // 1 MiB
};

// The lines before the signature's, in their order.
enum {
  META_LABEL,
  META_COMPRESSION,
  META_UNPACKED,  // unpacked-size
  META_MEMBERS,
  // "no", or "yes " and the first directory member that the archive makes
  // writable by group or others without the sticky bit; blank: unknown
  META_OPENS,
  META_SIGNER,
  META_CERTIFICATE,  // only where a certificate signed
  META_SHELL,        // only where the builder was given one
  META_NEEDS_ROOT,   // "yes", only where the builder was asked
  META_LINES,
};

// The section's text as the builder writes it, and where the values lie in
// it: those of unpacked-size and members are filled in once the archive is
// written, the signature's by whoever signs the installer.
struct meta_text {
  char bytes[META_TEXT_MAX];
  size_t length;
  size_t value_at[META_LINES];  // by META_ line; the label's only when given
  size_t signature_at;          // META_SIGNATURE_SIZE bytes
};

// Writes the lines: "label=" when |label| is not null, "compression="
// with |compression| (a COMPRESS_ code), blank unpacked-size, members and
// opens-directory, "signer=" with |signer| or blanks, "certificate=" when
// |certificate| is not null, "shell=" when |shell| is not null,
// "needs-root=yes" when |needs_root|, and last a blank signature and a
// newline, which end the section.
void make_meta_text(meta_text *text, const char *label, const char *signer,
                    const char *certificate, int compression, const char *shell,
                    int needs_root);

// Fills the META_NUMBER_SIZE bytes at |field| with |value|'s digits and
// blanks.
void put_meta_number(char *field, uint64_t value);

// Fills the opens-directory field at |field| with "no" when |open| is
// null, otherwise "yes " and |open| cut short, every byte that is not
// printable ASCII as '?', then blanks.
void put_meta_open(char *field, const char *open);

// Makes the copy of the bare stub |stub| (|stub_end| bytes) that |out|
// begins with carry |text| as the section .norvane, and when |licence| is
// not null its |licence_length| bytes as the section .norvane.licence:
// writes the ELF header's new e_shoff and e_shnum, and from |stub_end| on
// the text, the licence, a new section header table (the old entries, the
// name table's pointing at the new one, and one for each new section) and
// the new name table, and leaves |out| at their end. Returns that end, the
// new image end, and sets |*text_at| to the text's offset; or -1 after
// printing why.
int64_t add_meta_section(int stub, int out, int64_t stub_end,
                         const meta_text *text, const char *licence,
                         size_t licence_length, int64_t *text_at);

// What a package's section says.
struct package_meta {
  char label[META_LABEL_MAX + 1];     // "" when none
  int compression;                    // a COMPRESS_ code, or -1
  int64_t unpacked_size;              // the members' bytes, or -1
  int64_t members;                    // or -1
  int opens_directory;                // 1, 0 or -1: unknown
  char open_directory[META_OPEN_NAME_MAX + 1];  // when it is 1
  char signer[META_SIGNER_SIZE + 1];  // blanks at its end dropped
  char certificate[META_CERTIFICATE_MAX + 1];  // "" when none
  char shell[META_SHELL_MAX + 1];     // absolute, as given; "" when none
  int needs_root;                     // 1 or 0
  int64_t signature_offset;           // of the signature's value in the file
  size_t signature_size;              // META_SIGNATURE_SIZE
  char signature[META_SIGNATURE_SIZE + 1];  // blanks at its end dropped
};

// Reads the .norvane section of the ELF image at the start of the file
// open as |fd|. Returns 0 when a well-formed one is there; -1 when
// there is none or it is damaged, which a run treats alike: silently, but
// for what elf_read_tables says of an image it cannot measure.
int read_package_meta(int fd, package_meta *meta);

// What an installer says of a licence that is to be accepted and cannot
// be; a builder looks for it in a stub to know that the stub shows
// licences.
#define LICENCE_MUST_BE_ACCEPTED                                      \
  "This package's licence must be accepted: read it with --license, " \
  "accept it with --accept"

// A package's licence: |text| on the heap, a null after its |length|
// bytes; null when the package has none.
struct package_licence {
  char *text;
  size_t length;
};

// Reads the .norvane.licence section of the ELF image at the start of the
// file open as |fd|. Returns 0 when there is none, or a well-formed one
// (1 to LICENCE_MAX bytes of what licence_fault() takes); -1 after saying
// so when the image has one that cannot be read or is damaged, which must
// not pass for none.
int read_licence(int fd, package_licence *licence);

#endif
