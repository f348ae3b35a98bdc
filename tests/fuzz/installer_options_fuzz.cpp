// SPDX-License-Identifier: MIT
// Fuzzes the installer's option parser with an argument vector made from
// the input: words separated by NUL bytes.
#include <getopt.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/installer_options.h"

// --help, -h and --version end the process by design; inputs that could
// reach them are left out, generously: any prefix of either long name, and
// any cluster of short options holding an h.
static bool may_end_process(const std::string &word) {
  if (word.compare(0, 2, "--") == 0 && word.size() > 2) {
    std::string name = word.substr(2, word.find('=') - 2);
    return name.empty() ||
           std::string("help").compare(0, name.size(), name) == 0 ||
           std::string("version").compare(0, name.size(), name) == 0;
  }
  return word.size() > 1 && word[0] == '-' &&
         word.find('h') != std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words = {"pkg.run"};
  std::string current;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current += (char)data[i];
    }
  }
  if (!current.empty()) words.push_back(current);
  for (const std::string &w : words)
    if (may_end_process(w)) return 0;

  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  installer_options options;
  memset(&options, 0, sizeof options);
  optind = 0;
  parse_installer_options((int)words.size(), argv.data(), &options);
  free_installer_options(&options);
  return 0;
}
