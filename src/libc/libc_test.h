// SPDX-License-Identifier: MIT
// The tests of the stub's C library parts run twice: with GoogleTest in
// the unit tests on glibc, and built like the stub, against musl, for
// every architecture (libc_tests, run by qemu-user for the foreign ones),
// where neither GoogleTest nor the C++ library is there. For that build
// (NORVANE_LIBC_ALONE) this is the little of GoogleTest they use: TEST,
// the EXPECT_ and ASSERT_ comparisons with a message after <<,
// SCOPED_TRACE of a string, and EXPECT_DEATH, which runs the statement in
// a child of its own.
#ifndef NORVANE_LIBC_LIBC_TEST_H
#define NORVANE_LIBC_LIBC_TEST_H

#ifndef NORVANE_LIBC_ALONE
#include <gtest/gtest.h>
#else

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace alone {

struct test {
  const char *suite, *name;
  void (*run)();
  test *next;
};

// Defined in libc_alone.cpp, with main.
extern test *first_test, *last_test;
extern int failed;  // in the test running
extern const char *traces[8];
extern int trace_depth;

inline int add_test(test *t) {
  if (last_test != nullptr)
    last_test->next = t;
  else
    first_test = t;
  last_test = t;
  return 0;
}

struct scoped_trace {
  explicit scoped_trace(const char *what) {
    if (trace_depth < 8) traces[trace_depth] = what;
    trace_depth++;
  }
  ~scoped_trace() { trace_depth--; }
};

inline void show(bool v) { fputs(v ? "true" : "false", stderr); }
inline void show(char v) { fprintf(stderr, "%d", v); }
inline void show(signed char v) { fprintf(stderr, "%d", v); }
inline void show(unsigned char v) { fprintf(stderr, "%u", v); }
inline void show(short v) { fprintf(stderr, "%d", v); }
inline void show(unsigned short v) { fprintf(stderr, "%u", v); }
inline void show(int v) { fprintf(stderr, "%d", v); }
inline void show(unsigned v) { fprintf(stderr, "%u", v); }
inline void show(long v) { fprintf(stderr, "%ld", v); }
inline void show(unsigned long v) { fprintf(stderr, "%lu", v); }
inline void show(long long v) { fprintf(stderr, "%lld", v); }
inline void show(unsigned long long v) { fprintf(stderr, "%llu", v); }
inline void show(const void *v) { fprintf(stderr, "%p", v); }
inline void show(decltype(nullptr)) { fputs("nullptr", stderr); }
inline void show(const char *v) {
  if (v == nullptr)
    fputs("NULL", stderr);
  else
    fprintf(stderr, "\"%s\"", v);
}
template <class T>
void show(T *v) {
  show((const void *)v);
}

// What a failed check says after its values, then its traces.
struct message {
  bool said;
  message() : said(true) {}
  message(const message &) = delete;
  ~message() {
    if (!said) return;
    fputc('\n', stderr);
    for (int i = trace_depth < 8 ? trace_depth : 8; i > 0; i--)
      fprintf(stderr, "  with %s\n", traces[i - 1]);
  }
  template <class T>
  message &operator<<(const T &v) {
    show(v);
    return *this;
  }
  message &operator<<(const char *v) {
    fputs(v, stderr);
    return *this;
  }
};
struct stop {
  void operator=(const message &) {}
};

struct result {
  bool ok;
  explicit operator bool() const { return ok; }
};

inline result fail_at(const char *file, int line, const char *what) {
  failed = 1;
  fprintf(stderr, "%s:%d: failed: %s", file, line, what);
  return result{false};
}

template <class A, class B>
result compare(bool ok, const A &a, const B &b, const char *what,
               const char *file, int line) {
  if (ok) return result{true};
  fail_at(file, line, what);
  fputs("\n  left: ", stderr);
  show(a);
  fputs("\n  right: ", stderr);
  show(b);
  fputc(' ', stderr);
  return result{false};
}

// Runs |statement| in a child: it must not come back to exit 0.
template <class F>
result dies(F statement, const char *what, const char *file, int line) {
  fflush(NULL);
  pid_t child = fork();
  if (child == 0) {
    statement();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return fail_at(file, line, "could not run the child");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return result{true};
  return fail_at(file, line, what);
}

}  // namespace alone

#define ALONE_CHECK(check) \
  if (alone::result alone_result_ = (check)) \
    ;                                        \
  else                                       \
    alone::message()
#define ALONE_ASSERT(check) \
  if (alone::result alone_result_ = (check)) \
    ;                                        \
  else                                       \
    return alone::stop() = alone::message()
#define ALONE_CMP(a, op, b)                                               \
  [&](const auto &x_, const auto &y_) {                                   \
    return alone::compare(x_ op y_, x_, y_, #a " " #op " " #b, __FILE__, \
                          __LINE__);                                      \
  }((a), (b))

#define TEST(suite, name)                                                   \
  static void suite##_##name();                                             \
  static alone::test suite##_##name##_test = {#suite, #name, suite##_##name, \
                                              nullptr};                     \
  static int suite##_##name##_added = alone::add_test(&suite##_##name##_test); \
  static void suite##_##name()

#define EXPECT_EQ(a, b) ALONE_CHECK(ALONE_CMP(a, ==, b))
#define EXPECT_NE(a, b) ALONE_CHECK(ALONE_CMP(a, !=, b))
#define EXPECT_LT(a, b) ALONE_CHECK(ALONE_CMP(a, <, b))
#define EXPECT_GE(a, b) ALONE_CHECK(ALONE_CMP(a, >=, b))
#define ASSERT_EQ(a, b) ALONE_ASSERT(ALONE_CMP(a, ==, b))
#define ASSERT_NE(a, b) ALONE_ASSERT(ALONE_CMP(a, !=, b))
#define ASSERT_LT(a, b) ALONE_ASSERT(ALONE_CMP(a, <, b))
#define EXPECT_TRUE(a) EXPECT_EQ(!!(a), true)
#define EXPECT_FALSE(a) EXPECT_EQ(!!(a), false)
#define ASSERT_TRUE(a) ASSERT_EQ(!!(a), true)
#define EXPECT_STREQ(a, b)                                           \
  ALONE_CHECK(alone::compare(strcmp((a), (b)) == 0, (a), (b),        \
                             #a " equals " #b, __FILE__, __LINE__))
#define SCOPED_TRACE(what) alone::scoped_trace alone_trace_(what)
#define EXPECT_DEATH(statement, pattern)                                    \
  ALONE_CHECK(alone::dies([&]() { statement; }, #statement " did not stop " \
                          "the program", __FILE__, __LINE__))

#endif
#endif
