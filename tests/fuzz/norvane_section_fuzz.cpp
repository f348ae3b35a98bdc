// SPDX-License-Identifier: MIT
// Fuzzes what --verify reads of an installer before it runs ssh-keygen:
// the input is the text of a .norvane section, put into a small ELF image
// of its own (elf_image_end_fuzz reaches it rarely through whole images),
// read as a run and --verify read it; then the signature field that the
// section points to is held against a signed text, as --verify holds it
// against the one the file's digests make. The text's first line, if it
// starts "digests=" and 128 hex digits follow, gives the digests of the
// text; a plain field starts with the text of all-zero digests.
#include <elf.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "memory_fd.h"
#include "package/meta_section.h"
#include "signing/installer_digest.h"
#include "signing/verify_installer.h"

namespace {

void put(unsigned char *at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; i++) at[i] = (unsigned char)(value >> (8 * i));
}

// A 64-bit little-endian image: header, |text|, then a section header
// table of a null entry and the .norvane one. Returns its size.
size_t make_image(unsigned char *image, const uint8_t *text, size_t length) {
  const size_t header = sizeof(Elf64_Ehdr), entry = sizeof(Elf64_Shdr);
  memset(image, 0, header + length + 2 * entry);
  memcpy(image, ELFMAG, SELFMAG);
  image[EI_CLASS] = ELFCLASS64;
  image[EI_DATA] = ELFDATA2LSB;
  image[EI_VERSION] = EV_CURRENT;
  put(image + offsetof(Elf64_Ehdr, e_type), ET_EXEC, 2);
  put(image + offsetof(Elf64_Ehdr, e_version), EV_CURRENT, 4);
  put(image + offsetof(Elf64_Ehdr, e_ehsize), header, 2);
  put(image + offsetof(Elf64_Ehdr, e_shoff), header + length, 8);
  put(image + offsetof(Elf64_Ehdr, e_shentsize), entry, 2);
  put(image + offsetof(Elf64_Ehdr, e_shnum), 2, 2);
  memcpy(image + header, text, length);
  unsigned char *meta = image + header + length + entry;
  put(meta + offsetof(Elf64_Shdr, sh_type), META_SECTION_TYPE, 4);
  put(meta + offsetof(Elf64_Shdr, sh_offset), header, 8);
  put(meta + offsetof(Elf64_Shdr, sh_size), length, 8);
  return header + length + 2 * entry;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether |armour| is one armoured signature: ssh-keygen's first line,
// then base64 only, then its last line.
bool ends_with_armour(const char *armour) {
  static const char BEGIN[] = "-----BEGIN SSH SIGNATURE-----\n";
  static const char END[] = "\n-----END SSH SIGNATURE-----\n";
  size_t length = strlen(armour), begin = sizeof BEGIN - 1,
         end = sizeof END - 1;
  // The base64 and its line ends run on to the newline that opens END.
  return length > begin + end && memcmp(armour, BEGIN, begin) == 0 &&
         strcmp(armour + length - end, END) == 0 &&
         strspn(armour + begin,
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                "0123456789+/=\n") == length - begin - end + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 3 * META_TEXT_MAX) return 0;
  unsigned char *image = (unsigned char *)malloc(
      sizeof(Elf64_Ehdr) + size + 2 * sizeof(Elf64_Shdr));
  size_t image_size = make_image(image, data, size);
  int fd = memory_fd(image, image_size);
  package_meta meta;
  if (fd >= 0 && read_package_meta(fd, &meta) == 0 &&
      meta.signature_offset >= 0 &&
      (uint64_t)meta.signature_offset + META_SIGNATURE_SIZE <= image_size) {
    installer_digests digests;
    memset(&digests, 0, sizeof digests);
    static const char KEY[] = "digests=";
    if (size > sizeof KEY - 1 + 4 * SHA512_SIZE &&
        memcmp(data, KEY, sizeof KEY - 1) == 0) {
      const char *digits = (const char *)data + sizeof KEY - 1;
      for (size_t i = 0; i < 2 * SHA512_SIZE; i++) {
        int high = hex(digits[2 * i]), low = hex(digits[2 * i + 1]);
        if (high < 0 || low < 0) break;
        unsigned char *to = i < SHA512_SIZE
                                ? digests.head + i
                                : digests.archive + (i - SHA512_SIZE);
        *to = (unsigned char)(high << 4 | low);
      }
    }
    char text[SIGNED_TEXT_LENGTH + 1];
    format_signed_text(&digests, text);
    char field[META_SIGNATURE_SIZE + 1];
    memcpy(field, image + meta.signature_offset, META_SIGNATURE_SIZE);
    field[META_SIGNATURE_SIZE] = '\0';
    static signature_armour armour;
    const char *differs = signature_field_differs(field, text, &armour);
    // A field taken is the text, then the very armour handed on, then
    // blanks alone.
    size_t length = strlen(armour.text);
    if (differs == NULL &&
        (memcmp(field, text, SIGNED_TEXT_LENGTH) != 0 ||
         memcmp(field + SIGNED_TEXT_LENGTH, armour.text, length) != 0 ||
         strspn(field + SIGNED_TEXT_LENGTH + length, " ") !=
             META_SIGNATURE_SIZE - SIGNED_TEXT_LENGTH - length ||
         !ends_with_armour(armour.text)))
      abort();
  }
  if (fd >= 0) close(fd);
  free(image);
  return 0;
}
