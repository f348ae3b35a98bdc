// SPDX-License-Identifier: MIT
#include "package/meta_section.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "package/elf_extent.h"
#include "package/package_format.h"
#include "temp_dir.h"

namespace {

// One ELF variant to test. The class decides where header and section fields lie and how wide they
// are, the flag decides their byte order, and the name goes into the trace of a failing check.
struct layout {
  const char *name;
  int elf_class;
  bool big;
};

// Both classes in both byte orders. The order matters: tests that write fixed 64-bit offsets take
// entry 0 when they need little-endian bytes and entry 1 when they need big-endian ones.
const layout LAYOUTS[] = {{"64-bit little-endian", ELFCLASS64, false},
                          {"64-bit big-endian", ELFCLASS64, true},
                          {"32-bit little-endian", ELFCLASS32, false},
                          {"32-bit big-endian", ELFCLASS32, true}};

// Stores the low |width| bytes of |v| at |at|, overwriting in place, so the string must already
// reach that far. With width 2 and 0x0102, a big-endian layout gets 01 02 and a little-endian one
// 02 01.
void put(std::string &b, size_t at, uint64_t v, size_t width, bool big) {
  for (size_t i = 0; i < width; i++)
    b[at + (big ? width - 1 - i : i)] = (char)((v >> (8 * i)) & 0xff);
}

// The inverse of put, for the same offsets and widths. It decodes fields without the code under
// test, so a mistake in the byte order there cannot cancel itself out here.
uint64_t get(const std::string &b, size_t at, size_t width, bool big) {
  uint64_t v = 0;
  // The cast to unsigned char comes first because a plain char of 0x80 or more may be negative,
  // and its sign bits would then spill over the higher bytes of the result.
  for (size_t i = 0; i < width; i++)
    v |= (uint64_t)(unsigned char)b[at + (big ? width - 1 - i : i)] << (8 * i);
  return v;
}

// A stub as a linker leaves it: code, the name table, then the section
// header table (null, .text, .shstrtab) at its end.
std::string make_stub(const layout &l) {
  bool wide = l.elf_class == ELFCLASS64;
  // The sizes of a section header and of an address-sized field: 64 and 8 bytes for the 64-bit
  // class, 40 and 4 for the 32-bit one.
  size_t entry = wide ? 64 : 40, word = wide ? 8 : 4;
  // The length is given because the text holds nulls, and a string made from the pointer alone
  // would end at the first. Counting from 0, ".text" starts at 1 and ".shstrtab" at 7, the numbers
  // used as sh_name below.
  const std::string names("\0.text\0.shstrtab\0", 17);
  // The table starts at 0x160 and its three entries end the stub: 352 + 192 = 544 bytes for
  // 64-bit, 352 + 120 = 472 for 32-bit. The zero fill already makes entry 0 the null section.
  std::string b(0x160 + 3 * entry, '\0');
  memcpy(&b[0], ELFMAG, SELFMAG);
  b[EI_CLASS] = (char)l.elf_class;
  b[EI_DATA] = l.big ? ELFDATA2MSB : ELFDATA2LSB;
  b[EI_VERSION] = EV_CURRENT;
  put(b, wide ? 40 : 32, 0x160, word, l.big);  // e_shoff
  put(b, wide ? 58 : 46, entry, 2, l.big);     // e_shentsize
  put(b, wide ? 60 : 48, 3, 2, l.big);         // e_shnum
  put(b, wide ? 62 : 50, 2, 2, l.big);         // e_shstrndx
  b.replace(0x100, 4, "code");
  b.replace(0x140, names.size(), names);
  // sh_name, sh_type, sh_offset and sh_size of entries 1 and 2. The name table has to be entry 2,
  // since e_shstrndx above says so.
  const uint64_t sections[][4] = {{1, SHT_PROGBITS, 0x100, 0x40},
                                  {7, SHT_STRTAB, 0x140, names.size()}};
  for (int i = 0; i < 2; i++) {
    // One entry further on than |i|, which leaves the null entry untouched.
    size_t at = 0x160 + (i + 1) * entry;
    put(b, at, sections[i][0], 4, l.big);
    put(b, at + 4, sections[i][1], 4, l.big);
    put(b, at + (wide ? 24 : 16), sections[i][2], word, l.big);
    put(b, at + (wide ? 32 : 20), sections[i][3], word, l.big);
  }
  return b;
}

// Works on real files, since the functions under test take descriptors: add builds "out" from a
// stub, and the readers open a file by name. A test can therefore damage a copy of "out" under
// another name and read that.
class MetaSection : public TempDirTest {
 protected:
  std::string file(const std::string &name) const { return dir + "/" + name; }
  void write(const std::string &name, const std::string &bytes) {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
  }
  // Writes |stub| to "stub" and "out" and adds the section to "out" with
  // |text|, and the licence's with |licence| unless it is empty. Returns
  // what add_meta_section returns; |*err| gets what it printed.
  int64_t add(const std::string &stub, const meta_text &text, int64_t *at,
              std::string *err, const std::string &licence = "") {
    write("stub", stub);
    // The output must start as a full copy of the stub, because add_meta_section writes just the
    // ELF header and what lies from the stub's end on.
    write("out", stub);
    int in = open(file("stub").c_str(), O_RDONLY);
    // Opened without O_TRUNC, which would throw away the copy just written.
    int out = open(file("out").c_str(), O_WRONLY);
    testing::internal::CaptureStderr();
    int64_t end = add_meta_section(
        in, out, stub.size(), &text, licence.empty() ? NULL : licence.data(),
        licence.size(), at);
    *err = testing::internal::GetCapturedStderr();
    close(in);
    close(out);
    return end;
  }
  int read_meta(const std::string &name, package_meta *meta) {
    int fd = open(file(name).c_str(), O_RDONLY);
    int result = read_package_meta(fd, meta);
    close(fd);
    return result;
  }
  // What read_licence returns for file |name|; |*text| gets the licence
  // ("(none)" for none) and |*err| what it printed.
  int read_licence_of(const std::string &name, std::string *text,
                      std::string *err) {
    package_licence licence;
    int fd = open(file(name).c_str(), O_RDONLY);
    testing::internal::CaptureStderr();
    int result = read_licence(fd, &licence);
    *err = testing::internal::GetCapturedStderr();
    close(fd);
    *text = licence.text != NULL ? std::string(licence.text, licence.length)
                                 : "(none)";
    // The length does not count the null that read_licence puts after the text, so it is checked
    // apart from the contents.
    if (licence.text != NULL) {
      EXPECT_EQ(licence.text[licence.length], '\0');
    }
    // The text is on the heap and belongs to the caller. After a failure or for no licence it is
    // null, which free accepts.
    free(licence.text);
    return result;
  }
};

TEST(MetaText, HoldsEveryLineWithItsFieldsBlank) {
  meta_text text;
  // With no certificate, shell or root request, those three lines are left out altogether, while
  // the padded fields stay at full width: 4 + 200 = 204 blanks for opens-directory, and 10 + 90 =
  // 100 bytes for the signer.
  make_meta_text(&text, "Acme 2.0", "SHA256:key", NULL, COMPRESS_ZSTD, NULL, 0);
  std::string blanks(20, ' ');
  std::string expected =
      "label=Acme 2.0\ncompression=zstd\nunpacked-size=" + blanks +
      "\nmembers=" + blanks + "\nopens-directory=" + std::string(204, ' ') +
      "\nsigner=SHA256:key" + std::string(90, ' ') +
      "\nsignature=" + std::string(4095, ' ') + "\n";
  EXPECT_EQ(std::string(text.bytes, text.length), expected);
  // value_at points just past the '=', so the length of the key with its '=' is added: 14 for
  // "unpacked-size=", 8 for "members=", 16 for "opens-directory=". The builder later writes its
  // values at these offsets.
  EXPECT_EQ(text.value_at[META_UNPACKED], expected.find("unpacked-size=") + 14);
  EXPECT_EQ(text.value_at[META_MEMBERS], expected.find("members=") + 8);
  EXPECT_EQ(text.value_at[META_OPENS], expected.find("opens-directory=") + 16);
  // An old reader takes the lines before the signature from so many bytes:
  // every line at its longest, bzip2 the longest compression's name.
  meta_text longest;
  make_meta_text(&longest, std::string(META_LABEL_MAX, 'a').c_str(),
                 std::string(META_SIGNER_SIZE, 's').c_str(),
                 std::string(META_CERTIFICATE_MAX, 'c').c_str(), COMPRESS_BZIP2,
                 ("/" + std::string(META_SHELL_MAX - 1, 'b')).c_str(), 1);
  // The longest lines take 207 + 18 + 35 + 29 + 221 + 108 + 213 + 107 + 15 = 953 bytes, and
  // "signature=" brings that to 963, which fits in 1024. A new line or a wider field has to stay
  // within the 61 bytes left, or the reader would miss the signature's key.
  EXPECT_LE(longest.signature_at, (size_t)META_READ_MAX);
  EXPECT_EQ(text.signature_at, expected.find("signature=") + 10);

  // Without a label there is no label line.
  make_meta_text(&text, NULL, NULL, NULL, COMPRESS_NONE, NULL, 0);
  // Fifty bytes are "compression=none" and its newline (17), "unpacked-size=" (14) and the first
  // 19 of the field's 20 blanks.
  EXPECT_EQ(std::string(text.bytes, 50),
            "compression=none\nunpacked-size=" + blanks.substr(0, 19));
  // A null signer still gets its line with a full blank field, unlike a null label or certificate,
  // whose line is skipped.
  EXPECT_EQ(std::string(text.bytes + text.value_at[META_SIGNER], 101),
            std::string(100, ' ') + "\n");
  // A certificate's line only where one signed, as long as its value.
  EXPECT_EQ(std::string(text.bytes, text.length).find("certificate="),
            std::string::npos);
  make_meta_text(&text, NULL, "SHA256:key", "release, from CA SHA256:ca",
                 COMPRESS_NONE, NULL, 0);
  EXPECT_NE(std::string(text.bytes, text.length)
                .find("\ncertificate=release, from CA SHA256:ca\nsignature="),
            std::string::npos);
  // The shell's and needs-root's only where asked for, the shell as given,
  // after the certificate's.
  EXPECT_EQ(std::string(text.bytes, text.length).find("shell="),
            std::string::npos);
  EXPECT_EQ(std::string(text.bytes, text.length).find("needs-root="),
            std::string::npos);
  // The blank at the end of the path belongs to it: the shell's value is not padded, and the
  // reader does not trim it either.
  make_meta_text(&text, NULL, "SHA256:key", "release", COMPRESS_NONE,
                 "/opt/my shell ", 1);
  EXPECT_NE(std::string(text.bytes, text.length)
                .find("\ncertificate=release\nshell=/opt/my shell \n"
                      "needs-root=yes\nsignature="),
            std::string::npos);
  // Without a certificate or a shell, needs-root comes straight after the signer's 100 blanks.
  make_meta_text(&text, NULL, NULL, NULL, COMPRESS_NONE, NULL, 1);
  EXPECT_NE(std::string(text.bytes, text.length)
                .find(std::string(100, ' ') + "\nneeds-root=yes\nsignature="),
            std::string::npos);

  char field[META_NUMBER_SIZE];
  // Zero still takes one digit, because the digits are produced before the value is tested. The
  // largest 64-bit value has 20 digits and fills the field with no blank left.
  put_meta_number(field, 0);
  EXPECT_EQ(std::string(field, sizeof field), "0" + blanks.substr(1));
  put_meta_number(field, UINT64_MAX);
  EXPECT_EQ(std::string(field, sizeof field), "18446744073709551615");
}

// In every class and byte order: the stub's bytes kept but for e_shoff and
// e_shnum, then the text, a new section header table and a new name
// table, which ends the image; and the reader finds what was written.
TEST_F(MetaSection, AddsASectionEveryLayoutMeasuresAndReads) {
  for (const layout &l : LAYOUTS) {
    SCOPED_TRACE(l.name);
    bool wide = l.elf_class == ELFCLASS64;
    size_t entry = wide ? 64 : 40, word = wide ? 8 : 4;
    std::string stub = make_stub(l), err;
    meta_text text;
    // The label is written as two literals because a hex escape takes as many hex digits as follow
    // it, and the "d" of "dition" would become part of it. The accented letter shows that bytes
    // above 0x7f pass through the label unchanged.
    make_meta_text(&text,
                   "Acme \xc3\xa9"
                   "dition",
                   "SHA256:key", "release, from CA SHA256:ca", COMPRESS_XZ,
                   "/bin/bash", 1);
    int64_t at = -1;
    int64_t end = add(stub, text, &at, &err);
    EXPECT_EQ(err, "");
    std::string out = read("out");
    ASSERT_EQ(end, (int64_t)out.size());
    ASSERT_EQ(at, (int64_t)stub.size());
    int measured = open(file("out").c_str(), O_RDONLY);
    // The end that was returned must be the one measured from the file's own tables, since the
    // package header is looked for there.
    EXPECT_EQ(elf_image_end(measured, 0), end);
    close(measured);

    uint64_t shoff = get(out, wide ? 40 : 32, word, l.big);
    // The table is aligned to the width of an address field, by zero padding after the text where
    // it is needed.
    EXPECT_EQ(shoff % word, 0u);
    EXPECT_EQ(get(out, wide ? 60 : 48, 2, l.big), 4u);
    std::string kept = stub;
    // The expected stub is patched in the two fields that may change and then compared whole, so a
    // change to another byte of it shows up.
    put(kept, wide ? 40 : 32, shoff, word, l.big);
    put(kept, wide ? 60 : 48, 4, 2, l.big);
    EXPECT_TRUE(out.compare(0, stub.size(), kept) == 0);
    EXPECT_EQ(out.substr(at, text.length),
              std::string(text.bytes, text.length));
    // Old entries as they were, but the name table's.
    EXPECT_EQ(out.substr(shoff, 2 * entry), stub.substr(0x160, 2 * entry));
    // The copied name table entry is still number 2, and the new section's entry follows the three
    // old ones as number 3.
    size_t names_entry = shoff + 2 * entry, added = shoff + 3 * entry;
    uint64_t names_at = get(out, names_entry + (wide ? 24 : 16), word, l.big);
    uint64_t names_size = get(out, names_entry + (wide ? 32 : 20), word, l.big);
    // No gap lies between the new table and the names. Those are the old 17 bytes with 9 more for
    // ".norvane" and its null, 26 in all, and they end the file.
    EXPECT_EQ(names_at, added + entry);
    EXPECT_EQ(names_at + names_size, out.size());
    EXPECT_EQ(out.substr(names_at),
              std::string("\0.text\0.shstrtab\0.norvane\0", 26));
    EXPECT_EQ(out.substr(names_at + get(out, added, 4, l.big)),
              ".norvane" + std::string(1, '\0'));
    EXPECT_EQ(get(out, added + 4, 4, l.big), META_SECTION_TYPE);
    EXPECT_EQ(get(out, added + (wide ? 24 : 16), word, l.big), (uint64_t)at);
    EXPECT_EQ(get(out, added + (wide ? 32 : 20), word, l.big), text.length);

    package_meta meta;
    ASSERT_EQ(read_meta("out", &meta), 0);
    EXPECT_STREQ(meta.label,
                 "Acme \xc3\xa9"
                 "dition");
    EXPECT_EQ(meta.compression, COMPRESS_XZ);
    // Blank number fields read back as -1, which means unknown and is distinct from a true count
    // of 0.
    EXPECT_EQ(meta.unpacked_size, -1);
    EXPECT_EQ(meta.members, -1);
    EXPECT_STREQ(meta.signer, "SHA256:key");
    EXPECT_STREQ(meta.certificate, "release, from CA SHA256:ca");
    EXPECT_STREQ(meta.shell, "/bin/bash");
    EXPECT_EQ(meta.needs_root, 1);
    EXPECT_EQ(meta.signature_offset, at + (int64_t)text.signature_at);
    EXPECT_EQ(meta.signature_size, (size_t)META_SIGNATURE_SIZE);
    EXPECT_STREQ(meta.signature, "");

    // The fields filled in place, as the builder and a signer do.
    char number[META_NUMBER_SIZE];
    // The section has its final size already, so values are written over the blanks and nothing
    // moves. That is what lets the archive's totals and the signature be filled in after the image
    // is laid out.
    int fd = open(file("out").c_str(), O_WRONLY);
    put_meta_number(number, 123456789012ull);
    pwrite(fd, number, sizeof number, at + text.value_at[META_UNPACKED]);
    put_meta_number(number, 7);
    pwrite(fd, number, sizeof number, at + text.value_at[META_MEMBERS]);
    // Newlines are allowed inside the signature, since it is read by its fixed size and not as a
    // line. Just the blanks behind it are dropped.
    pwrite(fd, "-----BEGIN\nsig\n", 15, meta.signature_offset);
    close(fd);
    ASSERT_EQ(read_meta("out", &meta), 0);
    EXPECT_EQ(meta.unpacked_size, 123456789012ll);
    EXPECT_EQ(meta.members, 7);
    EXPECT_STREQ(meta.signature, "-----BEGIN\nsig\n");
  }
}

// The licence follows the text, its entry the text's, its name the
// text's; both read back, and the image ends where the names do.
TEST_F(MetaSection, AddsTheLicenceAfterTheTextInEveryLayout) {
  // Tab, carriage return, form feed and UTF-8 must all be accepted in a licence, and come back
  // byte for byte.
  const std::string licence = "Terms\n\tof use\r\n\f\xc3\xa9\n";
  for (const layout &l : LAYOUTS) {
    SCOPED_TRACE(l.name);
    bool wide = l.elf_class == ELFCLASS64;
    size_t entry = wide ? 64 : 40, word = wide ? 8 : 4;
    meta_text text;
    make_meta_text(&text, "Acme", NULL, NULL, COMPRESS_NONE, NULL, 0);
    std::string err, got;
    int64_t at = -1;
    // For the 64-bit stub the licence ends at 544 + 4527 + 19 = 5090, so six bytes of padding put
    // the table at 5096. Its five entries take 320 bytes, the names start at 5416, and the image
    // ends at 5459.
    int64_t end = add(make_stub(l), text, &at, &err, licence);
    EXPECT_EQ(err, "");
    std::string out = read("out");
    ASSERT_EQ(end, (int64_t)out.size());
    int measured = open(file("out").c_str(), O_RDONLY);
    EXPECT_EQ(elf_image_end(measured, 0), end);
    close(measured);
    EXPECT_EQ(out.substr(at + text.length, licence.size()), licence);
    uint64_t shoff = get(out, wide ? 40 : 32, word, l.big);
    EXPECT_EQ(shoff % word, 0u);
    EXPECT_EQ(get(out, wide ? 60 : 48, 2, l.big), 5u);
    // The licence's entry is number 4, right after that of .norvane. Its name starts at 26 in the
    // name table, after the stub's 17 bytes and the 9 of ".norvane".
    size_t names_entry = shoff + 2 * entry, added = shoff + 4 * entry;
    uint64_t names_at = get(out, names_entry + (wide ? 24 : 16), word, l.big);
    EXPECT_EQ(names_at, added + entry);
    EXPECT_EQ(out.substr(names_at),
              std::string("\0.text\0.shstrtab\0.norvane\0.norvane.licence\0",
                          43));
    EXPECT_EQ(out.substr(names_at + get(out, added, 4, l.big)),
              std::string(".norvane.licence\0", 17));
    EXPECT_EQ(get(out, added + 4, 4, l.big), META_LICENCE_TYPE);
    EXPECT_EQ(get(out, added + (wide ? 24 : 16), word, l.big),
              at + text.length);
    EXPECT_EQ(get(out, added + (wide ? 32 : 20), word, l.big), licence.size());

    EXPECT_EQ(read_licence_of("out", &got, &err), 0);
    EXPECT_EQ(got, licence);
    EXPECT_EQ(err, "");
    package_meta meta;
    ASSERT_EQ(read_meta("out", &meta), 0);
    EXPECT_STREQ(meta.label, "Acme");
  }
}

// Without one the reader finds none; a licence section that is there but
// cannot be taken as it is stops the run, whatever is wrong with it.
TEST_F(MetaSection, ADamagedLicenceIsNeverNone) {
  layout l = LAYOUTS[0];
  meta_text text;
  make_meta_text(&text, NULL, NULL, NULL, COMPRESS_NONE, NULL, 0);
  std::string err, got;
  int64_t at;
  ASSERT_GT(add(make_stub(l), text, &at, &err), 0);
  EXPECT_EQ(read_licence_of("out", &got, &err), 0);
  EXPECT_EQ(got, "(none)");
  EXPECT_EQ(err, "");

  ASSERT_GT(add(make_stub(l), text, &at, &err, "Terms\nof use\n"), 0);
  const std::string good = read("out");
  size_t licence_at = at + text.length;
  // The licence's own entry, in a 64-bit little-endian table. From its start, the type lies at 4,
  // the offset at 24 and the size at 32.
  size_t added = get(good, 40, 8, l.big) + 4 * 64;
  const std::string damage = "This package's licence is damaged\n";
  // Bytes to write over a good image, and the outcome. Setting byte 4 of the little-endian offset
  // moves it by 4 GiB, past the image. Changing the type's top byte hides the section, so that row
  // alone expects 0 and silence, as for a package without a licence.
  struct row {
    const char *name;
    size_t at;
    std::string bytes;
    int result;
    std::string err;
  } rows[] = {
      {"ESC", licence_at + 2, "\x1b", -1, damage},
      {"NUL", licence_at, std::string(1, '\0'), -1, damage},
      {"a C1 control", licence_at + 6, "\xc2\x9b", -1, damage},
      {"a lone byte", licence_at + 6, "\x9b", -1, damage},
      {"empty", added + 32, std::string(8, '\0'), -1, damage},
      {"past the image", added + 24 + 4, "\x01", -1, damage},
      {"another type", added + 7, "\x77", 0, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Starts afresh from the good image, so damage from one row does not reach the next.
    std::string damaged = good;
    damaged.replace(r.at, r.bytes.size(), r.bytes);
    write("damaged", damaged);
    EXPECT_EQ(read_licence_of("damaged", &got, &err), r.result);
    EXPECT_EQ(got, "(none)");
    EXPECT_EQ(err, r.err);
  }
}

TEST_F(MetaSection, RefusesAStubThatCannotTakeOne) {
  layout l = LAYOUTS[0];
  meta_text text;
  make_meta_text(&text, "x", NULL, NULL, COMPRESS_NONE, NULL, 0);
  // Offsets are those of the 64-bit ELF header: e_shentsize at 58, e_shnum at 60, e_shstrndx at
  // 62. The stub has three sections, so 3 is the first index that is out of range.
  struct row {
    const char *name;
    size_t at;  // of the 16-bit header field
    uint64_t value;
  } rows[] = {{"no name table", 62, 0},
              {"name table index past the table", 62, 3},
              {"entries of another size", 58, 56},
              {"an empty table", 60, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string stub = make_stub(l), err;
    put(stub, r.at, r.value, 2, l.big);
    int64_t at;
    EXPECT_EQ(add(stub, text, &at, &err), -1);
    EXPECT_EQ(err, "Cannot add a section to the stub\n");
  }
}

// Whatever is wrong with the section, the reader finds none, and keeps
// nothing of what it read before it saw the damage.
TEST_F(MetaSection, DamagedSectionsAreNone) {
  layout l = LAYOUTS[1];
  meta_text text;
  make_meta_text(&text, "Acme", "SHA256:key", NULL, COMPRESS_GZIP, "/bin/bash",
                 1);
  std::string err;
  int64_t at;
  ASSERT_GT(add(make_stub(l), text, &at, &err), 0);
  const std::string good = read("out");
  size_t start = at;
  // Entry 3 is the .norvane section. The layout is big-endian here, so the lowest byte of a field
  // is its last: added + 7 for the type, added + 39 for the size.
  size_t shoff = get(good, 40, 8, l.big), added = shoff + 3 * 64;
  size_t members = start + text.value_at[META_MEMBERS];
  size_t opens = start + text.value_at[META_OPENS];
  size_t shell = start + text.value_at[META_SHELL];
  // Offsets from |start| count through "label=Acme" and its newline, 11 bytes: 12 falls in the key
  // "compression", 22 on its '=', 23 on its value. Taking one from the size leaves 4095 bytes
  // where the signature and its newline need 4096, so the section is refused.
  struct row {
    const char *name;
    size_t at;
    std::string bytes;
    int result;
  } rows[] = {
      {"another type", added + 7, "\x77", -1},
      {"offset past the file", added + 24 + 4, "\x01", -1},
      {"a byte short", added + 32 + 7, std::string(1, good[added + 39] - 1),
       -1},
      {"a letter in a number", members, "x", -1},
      {"opens-directory neither no nor yes", opens, "maybe", -1},
      {"opens-directory yes without a name", opens, "yes ", -1},
      {"a control character in the label", start + 7, "\x1b", -1},
      // Never a shell looked up on PATH or in the unpacked tree.
      {"a shell not absolute", shell, "b", -1},
      {"a control character in the shell", shell + 4, "\x1b", -1},
      {"needs-root neither yes nor absent",
       start + text.value_at[META_NEEDS_ROOT], "no ", -1},
      {"a line without =", start + 22, ":", -1},
      {"no signature key", start + text.signature_at - 10, "S", -1},
      {"no newline at the end", start + text.length - 1, " ", -1},
      // What the reader does not know, it passes over.
      {"an unknown key", start + 12, "x", 0},
      {"an unknown compression", start + 23, "lz4x", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string damaged = good;
    damaged.replace(r.at, r.bytes.size(), r.bytes);
    write("damaged", damaged);
    package_meta meta;
    EXPECT_EQ(read_meta("damaged", &meta), r.result);
    // Some rows fail after the label or the signer has been taken, so empty strings here show that
    // the reader cleared what it had already stored.
    EXPECT_STREQ(meta.label, r.result == 0 ? "Acme" : "");
    EXPECT_STREQ(meta.signer, r.result == 0 ? "SHA256:key" : "");
    EXPECT_STREQ(meta.shell, r.result == 0 ? "/bin/bash" : "");
    EXPECT_EQ(meta.needs_root, r.result == 0);
    // This holds for the two accepted rows as well: one spoils the key "compression", the other
    // its value, and both leave the code unknown without refusing the section.
    EXPECT_EQ(meta.compression, -1);
    EXPECT_EQ(meta.members, -1);
  }
}

// What the builder records of the directories an archive opens reads back
// as it was, a member's name printable; blanks are "unknown".
TEST_F(MetaSection, OpensDirectoryReadsBack) {
  struct row {
    const char *name;
    const char *open;  // null: none; "" leaves the field blank
    int opens;
    std::string shown;
  } rows[] = {
      {"none", nullptr, 0, ""},
      {"unknown", "", -1, ""},
      {"a member", "./sub/", 1, "./sub/"},
      {"control bytes and UTF-8", "a\x1b[2J\xc3\xa9", 1, "a?[2J??"},
      {"a long name", "", 1, std::string(META_OPEN_NAME_MAX, 'n')},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    meta_text text;
    make_meta_text(&text, NULL, NULL, NULL, COMPRESS_NONE, NULL, 0);
    // Fifty bytes over the limit. The field holds 204 bytes and "yes " takes 4 of them, so 200 of
    // the 250 letters remain.
    std::string longer = std::string(META_OPEN_NAME_MAX + 50, 'n');
    // The long row is known by the length of its expected text, as its own |open| is empty and
    // would otherwise leave the field blank.
    const char *open = r.shown.size() == META_OPEN_NAME_MAX ? longer.c_str()
                                                            : r.open;
    // Null must go through put_meta_open, which writes "no" for it. An empty string skips the
    // call, so the field keeps its blanks and reads back as unknown.
    if (open == nullptr || open[0] != '\0')
      put_meta_open(text.bytes + text.value_at[META_OPENS], open);
    std::string err;
    int64_t at;
    ASSERT_GT(add(make_stub(LAYOUTS[0]), text, &at, &err), 0);
    package_meta meta;
    ASSERT_EQ(read_meta("out", &meta), 0);
    EXPECT_EQ(meta.opens_directory, r.opens);
    if (r.opens == 1) {
      EXPECT_EQ(meta.open_directory, r.shown);
    }
  }
}

}  // namespace
