// SPDX-License-Identifier: MIT
#include "signing/digest_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <vector>

namespace {

TEST(DigestChild, DigestsWhatItIsFed) {
  std::vector<unsigned char> bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char)(i % 251);
  unsigned char expected[SHA512_SIZE], got[SHA512_SIZE];
  hash_state md;
  sha512_init(&md);
  sha512_process(&md, bytes.data(), bytes.size());
  sha512_done(&md, expected);

  digest_child child;
  ASSERT_EQ(start_digest_child(&child), 0);
  for (size_t at = 0; at < bytes.size(); at += 100000)
    ASSERT_EQ(digest_child_feed(&child, bytes.data() + at,
                                std::min<size_t>(100000, bytes.size() - at)),
              0);
  ASSERT_EQ(digest_child_finish(&child, got), 0);
  EXPECT_EQ(memcmp(got, expected, SHA512_SIZE), 0);
  EXPECT_EQ(child.pid, -1);
}

// A compressor's input pipe, open when the child starts, must see its end
// of file when we close our end: the child holds no copy of it.
TEST(DigestChild, HoldsNoOtherDescriptor) {
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  digest_child child;
  ASSERT_EQ(start_digest_child(&child), 0);
  close(other[1]);
  // The child drops its copy as it starts; a bound, not a measure, and one
  // a busy machine keeps to.
  struct pollfd hangup = {other[0], POLLIN, 0};
  ASSERT_EQ(poll(&hangup, 1, 120000), 1)
      << "waited 120 s: the pipe's end of file did not come";
  EXPECT_TRUE(hangup.revents & POLLHUP);
  close(other[0]);
  digest_child_stop(&child);
  EXPECT_EQ(child.pid, -1);
}

}  // namespace
