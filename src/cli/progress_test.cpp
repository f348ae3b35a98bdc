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
  meter.show_after = 0;
  progress_show(&meter, 50);
  progress_show(&meter, 60);  // too soon for a redraw
  meter.show_after = 0;
  progress_show(&meter, 200);
  progress_clear(&meter);
  fclose(out);

  const std::string expected = " 25%\b\b\b100%\b\b\b\b\b     \b\b\b\b\b";
  EXPECT_EQ(read_terminal(master, expected.size()), expected);
}

TEST(ProgressMeter, ShowsAmountsAndTheRate) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, NULL, NULL, NULL), 0);
  FILE *out = fdopen(slave, "w");
  progress_meter meter;
  for (uint64_t total : {(uint64_t)40 << 20, (uint64_t)0}) {
    progress_start_amounts(&meter, out, "> ", total);
    meter.started -= 2000000000;  // two seconds ago
    meter.show_after = 0;
    progress_show(&meter, (uint64_t)25 << 19);  // 12.5 MiB
    progress_clear(&meter);
  }
  fclose(out);

  const std::string first = "> 12.5 MiB of 40.0 MiB, 6.2 MiB/s";
  const std::string second = "> 12.5 MiB, 6.2 MiB/s";
  std::string expected =
      first + std::string(first.size(), '\b') + std::string(first.size(), ' ') +
      std::string(first.size(), '\b') + second +
      std::string(second.size(), '\b') + std::string(second.size(), ' ') +
      std::string(second.size(), '\b');
  EXPECT_EQ(read_terminal(master, expected.size()), expected);
}

TEST(ProgressMeter, ShowsNothingElsewhere) {
  FILE *out = tmpfile();
  progress_meter meter;
  progress_start(&meter, out, "", 1);
  meter.show_after = 0;
  progress_show(&meter, 1);
  progress_clear(&meter);
  EXPECT_EQ(ftell(out), 0);
  fclose(out);
  progress_start(&meter, NULL, "", 1);
  progress_show(&meter, 1);
  progress_clear(&meter);
}

}  // namespace
