// SPDX-License-Identifier: MIT
#include <getopt.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/installer_options.h"
#include "fixture.h"

namespace {

// Feeds command lines to the installer's option parser and compares its result, the options it
// filled in, the script arguments and the exact stderr text. parse builds an argv, resets getopt,
// runs the parser and gathers what came out into a parsed; the tests compare that with expected
// values and then hand the options to free_installer_options. The parser depends on process-wide
// state, getopt's optind and the POSIXLY_CORRECT variable, so parse sets these up before the call
// and removes the variable after it. The last test compares the help text with a fixture.
struct parsed {
  int result;
  installer_options options;
  // Copies, taken while argv and the words behind it still exist, since both end with parse.
  std::vector<std::string> script_args;
  std::string err;
};

parsed parse(std::vector<std::string> words, bool posixly_correct = false) {
  std::vector<char *> argv;
  // Goes in before any pointer is taken, because inserting moves the strings. getopt starts its
  // own messages with this word, hence "./pkg.run: " in the expected errors.
  words.insert(words.begin(), "./pkg.run");
  for (std::string &w : words) argv.push_back(w.data());
  // Ends argv as main's would be; the count passed below leaves it out, so no words at all gives a
  // count of 1.
  argv.push_back(nullptr);
  if (posixly_correct) setenv("POSIXLY_CORRECT", "1", 1);
  parsed p{};
  optind = 0;  // full reinitialisation, POSIXLY_CORRECT included
  testing::internal::CaptureStderr();
  p.result = parse_installer_options(argv.size() - 1, argv.data(), &p.options);
  p.err = testing::internal::GetCapturedStderr();
  // Done whether or not this call set it, so that the next parse gets getopt's reordering of bare
  // words again.
  unsetenv("POSIXLY_CORRECT");
  for (char **a = p.options.script_args; a && *a; a++)
    p.script_args.push_back(*a);
  return p;
}

// Makes null printable and compares text, where EXPECT_EQ on two char pointers would compare
// addresses.
std::string str(const char *s) { return s ? s : "(null)"; }

// Follows the message for unknown options and stray words, with the offending word after it.
// Ambiguous options and wrong use of an argument get getopt's line alone.
#define HINT "Arguments for install.sh go after --, as in: pkg.run -- "

// Rows also pin what a failed parse leaves behind: "--keep --prefix=/opt" returns -1 with keep
// already 1. Order matters too, as --list and --tar end the parsing: "--list --keep" leaves keep
// 0, and "--tar=tvf --keep" passes --keep on to tar.
TEST(ParseInstallerOptions, CommandLines) {
  struct row {
    std::vector<std::string> words;
    int result;
    // One digit for each flag in that order: "110110" is confirm, check, keep and noexec.
    const char *flags;  // confirm check info keep noexec quiet
    int action;
    const char *target;
    // The words after --tar as one shell command, with "-" put in after the first. Words with
    // special characters are quoted, so it's becomes 'it'\''s' and an empty word stays as ''.
    const char *tar_command;
    // Bare words from both sides of "--", in order: "foo -- bar" gives foo and bar.
    std::vector<std::string> script_args;
    const char *err;
  };
  // clang-format off
  const row rows[] = {
      {{}, 0, "000000", TAR_EXTRACT, nullptr, nullptr, {}, ""},
      {{"--keep", "--list"}, 0, "000100", TAR_LIST, nullptr, nullptr, {}, ""},
      {{"--list", "--keep"}, 0, "000000", TAR_LIST, nullptr, nullptr, {}, ""},
      {{"--info", "--check"}, 0, "001000", TAR_EXTRACT, nullptr, nullptr, {}, ""},
      {{"--target", "/tmp/x", "--noexec"}, 0, "000010", TAR_EXTRACT, "/tmp/x", nullptr, {}, ""},
      {{"--target=/x", "--target", "/y"}, 0, "000000", TAR_EXTRACT, "/y", nullptr, {}, ""},
      {{"--co", "--che", "--ke", "--noe"}, 0, "110110", TAR_EXTRACT, nullptr, nullptr, {}, ""},
      {{"--t", "x"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: option '--t' is ambiguous; possibilities: '--tar' '--target'\n"},
      {{"--c"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: option '--c' is ambiguous; possibilities: '--check' '--confirm'\n"},
      {{"--tar"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: option '--tar' requires an argument\n"},
      {{"--keep=1"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: option '--keep' doesn't allow an argument\n"},
      {{"--create", "a"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: unrecognized option '--create'\n" HINT "--create\n"},
      {{"--keep", "--prefix=/opt"}, -1, "000100", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: unrecognized option '--prefix=/opt'\n" HINT "--prefix=/opt\n"},
      {{"-x"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: invalid option -- 'x'\n" HINT "-x\n"},
      {{"foo", "-xy"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "./pkg.run: invalid option -- 'x'\n" HINT "-xy\n"},
      {{"--target", "-ab", "-ba"}, -1, "000000", TAR_EXTRACT, "-ab", nullptr, {},
       "./pkg.run: invalid option -- 'b'\n" HINT "-ba\n"},
      {{"foo"}, -1, "000000", TAR_EXTRACT, nullptr, nullptr, {},
       "Unknown argument foo\n" HINT "foo\n"},
      {{"--keep", "foo", "bar"}, -1, "000100", TAR_EXTRACT, nullptr, nullptr, {},
       "Unknown argument foo\n" HINT "foo\n"},
      {{"--q", "--keep"}, 0, "000101", TAR_EXTRACT, nullptr, nullptr, {}, ""},
      {{"foo", "--", "bar"}, 0, "000000", TAR_EXTRACT, nullptr, nullptr, {"foo", "bar"}, ""},
      {{"--", "foo", "bar"}, 0, "000000", TAR_EXTRACT, nullptr, nullptr, {"foo", "bar"}, ""},
      {{"foo", "--"}, 0, "000000", TAR_EXTRACT, nullptr, nullptr, {"foo"}, ""},
      {{"--", "--silent", "a b"}, 0, "000000", TAR_EXTRACT, nullptr, nullptr, {"--silent", "a b"}, ""},
      {{"--keep", "--", "-x"}, 0, "000100", TAR_EXTRACT, nullptr, nullptr, {"-x"}, ""},
      {{"--"}, 0, "000000", TAR_EXTRACT, nullptr, nullptr, {}, ""},
      {{"foo", "--list"}, 0, "000000", TAR_LIST, nullptr, nullptr, {}, ""},
      {{"--list", "foo"}, 0, "000000", TAR_LIST, nullptr, nullptr, {}, ""},
      {{"--tar", "xvf", "./install.sh"}, 0, "000000", TAR_CUSTOM, nullptr,
       "tar xvf - ./install.sh", {}, ""},
      {{"--tar", "tvf"}, 0, "000000", TAR_CUSTOM, nullptr, "tar tvf -", {}, ""},
      {{"--tar=tvf", "--keep"}, 0, "000000", TAR_CUSTOM, nullptr, "tar tvf - --keep", {}, ""},
      {{"foo", "--tar", "tvf", "bar"}, 0, "000000", TAR_CUSTOM, nullptr, "tar tvf - bar", {}, ""},
      {{"foo", "--keep", "--tar=tvf", "bar"}, 0, "000100", TAR_CUSTOM, nullptr, "tar tvf - bar", {}, ""},
      {{"--tar", "xf", "my file.txt", "$(id)", "it's", "", "a;b"}, 0, "000000", TAR_CUSTOM,
       nullptr, "tar xf - 'my file.txt' '$(id)' 'it'\\''s' '' 'a;b'", {}, ""},
      {{"--tar", "x f", "--wildcards=*.sh"}, 0, "000000", TAR_CUSTOM, nullptr,
       "tar 'x f' - '--wildcards=*.sh'", {}, ""},
  };
  // clang-format on
  for (const row &r : rows) {
    // Brackets keep words with spaces, and empty ones, apart in a failure message.
    std::string line;
    for (const std::string &w : r.words) line += " [" + w + "]";
    SCOPED_TRACE(line);
    parsed p = parse(r.words);
    EXPECT_EQ(p.result, r.result);
    const installer_options &o = p.options;
    // The digit is the flag's own value, so a 2 would fail where a test for truth would pass.
    std::string flags = {char('0' + o.confirm), char('0' + o.check),
                         char('0' + o.info), char('0' + o.keep),
                         char('0' + o.noexec), char('0' + o.quiet)};
    EXPECT_EQ(flags, r.flags);
    EXPECT_EQ(o.action, r.action);
    EXPECT_EQ(str(o.target_dir), str(r.target));
    EXPECT_EQ(str(o.tar_command), str(r.tar_command));
    EXPECT_EQ(p.script_args, r.script_args);
    EXPECT_EQ(p.err, r.err);
    // Comes after the comparisons, which still read the options' strings, and runs for failed
    // parses as well.
    free_installer_options(&p.options);
  }
}

TEST(ParseInstallerOptions, PosixlyCorrectStopsAtTheFirstBareWord) {
  parsed p = parse({"foo", "--keep"}, true);
  EXPECT_EQ(p.result, -1);
  // The parser never got past foo. Without the variable, the table's "foo --keep --tar=tvf bar"
  // does set keep.
  EXPECT_EQ(p.options.keep, 0);
  EXPECT_EQ(p.err, "Unknown argument foo\n" HINT "foo\n");
  free_installer_options(&p.options);

  p = parse({"--keep", "--", "foo", "--list"}, true);
  EXPECT_EQ(p.result, 0);
  // The --list behind "--" is the script's, so the action stays as it was.
  EXPECT_EQ(p.options.action, TAR_EXTRACT);
  EXPECT_EQ(p.script_args, (std::vector<std::string>{"foo", "--list"}));
  free_installer_options(&p.options);
}

TEST(PrintHelp, PrintsTheNineteenLines) {
  std::string expected = read_fixture("installer_help.txt");
  // Stops before a comparison with nothing, and names the file to look for.
  ASSERT_FALSE(expected.empty()) << "tests/fixtures/installer_help.txt";
  testing::internal::CaptureStdout();
  print_help("pkg.run");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

}  // namespace
