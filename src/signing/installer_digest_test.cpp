// SPDX-License-Identifier: MIT
#include "signing/installer_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// Checks the digests against ones computed in memory from the same bytes, and the signed text
// against one built separately. The fixture writes a patterned file and keeps its contents in a
// member, from which the tests cut and blank the expected head and archive. This helper skips the
// process call for an empty vector, whose data pointer may be null.
std::vector<unsigned char> sha512_of(std::vector<unsigned char> bytes) {
  hash_state md;
  std::vector<unsigned char> digest(SHA512_SIZE);
  sha512_init(&md);
  if (!bytes.empty()) sha512_process(&md, bytes.data(), bytes.size());
  sha512_done(&md, digest.data());
  return digest;
}

// Call make_file before reading the bytes member: it fills both the file and this copy.
class InstallerDigest : public TempDirTest {
 protected:
  // A file of |size| bytes, none of them zero, open for reading.
  int make_file(size_t size) {
    bytes.resize(size);
    // The final | 1 makes each byte odd, hence never zero, so blanking a byte always changes the
    // input: i = 1 gives 8, stored as 9.
    for (size_t i = 0; i < size; i++) bytes[i] = (unsigned char)(i * 7 + 1) | 1;
    std::string path = dir + "/file";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(write(fd, bytes.data(), size), (ssize_t)size);
    // The offset is left at the end of the file, which does not disturb digest_range, as it reads
    // by position.
    return fd;
  }
  std::vector<unsigned char> bytes;
};

// The blanked field may lie anywhere, across the boundary of a read too;
// the digests must be those of the bytes with the field zeroed.
TEST_F(InstallerDigest, DigestsTheFileWithTheFieldZeroed) {
  const size_t size = 3 * (1 << 17) + 1000;
  int fd = make_file(size);
  // Each field must end at or before its archive, since only the head is blanked. In the second
  // case it runs from 131062 to 135157, across 131072, with the archive at 136072.
  struct {
    int64_t archive, blank;
    size_t blank_size;
  } cases[] = {
      {5000, 100, 50},
      {(1 << 17) + 5000, (1 << 17) - 10, 4095},  // over a block's end
      {size, 0, 0},                              // empty archive
  };
  for (const auto &c : cases) {
    installer_digests got;
    ASSERT_EQ(digest_installer(fd, c.archive, c.blank, c.blank_size, &got,
                               "file"),
              0);
    std::vector<unsigned char> head(bytes.begin(), bytes.begin() + c.archive);
    std::fill(head.begin() + c.blank, head.begin() + c.blank + c.blank_size, 0);
    // Empty in the last case: the first read there meets the end of file, which counts as success
    // because no end was given.
    std::vector<unsigned char> archive(bytes.begin() + c.archive, bytes.end());
    EXPECT_EQ(std::vector<unsigned char>(got.head, got.head + SHA512_SIZE),
              sha512_of(head))
        << c.archive;
    EXPECT_EQ(std::vector<unsigned char>(got.archive,
                                         got.archive + SHA512_SIZE),
              sha512_of(archive))
        << c.archive;
  }
  close(fd);
}

// The first read can give at most 100 of the 200 bytes asked for; a later one returns 0 before the
// stated end.
TEST_F(InstallerDigest, AHeadPastTheEndIsAnError) {
  int fd = make_file(100);
  unsigned char digest[SHA512_SIZE];
  testing::internal::CaptureStderr();
  EXPECT_EQ(digest_range(fd, 0, 200, 0, 0, digest, "pkg.run"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot read pkg.run: it is shorter than its header says\n");
  close(fd);
}

TEST(SignedText, NamesBothDigestsInHex) {
  installer_digests digests;
  // The head counts up from 00 to 3f and the archive down from ff to c0, so swapped digests or
  // swapped hex digits would show.
  for (int i = 0; i < SHA512_SIZE; i++) {
    digests.head[i] = (unsigned char)i;
    digests.archive[i] = (unsigned char)(255 - i);
  }
  char text[SIGNED_TEXT_LENGTH + 1];
  format_signed_text(&digests, text);
  std::string head, archive;
  char hex[3];
  for (int i = 0; i < SHA512_SIZE; i++) {
    snprintf(hex, sizeof hex, "%02x", i);
    head += hex;
    snprintf(hex, sizeof hex, "%02x", 255 - i);
    archive += hex;
  }
  EXPECT_EQ(std::string(text), "norvane-installer-1\nhead-sha512 " + head +
                                   "\narchive-sha512 " + archive + "\n");
  // Ties the enum's sum to the text really written: 161 for the head lines and 144 for the archive
  // line, 305 in all.
  EXPECT_EQ(strlen(text), (size_t)SIGNED_TEXT_LENGTH);
}

}  // namespace
