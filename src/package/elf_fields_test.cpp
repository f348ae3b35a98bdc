// SPDX-License-Identifier: MIT
#include "package/elf_fields.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// The bytes of a header as a machine of the other byte order would have
// written the same structure.
template <typename T>
T swapped(T v) {
  T r = 0;
  for (size_t i = 0; i < sizeof v; i++)
    r = (T)(r << 8 | ((v >> (8 * i)) & 0xff));
  return r;
}

bool host_big() {
  const uint16_t one = 1;
  return *(const unsigned char *)&one == 0;
}

// Every field of |Ehdr| and one section header read back through the
// layout of |elf_class|, from bytes in the order |big| names. The values
// fill every byte of their fields, so a wrong offset or width shows.
template <typename Ehdr, typename Shdr, typename Off>
void check_class(int elf_class, bool big) {
  const elf_layout *l = elf_layout_of(elf_class);
  ASSERT_NE(l, nullptr);
  bool swap = big != host_big();
  auto as_file = [&](auto v) { return swap ? swapped(v) : v; };
  const Off wide = (Off)0x8877665544332211ull;
  Ehdr h;
  memset(&h, 0, sizeof h);
  h.e_machine = as_file((uint16_t)0xa1b2);
  h.e_phoff = as_file((Off)(wide + 1));
  h.e_phentsize = as_file((uint16_t)0xa3b4);
  h.e_phnum = as_file((uint16_t)0xa5b6);
  h.e_shoff = as_file((Off)(wide + 2));
  h.e_shentsize = as_file((uint16_t)0xa7b8);
  h.e_shnum = as_file((uint16_t)0xa9ba);
  h.e_shstrndx = as_file((uint16_t)0xabbc);
  Shdr s;
  memset(&s, 0, sizeof s);
  s.sh_offset = as_file((Off)(wide + 3));
  s.sh_size = as_file((Off)(wide + 4));
  const unsigned char *hb = (const unsigned char *)&h;
  const unsigned char *sb = (const unsigned char *)&s;

  EXPECT_EQ(l->header_size, sizeof h);
  EXPECT_EQ(l->entry_size, sizeof s);
  EXPECT_EQ(l->field_width, sizeof(Off));
  EXPECT_EQ(elf_get(hb + l->machine_at, 2, big), 0xa1b2u);
  EXPECT_EQ(elf_get(hb + l->phoff_at, l->field_width, big), (Off)(wide + 1));
  EXPECT_EQ(elf_get(hb + l->phentsize_at, 2, big), 0xa3b4u);
  EXPECT_EQ(elf_get(hb + l->phnum_at, 2, big), 0xa5b6u);
  EXPECT_EQ(elf_get(hb + l->shoff_at, l->field_width, big), (Off)(wide + 2));
  EXPECT_EQ(elf_get(hb + l->shentsize_at, 2, big), 0xa7b8u);
  EXPECT_EQ(elf_get(hb + l->shnum_at, 2, big), 0xa9bau);
  EXPECT_EQ(elf_get(hb + l->shstrndx_at, 2, big), 0xabbcu);
  EXPECT_EQ(elf_get(sb + l->offset_at, l->field_width, big), (Off)(wide + 3));
  EXPECT_EQ(elf_get(sb + l->size_at, l->field_width, big), (Off)(wide + 4));
}

TEST(ElfFields, ReadsEveryFieldInBothClassesAndOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    {
      SCOPED_TRACE("ELFCLASS32");
      check_class<Elf32_Ehdr, Elf32_Shdr, Elf32_Off>(ELFCLASS32, big);
    }
    {
      SCOPED_TRACE("ELFCLASS64");
      check_class<Elf64_Ehdr, Elf64_Shdr, Elf64_Off>(ELFCLASS64, big);
    }
  }
}

TEST(ElfFields, KnowsOnlyTwoClasses) {
  for (int elf_class : {ELFCLASSNONE, 3, 255}) {
    SCOPED_TRACE(elf_class);
    EXPECT_EQ(elf_layout_of(elf_class), nullptr);
  }
}

}  // namespace
