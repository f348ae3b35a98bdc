// SPDX-License-Identifier: MIT
#include "package/package_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two lowercase digits for each byte, the form the expected digests are written in; |b| holds them
// and the terminator.
std::string hex(const unsigned char *d) {
  std::string s;
  char b[3];
  for (int i = 0; i < DIGEST_SIZE; i++) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// A temporary file holding |data|, read back through its descriptor.
FILE *file_with(const std::string &data) {
  FILE *f = tmpfile();
  fwrite(data.data(), 1, data.size(), f);
  // The tested code reads through the descriptor, which would not see bytes still held in the
  // stream's buffer.
  fflush(f);
  return f;
}

std::string md5_of(const std::string &data, int64_t offset = 0) {
  unsigned char digest[DIGEST_SIZE];
  FILE *f = file_with(data);
  EXPECT_EQ(stream_md5(fileno(f), offset, digest, nullptr), 0);
  fclose(f);
  return hex(digest);
}

TEST(StreamMd5, MatchesKnownDigests) {
  EXPECT_EQ(md5_of(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_of("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Exactly two blocks: the last read returns 0 bytes at end of file.
  std::string blocks(2 * COPY_BLOCK, 'a');
  // The prefix moves the start to offset 3, so equal digests show that it is skipped and that
  // reads need not begin on a block boundary.
  EXPECT_EQ(md5_of(blocks), md5_of("xyz" + blocks, 3));
  EXPECT_EQ(md5_of(std::string(8192, 'a')), "221994040b14294bdf7fbc128e66633c");
}

TEST(SizeInKb, RoundsUp) {
  // The last two rows sit at the top of the range: 2^64 - 1024 is a whole number of kilobytes,
  // while 2^64 - 1 has a remainder and would wrap if 1023 were added to it first.
  const uint64_t rows[][2] = {{0, 0},
                              {1, 1},
                              {1024, 1},
                              {1025, 2},
                              {2048, 2},
                              {2049, 3},
                              {5ull << 32, 5ull << 22},
                              {UINT64_MAX - 1023, (1ull << 54) - 1},
                              {UINT64_MAX, 1ull << 54}};
  for (const auto &r : rows) EXPECT_EQ(size_in_kb(r[0]), r[1]) << r[0];
}

// A file of |prefix| then a header for |archive| then |archive| itself.
std::string make_package(const std::string &prefix, std::string archive) {
  package_header header;
  unsigned char bytes[PACKAGE_HEADER_SIZE];
  FILE *f = file_with(archive);
  header.archive_size = archive.size();
  EXPECT_EQ(stream_md5(fileno(f), 0, header.archive_digest, nullptr), 0);
  fclose(f);
  encode_package_header(&header, bytes);
  return prefix + std::string((char *)bytes, sizeof bytes) + archive;
}

int verify(const std::string &file, int64_t offset) {
  FILE *f = file_with(file);
  package_header header;
  EXPECT_EQ(read_package_header(fileno(f), offset, &header), 0);
  int result = verify_archive(fileno(f), offset + PACKAGE_HEADER_SIZE,
                              header.archive_digest, nullptr);
  fclose(f);
  return result;
}

TEST(VerifyArchive, ComparesTheWholeTail) {
  std::string file = make_package("IMAGE", "archive bytes");
  // The header starts at 5, the length of "IMAGE".
  EXPECT_EQ(verify(file, 5), 0);
  // The digest runs to end of file and not to archive_size, so one added byte is enough to change
  // it.
  EXPECT_NE(verify(file + "x", 5), 0);
  std::string damaged = file;
  damaged[damaged.size() - 1] ^= 1;
  EXPECT_NE(verify(damaged, 5), 0);
}

TEST(ReadPackageHeader, DecodesLittleEndianAndReportsShortReads) {
  // The two low bytes of 0x1234 differ and are not zero, so a size stored in the wrong order would
  // show.
  std::string file = make_package("IM", std::string(0x1234, 'z'));
  FILE *f = file_with(file);
  package_header header;
  ASSERT_EQ(read_package_header(fileno(f), 2, &header), 0);
  EXPECT_EQ(header.archive_size, 0x1234u);
  EXPECT_EQ((unsigned char)file[2], 0x34);
  fclose(f);

  // Each cut ends one byte short of a field: 7 of the 8 size bytes, then the whole size and 15 of
  // the 16 digest bytes. The 2 is the length of "IM".
  const struct {
    size_t keep;
    const char *err;
  } rows[] = {{2 + 7, "Archive size read error\n"},
              {2 + 23, "Archive checksum read error\n"}};
  for (const auto &r : rows) {
    std::string cut = file.substr(0, r.keep);
    f = file_with(cut);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_package_header(fileno(f), 2, &header), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
    fclose(f);
  }
}

}  // namespace
