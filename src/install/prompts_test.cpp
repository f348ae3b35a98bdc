// SPDX-License-Identifier: MIT
#include "install/prompts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "memory_fd.h"
#include "process/interrupts.h"

namespace {

struct asked {
  int first;
  int second;
  std::string out;
};

// Asks the extraction prompt and then the script prompt on one input.
asked ask_both(std::string input, uint64_t size, char *const *args,
               const extract_plan &given = {0, 0, "pkg.dir", nullptr}) {
  extract_plan plan = given;
  plan.size = size;
  char *out_buffer = nullptr;
  size_t out_size = 0;
  prompt_input in = {memory_fd(input.data(), input.size()), 0};
  FILE *out = open_memstream(&out_buffer, &out_size);
  asked a;
  a.first = ask_extract_confirmation_from(&in, out, &plan);
  a.second = ask_exec_confirmation_from(&in, out, args);
  fclose(out);
  close(in.fd);
  a.out = out_buffer;
  free(out_buffer);
  return a;
}

const std::string EXTRACT =
    "About to extract 2 KB (archive size) in pkg.dir ... Proceed? [y/n] ";
const std::string EXEC = "OK to execute: install.sh ? [y/n] ";

std::string times(const std::string &s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

TEST(Prompts, FirstCharacterOfEachLineDecides) {
  struct row {
    const char *name;
    std::string input;
    int first, second;
    std::string out;
  } rows[] = {
      {"enter means yes", "\n\n", 0, 0, EXTRACT + EXEC},
      {"y and N", "yes please\nNo\n", 0, 1, EXTRACT + EXEC},
      {"Y and n", "Yak\nnever\n", 0, 1, EXTRACT + EXEC},
      {"blank first is unusable", " y\n\n", 0, -1,
       EXTRACT + EXTRACT + times(EXEC, 5)},
      {"retries then yes", "x\nz\ny\nn\n", 0, 1, times(EXTRACT, 3) + EXEC},
      {"end of input", "", -1, -1, times(EXTRACT, 5) + times(EXEC, 5)},
      {"five unusable", "1\n2\n3\n4\n5\ny\n", -1, 0, times(EXTRACT, 5) + EXEC},
      // 0xFF is a byte like any other, not the end of input.
      {"0xFF is no answer", "y\xffn\n\xff\nn\n", 0, 1, EXTRACT + EXEC + EXEC},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    asked a = ask_both(r.input, 2048, nullptr);
    EXPECT_EQ(a.first, r.first);
    EXPECT_EQ(a.second, r.second);
    EXPECT_EQ(a.out, r.out);
  }
}

// As a stream remembers it: bytes that come after the end, as a terminal
// gives them after an end was typed there, answer nothing.
TEST(Prompts, EndOfInputStaysSeen) {
  prompt_input in = {memory_fd("y", 1), 0};
  FILE *out = fopen("/dev/null", "w");
  extract_plan plan = {1, 0, "pkg.dir", nullptr};
  EXPECT_EQ(ask_extract_confirmation_from(&in, out, &plan), 0);
  ASSERT_EQ(pwrite(in.fd, "n\n", 2, 1), 2);
  EXPECT_EQ(ask_exec_confirmation_from(&in, out, nullptr), -1);
  fclose(out);
  close(in.fd);
}

// The same rules, but that an empty line is no: only a "y" accepts.
TEST(Prompts, OnlyAYesAcceptsALicence) {
  const std::string ASK = "Do you accept this licence? [y/n] ";
  struct row {
    const char *name;
    std::string input;
    int answer;
    int asked;
  } rows[] = {
      {"yes", "yes\n", 0, 1},        {"Y", "Y\n", 0, 1},
      {"no", "no\n", 1, 1},          {"an empty line", "\n", 1, 1},
      {"retries then yes", "x\n y\nyes\n", 0, 3},
      {"end of input", "", -1, 5},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    char *out_buffer = nullptr;
    size_t out_size = 0;
    prompt_input in = {memory_fd(r.input.data(), r.input.size()), 0};
    FILE *out = open_memstream(&out_buffer, &out_size);
    EXPECT_EQ(ask_licence_acceptance_from(&in, out), r.answer);
    fclose(out);
    close(in.fd);
    EXPECT_EQ(std::string(out_buffer), times(ASK, r.asked));
    free(out_buffer);
  }
}

TEST(Prompts, ShowSizeWhereAndArguments) {
  char a[] = "a", b[] = "b";
  char *args[] = {a, b, nullptr};
  asked x = ask_both("y\ny\n", 2049, args);
  EXPECT_EQ(x.out,
            "About to extract 3 KB (archive size) in pkg.dir ... Proceed? "
            "[y/n] OK to execute: install.sh a b ? [y/n] ");
  x = ask_both("y\ny\n", 1, nullptr, {0, 1, "pkg.dir", "/var/tmp"});
  EXPECT_EQ(x.out,
            "About to extract 1 KB (unpacked size) in a new directory under "
            "/var/tmp ... Proceed? [y/n] OK to execute: install.sh ? [y/n] ");
}

}  // namespace

// A signal caught before the prompt's read begins is no answer: the read
// that would wait on an open pipe for input nobody sends is never made.
// In a child of its own: a caught signal stays pending for the process.
TEST(PromptsDeathTest, SignalBeforeTheReadIsNoAnswer) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        prompt_input in;  // set a field at a time: a macro's argument
        in.fd = fds[0];
        in.ended = 0;
        FILE *out = fopen("/dev/null", "w");
        catch_interrupts();
        raise(SIGUSR1);
        _exit(ask_exec_confirmation_from(&in, out, NULL) == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
