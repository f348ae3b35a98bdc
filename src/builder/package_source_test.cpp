// SPDX-License-Identifier: MIT
#include "builder/package_source.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "temp_dir.h"

namespace {

using PackedSize = TempDirTest;

// What the host's GNU tar writes for |directory|, as the builder runs it.
uint64_t tar_output(const std::string &directory) {
  std::string command = "tar --create --file=- --format=gnu --sort=name -C '" +
                        directory + "' . | wc -c";
  FILE *pipe = popen(command.c_str(), "r");
  unsigned long long bytes = 0;
  EXPECT_EQ(fscanf(pipe, "%llu", &bytes), 1);
  pclose(pipe);
  return bytes;
}

// Each row makes twenty of its entries ($i is 10 to 29): a block counted
// wrong in each shows past the rounding to 10240-byte records.
TEST_F(PackedSize, CountsWhatTarWrites) {
  // "./" and a slash after a directory's name count: 100 bytes fit.
  const std::string file(96, 'f'), directory(95, 'd');
  const struct {
    const char *name;
    std::string entries;  // shell commands that make them
  } rows[] = {
      {"nothing", ":"},
      {"files at block edges",
       "for n in 0 1 511 512 513 10240; do head -c $n /dev/zero > f$n.$i; "
       "done"},
      {"names of 100 bytes", ": > " + file + "$i && mkdir " + directory + "$i"},
      {"names of 101 bytes",
       ": > " + file + "${i}x && mkdir " + directory + "${i}x"},
      {"links and FIFOs", "ln -s target s$i && mkfifo p$i"},
      {"nested", "mkdir -p a$i/b/c && echo x > a$i/x && echo y > a$i/b/c/y"},
  };
  int made = 0;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::string tree = dir + "/" + std::to_string(made++);
    std::string make = "mkdir '" + tree + "' && cd '" + tree +
                       "' && for i in $(seq 10 29); do " + row.entries +
                       "; done";
    ASSERT_EQ(system(make.c_str()), 0);
    EXPECT_EQ(packed_size(tree.c_str()), tar_output(tree));
  }
  EXPECT_EQ(packed_size((dir + "/none").c_str()), 0u);
}

}  // namespace
