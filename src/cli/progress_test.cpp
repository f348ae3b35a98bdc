#include "cli/progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace {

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

  char buffer[256];
  ssize_t n = read(master, buffer, sizeof buffer);
  close(master);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, n),
            " 25%\b\b\b\b 100%\b\b\b\b\b     \b\b\b\b\b");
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
