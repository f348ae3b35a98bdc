// SPDX-License-Identifier: MIT
#include "package/elf_extent.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "memory_fd.h"

namespace {

// Builds small ELF files in memory, has elf_image_end measure them, and compares the offset
// returned and the text printed to stderr with what is expected. make_elf lays out a header and
// section table through put, which takes its byte order from the shared big_endian flag, so the
// flag has to be set before a file is built. The bytes then go through a descriptor to measure,
// which returns result and message together. Two further tests measure real descriptors instead: a
// directory and the running executable.
struct section {
  uint32_t type;
  uint64_t offset;
  uint64_t size;
};

bool big_endian = false;  // the order make_elf writes in

// Stores the low |width| bytes of |v| at |at|, growing the vector with zeros when the field ends
// past it, so fields may be written in any order. In big-endian order the lowest byte goes last:
// 0x1234 at width 2 becomes 12 34.
void put(std::vector<unsigned char> &b, size_t at, uint64_t v, size_t width) {
  if (b.size() < at + width) b.resize(at + width);
  for (size_t i = 0; i < width; i++)
    b[at + (big_endian ? width - 1 - i : i)] = (v >> (8 * i)) & 0xff;
}

// An ELF file of |elf_class| whose section table (|sections|) sits at
// |shoff|, padded with zeros to |file_size| bytes.
std::vector<unsigned char> make_elf(int elf_class, uint64_t shoff,
                                    const std::vector<section> &sections,
                                    size_t file_size,
                                    uint16_t shnum_field = 0xffff) {
  bool is64 = elf_class == ELFCLASS64;
  size_t entry = is64 ? 64 : 40;
  // The bare ELF header, 64 or 52 bytes. What is not set below stays zero, since the measuring
  // reads only the identification, e_shoff, e_shentsize and e_shnum.
  std::vector<unsigned char> b(is64 ? 64 : 52, 0);
  memcpy(b.data(), ELFMAG, SELFMAG);
  b[EI_CLASS] = elf_class;
  b[EI_DATA] = big_endian ? ELFDATA2MSB : ELFDATA2LSB;
  b[EI_VERSION] = EV_CURRENT;
  // 0xffff stands for "as many as |sections| holds". Another value lets the header claim entries
  // that were never written.
  uint16_t shnum = shnum_field == 0xffff ? sections.size() : shnum_field;
  put(b, is64 ? 40 : 32, shoff, is64 ? 8 : 4);
  put(b, is64 ? 58 : 46, entry, 2);
  put(b, is64 ? 60 : 48, shnum, 2);
  for (size_t i = 0; i < sections.size(); i++) {
    // Only the table entry is written, never the section's contents: a section at 400 of size 50
    // is there as padding alone.
    size_t at = shoff + i * entry;
    put(b, at + 4, sections[i].type, 4);
    put(b, at + (is64 ? 24 : 16), sections[i].offset, is64 ? 8 : 4);
    put(b, at + (is64 ? 32 : 20), sections[i].size, is64 ? 8 : 4);
  }
  // Only ever grows the file; a |file_size| below what the table already takes changes nothing.
  if (b.size() < file_size) b.resize(file_size);
  return b;
}

struct measured {
  int64_t end;
  std::string err;
};

// Takes over |fd| and closes it. Not quiet, so that the reason for a failure reaches the captured
// stderr.
measured measure(int fd) {
  testing::internal::CaptureStderr();
  int64_t end = elf_image_end(fd, 0);
  std::string err = testing::internal::GetCapturedStderr();
  close(fd);
  return {end, err};
}

measured measure(const std::vector<unsigned char> &bytes) {
  return measure(memory_fd(bytes.data(), bytes.size()));
}

// In both byte orders: s390x and other big-endian stubs store every field
// the other way round.
TEST(ElfImageEnd, MeasuresTablesAndSections) {
  struct row {
    const char *name;
    std::vector<unsigned char> file;
    int64_t end;
  };
  // The rows are built anew on each pass, because make_elf fixes the byte order into the bytes as
  // it runs.
  for (bool big : {false, true}) {
    big_endian = big;
    // clang-format off
    const row rows[] = {
        // Table last: ends at e_shoff + e_shnum * e_shentsize.
        {"64 table last", make_elf(ELFCLASS64, 1000, {{SHT_PROGBITS, 64, 900}}, 1064), 1064},
        {"32 table last", make_elf(ELFCLASS32, 1000, {{SHT_PROGBITS, 52, 900}}, 1040), 1040},
        // A signature section appended after the table ends the image.
        {"64 section after table",
         make_elf(ELFCLASS64, 200, {{SHT_PROGBITS, 64, 100}, {SHT_NOTE, 400, 50}}, 450), 450},
        {"32 section after table",
         make_elf(ELFCLASS32, 200, {{SHT_PROGBITS, 52, 100}, {SHT_NOTE, 400, 50}}, 450), 450},
        {"64 wide fields",
         make_elf(ELFCLASS64, 0x1234, {{SHT_PROGBITS, 64, 0x700}, {SHT_NOTE, 0x2000, 0x102}}, 0x2102), 0x2102},
        // .bss never extends the image, however large.
        {"64 nobits ignored",
         make_elf(ELFCLASS64, 200, {{SHT_NOBITS, 300, 1000000}}, 264), 264},
        {"32 nobits ignored",
         make_elf(ELFCLASS32, 200, {{SHT_NOBITS, 300, 1000000}}, 240), 240},
        // An empty table is zero entries.
        {"64 no sections", make_elf(ELFCLASS64, 500, {}, 600), 500},
        {"32 no sections", make_elf(ELFCLASS32, 500, {}, 600), 500},
        // ELF32 sums wrap at 32 bits.
        {"32 wraps", make_elf(ELFCLASS32, 100, {{SHT_PROGBITS, 0xfffffff0u, 0x20}}, 140), 140},
    };
    // clang-format on
    big_endian = false;
    // In "32 wraps", 0xfffffff0 + 0x20 comes to 0x10 in 32 bits, so the table's end, 100 + 40 =
    // 140, wins.
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.name) + (big ? ", big-endian" : ""));
      measured m = measure(r.file);
      EXPECT_EQ(m.end, r.end);
      // A successful measurement must also print nothing.
      EXPECT_EQ(m.err, "");
    }
  }
}

