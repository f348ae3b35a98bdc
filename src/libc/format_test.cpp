// SPDX-License-Identifier: MIT
#include "libc/format.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "libc/libc_test.h"

// write_formatted with its arguments in place.
static int write_to(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int count = write_formatted(stream, format, args);
  va_end(args);
  return count;
}

// What write_formatted writes: its bytes and a NUL in |out| (cut to fit),
// their count returned, its result in |count|.
static size_t formatted(char *out, size_t room, int *count,
                        const char *format, va_list args) {
  char *text = NULL;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  if (stream == NULL) {
    snprintf(out, room, "open_memstream failed");
    return 0;
  }
  *count = write_formatted(stream, format, args);
  fclose(stream);
  size_t length = size < room ? size : room - 1;
  memcpy(out, text, length);
  out[length] = '\0';
  free(text);
  return size;
}

// One row of the table: the format and its arguments, written by
// write_formatted and by the C library's vsnprintf (glibc's in the unit
// tests, musl's in libc_tests), must come out the same.
static void expect_as_host(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
static void expect_as_host(const char *format, ...) {
  SCOPED_TRACE(format);
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  char host[1024], ours[1024];
  int host_count = vsnprintf(host, sizeof host, format, args);
  int count = 0;
  size_t length = formatted(ours, sizeof ours, &count, format, again);
  va_end(again);
  va_end(args);
  ASSERT_LT(host_count, (int)sizeof host);
  EXPECT_EQ(length, (size_t)host_count);
  EXPECT_EQ(memcmp(ours, host, length < sizeof ours ? length : 0), 0)
      << "ours: " << ours << " the library's: " << host;
  EXPECT_EQ(count, host_count);
}

// write_formatted alone, for what the host would warn of or differ in:
// its bytes, cut at 255, in a buffer of its own; their count in |length|.
static const char *formatted_alone(int *count, size_t *length,
                                   const char *format, ...) {
  static char out[256];
  va_list args;
  va_start(args, format);
  *length = formatted(out, sizeof out, count, format, args);
  va_end(args);
  return out;
}

TEST(Format, IntegersAsTheHostWritesThem) {
  expect_as_host("%d %d %d %i", INT_MIN, INT_MAX, 0, -1);
  expect_as_host("%u %x %X %o", UINT_MAX, 0xBEEFu, 0xBEEFu, 8u);
  expect_as_host("%lld %lld %llu", LLONG_MIN, LLONG_MAX, ULLONG_MAX);
  expect_as_host("%llx %llo %#llX", ULLONG_MAX, ULLONG_MAX, ULLONG_MAX);
  expect_as_host("%ld %lu %lx", LONG_MIN, ULONG_MAX, ULONG_MAX);
  // ints cut to the length's type; clang would point out the mismatch.
  const char *narrowed = "%hhd %hhu %hd %hu";
  expect_as_host(narrowed, 255, 511, 40000, 70000);
  expect_as_host("%zu %zd %zx", SIZE_MAX, (ssize_t)-5, (size_t)4096);
  expect_as_host("%jd %ju %td %tu", INTMAX_MIN, UINTMAX_MAX, PTRDIFF_MIN,
                 (ptrdiff_t)7);
  // Zero with precision zero has no digits; # still gives octal its zero.
  expect_as_host("[%.0d][%.d][%5.0d][%+.0d][%.0x][%#.0x][%#.0o][%#o]", 0, 0, 0,
                 0, 0u, 0u, 0u, 0u);
  expect_as_host("%#x %#X %#o %#.3o %#x", 255u, 255u, 8u, 8u, 0u);
  expect_as_host("%+d %+d % d % d", 5, -5, 5, -5);
  expect_as_host("%02x %02x %0*llo", 7u, 0xabu, 11, 0644ULL);
  int local;
  expect_as_host("%p %20p %-20p|", (void *)&local, (void *)&local,
                 (void *)&local);
}

TEST(Format, WidthsPrecisionsAndFlags) {
  expect_as_host("[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42);
  expect_as_host("[%.3d][%-8.3d][%8.3x]", -5, 5, 0xau);
  // A negative width is the - flag; a negative precision is none.
  expect_as_host("[%*d][%*d][%0*d]", 6, 1, -6, 1, 6, -1);
  expect_as_host("[%.*d][%.*d]", 4, 7, 0, 0);
  // Flags that give way to others: - to 0, a precision to 0, + to space.
  // Through a variable, as compilers would point them out.
  const char *yielding = "[%-05d][%08.3d][%0*.*d][%0*.*d][%+ d]";
  expect_as_host(yielding, 42, -5, 6, -1, 7, 6, 2, 7, 5);
  expect_as_host("[%c][%3c][%-3c][%%][%s%%]", 'a', 'b', 'c', "100");
  expect_as_host("[%8s][%-8s][%2s][%*s]", "abc", "abc", "abcdef", -4, "x");
  // Longer than what gathers before a write.
  expect_as_host("%300s|%-300d|%.200d", "end", 1, 2);
}

TEST(Format, StringsEndWhereThePrecisionSays) {
  expect_as_host("[%.*s][%.*s][%.*s]", 3, "ab", 1, "ab", -1, "ab");
  expect_as_host("[%.s][%.0s][%5.2s][%-5.1s]", "ab", "ab", "abc", "abc");
  // No NUL after the bytes the precision takes: nothing past them is read
  // (AddressSanitizer's build would stop here).
  char *unended = (char *)malloc(3);
  memcpy(unended, "xyz", 3);
  expect_as_host("[%.3s][%.*s]", unended, 2, unended);
  free(unended);
  int count;
  size_t length;
  const char *volatile none = NULL;
  EXPECT_STREQ(formatted_alone(&count, &length, "[%s]", none), "[(null)]");
}

// A NUL written by %c is a byte like any other; a conversion the program
// never uses, floating point among them, is written as it stands.
TEST(Format, OtherBytesAsTheyStand) {
  int count;
  size_t length;
  const char *written = formatted_alone(&count, &length, "a%cb", 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(memcmp(written, "a\0b", 3), 0);
  EXPECT_EQ(count, 3);
  const char *unknown = "%f|%Lg|%5.2e|%n|%";
  EXPECT_STREQ(formatted_alone(&count, &length, unknown), unknown);
  EXPECT_EQ(count, 17);
}

// A write that fails, or a count past INT_MAX, makes the result -1, as
// with vfprintf; a field that would pass it fails before its first byte.
TEST(Format, FailuresReturnMinusOne) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  setvbuf(full, NULL, _IONBF, 0);
  errno = 0;
  EXPECT_EQ(write_to(full, "%s %d\n", "no room", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(ferror(full));
  fclose(full);

  FILE *null = fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  errno = 0;
  EXPECT_EQ(write_to(null, "%2147483648d", 1), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  errno = 0;
  EXPECT_EQ(write_to(null, "xx%*d", INT_MAX, 1), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  errno = 0;
  EXPECT_EQ(write_to(null, "%.2147483648u", 1u), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_FALSE(ferror(null));
  fclose(null);
}

// format_to_buffer at its callers' sizes: snprintf's truncation and count,
// the NUL always written, nothing at all for size 0.
static int to_buffer(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int count = format_to_buffer(buffer, size, format, args);
  va_end(args);
  return count;
}

TEST(Format, BufferTakesWhatFitsAndCountsTheWhole) {
  const char *format = "%s=%05d|%-6.3s|%llx";
  const size_t sizes[] = {0, 1, 2, 7, 20, 200, 300};
  for (size_t size : sizes) {
    char trace[32];
    snprintf(trace, sizeof trace, "size %zu", size);
    SCOPED_TRACE(trace);
    char ours[300], host[300];
    memset(ours, 'x', sizeof ours);
    memset(host, 'x', sizeof host);
    // A long first field, past the formatter's own buffer of 128 bytes.
    char key[151];
    memset(key, 'k', 150);
    key[150] = '\0';
    int count = to_buffer(ours, size, format, key, -42, "abcdef", 0xfeedULL);
    int host_count = snprintf(host, size, format, key, -42, "abcdef",
                              0xfeedULL);
    EXPECT_EQ(count, host_count);
    EXPECT_EQ(memcmp(ours, host, sizeof ours), 0);
  }
}
