/*
 * Feeds copy_in_pieces from streams of known content and checks what comes out: collect records
 * each piece through the context pointer, while refuse fails on the first one.
 */
#include "package/stream_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct collected {
  std::string bytes;
  size_t largest = 0;
  int pieces = 0;
};

int collect(const unsigned char *piece, size_t length, void *context) {
  collected *c = (collected *)context;
  c->bytes.append((const char *)piece, length);
  c->largest = std::max(c->largest, length);
  c->pieces++;
  return 0;
}

TEST(CopyInPieces, HandsOnEveryByteOnceInBoundedPieces) {
  for (size_t size : {0, 1, 4096, 65535, 65536, 65537, 200000}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    // The second term makes each run of 4096 bytes differ from the one before, so blocks handed on
    // in the wrong order would show.
    for (size_t i = 0; i < size; i++) data[i] = (char)(i * 7 + i / 4096);
    // fmemopen may refuse a length of zero.
    FILE *in = size == 0 ? fopen("/dev/null", "r")
                         : fmemopen(data.data(), data.size(), "r");
    collected c;
    EXPECT_EQ(copy_in_pieces(in, collect, &c), 0);
    fclose(in);
    EXPECT_EQ(c.bytes, data);
    EXPECT_LE(c.largest, (size_t)GATHER_SIZE);
    // Rounded up: 65536 bytes make one piece, 65537 two, and an empty input none.
    EXPECT_EQ(c.pieces, (int)((size + GATHER_SIZE - 1) / GATHER_SIZE));
  }
}

int refuse(const unsigned char *, size_t, void *) { return -1; }

TEST(CopyInPieces, StopsAtTheSinksFailure) {
  std::string data(100000, 'x');
  FILE *in = fmemopen(data.data(), data.size(), "r");
  EXPECT_EQ(copy_in_pieces(in, refuse, nullptr), -1);
  fclose(in);
}

}  // namespace