TEST(ElfImageEnd, ReportsUnusableFiles) {
  // Measurable as it stands, with an empty table at 100, so each altered byte is the sole cause of
  // its row's failure.
  std::vector<unsigned char> base = make_elf(ELFCLASS64, 100, {}, 200);
  auto with = [&](size_t at, unsigned char v) {
    std::vector<unsigned char> b = base;
    b[at] = v;
    return b;
  };
  struct row {
    const char *name;
    std::vector<unsigned char> file;
    std::string err;
  };
  // The short rows cut different reads: 10 bytes end inside the 16-byte identification, 40 inside
  // the rest of the header. "table past end" claims 3 entries, 192 bytes from 100, in a file of
  // 120.
  const row rows[] = {
      {"bad magic", with(1, 'X'), "ELF ident error\n"},
      {"class 0", with(EI_CLASS, 0), "ELF ident error\n"},
      {"data 0", with(EI_DATA, 0), "ELF ident error\n"},
      {"version 2", with(EI_VERSION, 2), "ELF ident error\n"},
      {"class 3", with(EI_CLASS, 3), "Unknown ELF class\n"},
      {"no section table", make_elf(ELFCLASS64, 0, {}, 200),
       "Cannot find ELF section header\n"},
      {"short ident",
       std::vector<unsigned char>(base.begin(), base.begin() + 10),
       "ELF ident read error: unexpected end of file\n"},
      {"short header",
       std::vector<unsigned char>(base.begin(), base.begin() + 40),
       "ELF header read error: unexpected end of file\n"},
      {"table past end", make_elf(ELFCLASS64, 100, {}, 120, 3),
       "ELF section header read error: unexpected end of file\n"},
      {"image beyond 2^63",
       make_elf(ELFCLASS64, 100, {{SHT_PROGBITS, 0x8000000000000000ull, 1}},
                164),
       "ELF image size out of range\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    errno = 0;
    measured m = measure(r.file);
    EXPECT_EQ(m.end, -1);
    EXPECT_EQ(m.err, r.err);
  }
}

// A read the system refuses is told from one the end of the file cut short.
TEST(ElfImageEnd, ReportsReadErrors) {
  // A directory opens for reading, but pread on it fails with EISDIR, which takes the errno branch
  // rather than the end-of-file one.
  measured m = measure(open("/", O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(m.end, -1);
  EXPECT_EQ(m.err, "ELF ident read error: Is a directory\n");
}

TEST(ElfImageEnd, MatchesTheBuiltProgram) {
  int fd = open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat file;
  ASSERT_EQ(fstat(fd, &file), 0);
  // Holds only while the test binary carries nothing after its last section or section header
  // table.
  EXPECT_EQ(elf_image_end(fd, 0), file.st_size);
  close(fd);
}

}  // namespace
