// SPDX-License-Identifier: MIT
// Finding the source tree and its test fixtures from a test binary.
#ifndef NORVANE_TESTS_FIXTURE_H
#define NORVANE_TESTS_FIXTURE_H

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

// The source tree: $NORVANE_SOURCE_DIR, set by CTest, else ".".
inline std::string source_dir() {
  const char *dir = getenv("NORVANE_SOURCE_DIR");
  return dir != NULL ? dir : ".";
}

// The contents of tests/fixtures/|name|, or "" when it cannot be read.
inline std::string read_fixture(const std::string &name) {
  std::ifstream in(source_dir() + "/tests/fixtures/" + name);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

#endif
