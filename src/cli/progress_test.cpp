// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace {

// The terminal hands the bytes over in its own time, maybe in pieces:
// |size| bytes of them, and the master closed.
std::string read_terminal(int master, size_t size) {
  std::string got;
  char buffer[256];
  ssize_t n;
  // A read may bring only part of the output, so it goes on until enough has come. The callers
  // close the terminal's other end first, so output that is too short ends the loop instead of
  // blocking it.
  while (got.size() < size && (n = read(master, buffer, sizeof buffer)) > 0)
    got.append(buffer, n);
  close(master);
  return got;
}

TEST(ProgressMeter, DrawsOnATerminalAndTakesItBack) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, NULL, NULL, NULL), 0);
  FILE *out = fdopen(slave, "w");
  progress_meter meter;
  progress_start(&meter, out, " ", 200);
  progress_show(&meter, 10);  // a quick step shows nothing
  // Any clock reading is now late enough, so the test needs no sleep. The redraw that follows
  // moves show_after a quarter of a second ahead, which is why 60 is skipped.
  meter.show_after = 0;
  progress_show(&meter, 50);
  progress_show(&meter, 60);  // too soon for a redraw
  meter.show_after = 0;
  progress_show(&meter, 200);
  progress_clear(&meter);
  fclose(out);

  // 50 of 200 is 25%. Three backspaces let 100% overwrite it without blanking, and clearing takes
  // back five characters, the prefix and four more.
  const std::string expected = " 25%\b\b\b100%\b\b\b\b\b     \b\b\b\b\b";
  EXPECT_EQ(read_terminal(master, expected.size()), expected);
}

// What takes |text| back off the screen.
std::string taken_back(const std::string &text) {
  // The same three passes as erase with blanking: back, spaces over the text, back again.
  return std::string(text.size(), '\b') + std::string(text.size(), ' ') +
         std::string(text.size(), '\b');
}

TEST(ProgressMeter, ShowsAmountsAndTheRateOrTheSeconds) {
  const uint64_t MIB = 1 << 20;
  const struct {
    const char *name;
    // 25 * MIB / 2 is 12.5 MiB, so 31.25% of 40 shows as 31%, and 6.25 MiB/s over two seconds as
    // 6.2, since both are cut, not rounded. A total of 12 MiB is raised to the amount done.
    uint64_t total, done;
    int64_t seconds;  // since the start
    int compressing;
    std::string shown;
  } rows[] = {
      {"a total", 40 * MIB, 25 * MIB / 2, 2, 0,
       "> 12.5 MiB of 40.0 MiB (31%), 6.2 MiB/s"},
      {"no total", 0, 25 * MIB / 2, 2, 0, "> 12.5 MiB, 6.2 MiB/s"},
      {"a count that fell short", 12 * MIB, 25 * MIB / 2, 2, 0,
       "> 12.5 MiB of 12.5 MiB (100%), 6.2 MiB/s"},
      {"compressing", 40 * MIB, 40 * MIB, 12, 1,
       "> 40.0 MiB of 40.0 MiB (100%), compressing, 12 s"},
      {"compressing, no total", 0, 40 * MIB, 75, 1,
       "> 40.0 MiB, compressing, 75 s"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, NULL, NULL, NULL), 0);
    FILE *out = fdopen(slave, "w");
    progress_meter meter;
    progress_start_amounts(&meter, out, "> ", row.total);
    // Moves the start into the past to stand for elapsed time; it has to follow
    // progress_start_amounts, which sets it.
    meter.started -= row.seconds * 1000000000;
    meter.compressing = row.compressing;
    meter.show_after = 0;
    progress_show(&meter, row.done);
    progress_clear(&meter);
    fclose(out);
    std::string expected = row.shown + taken_back(row.shown);
    EXPECT_EQ(read_terminal(master, expected.size()), expected);
  }
}

// Nothing more comes from the source; the seconds still move on.
TEST(ProgressMeter, CountsTheSecondsWhileCompressing) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, NULL, NULL, NULL), 0);
  FILE *out = fdopen(slave, "w");
  progress_meter meter;
  progress_start_amounts(&meter, out, "> ", 0);
  meter.started -= 2000000000;
  meter.show_after = 0;
  progress_show(&meter, 1 << 20);
  meter.compressing = 1;
  for (int second = 0; second < 2; second++) {
    // One more second on top of the first two in each pass, giving 3 s and then 4 s with the
    // amount unchanged.
    meter.started -= 1000000000;
    meter.show_after = 0;
    progress_show(&meter, 1 << 20);
  }
  fclose(out);

  const std::string rate = "1.0 MiB, 0.5 MiB/s",
                    at3 = "1.0 MiB, compressing, 3 s";
  // The prefix is drawn once, and each redraw blanks only the text after it. Nothing clears the
  // meter, so the last text stays.
  const std::string expected = "> " + rate + taken_back(rate) + at3 +
                               taken_back(at3) + "1.0 MiB, compressing, 4 s";
  EXPECT_EQ(read_terminal(master, expected.size()), expected);
}

TEST(ProgressMeter, ShowsNothingElsewhere) {
  // A plain file is no terminal, so progress_start drops it and later calls return early.
  FILE *out = tmpfile();
  progress_meter meter;
  progress_start(&meter, out, "", 1);
  meter.show_after = 0;
  progress_show(&meter, 1);
  progress_clear(&meter);
  // The position counts buffered bytes too, so no flush is needed.
  EXPECT_EQ(ftell(out), 0);
  fclose(out);
  progress_start(&meter, NULL, "", 1);
  progress_show(&meter, 1);
  progress_clear(&meter);
}

}  // namespace
