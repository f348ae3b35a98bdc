// SPDX-License-Identifier: MIT
#include "access/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"

namespace {

// A file walk that ends at its culprit.
enum { STOPS = -1 };

struct row {
  const char *name;
  std::string path;
  int error;          // 0: the walk gets to its end; errno; or STOPS
  std::string shown;  // where it then stands, as walked
  std::string culprit;
  int culprit_error;
  std::string bad_link;  // the first link of another user's met
  bool theirs;  // needs root, to give things to another user
};

class PathWalk : public TempCwdTest {
 protected:
  void SetUp() override {
    TempCwdTest::SetUp();
    char *real = realpath(dir.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    d = real;
    free(real);
    // open/ is anyone's to write, sticky/ is like /tmp; theirs/, their-*
    // and what is in theirs/ are uid 65534's.
    ASSERT_EQ(system(("cd '" + d +
                      "' && mkdir -p a/b open/g sticky/mine theirs/x && "
                      "touch a/f a/their-file open/h theirs/f && "
                      "chmod 777 open && chmod 1777 sticky && "
                      "ln -s a/b rel && ln -s '" + d + "/a' abs && "
                      "ln -s loop loop && ln -s ping pong && "
                      "ln -s pong ping && ln -s a/f file-link && "
                      "ln -s a their-link && ln -s ../a sticky/their-link")
                         .c_str()),
              0);
    if (geteuid() == 0) {
      ASSERT_EQ(system(("cd '" + d +
                        "' && chown -R 65534 theirs a/their-file && "
                        "chown -h 65534 their-link sticky/their-link")
                           .c_str()),
                0);
    }
  }

  // Walks |r.path| by |rule| from the current directory (shown by its path
  // for a directory walk, as the target's is, and as "" for a file walk,
  // as the stub search's is), and checks where it got.
  void check(const row &r, int rule) {
    SCOPED_TRACE(r.name);
    if (r.theirs && geteuid() != 0) return;
    path_walk w;
    if (rule == WALK_TO_DIRECTORY)
      ASSERT_EQ(start_here(&w), 0);
    else
      start_walk(&w, rule, open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), "");
    errno = 0;
    int result = walk_path(&w, r.path.c_str());
    int error = errno;
    if (r.error == 0) {
      EXPECT_EQ(result, 0) << strerror(error);
      EXPECT_EQ(w.shown, r.shown);
      // What the walk holds is what its path as walked names.
      struct stat held, named;
      EXPECT_EQ(fstat(w.fd, &held), 0);
      EXPECT_EQ(stat(r.shown.empty() ? "." : r.shown.c_str(), &named), 0);
      EXPECT_EQ(held.st_ino, named.st_ino);
    } else {
      EXPECT_EQ(result, -1);
      // A file walk tells why through its culprit alone.
      if (rule == WALK_TO_DIRECTORY) {
        EXPECT_EQ(error, r.error) << strerror(error);
      }
    }
    EXPECT_EQ(w.culprit, r.culprit);
    EXPECT_EQ(w.culprit_error, r.culprit_error);
    EXPECT_EQ(w.bad_link, r.bad_link);
    EXPECT_EQ(w.reason, nullptr);
    if (w.fd >= 0) close(w.fd);
  }

  std::string d;  // |dir| without links, as walks show it
};

// To the target: every directory left on the way is judged, and the first
// that another user controls is kept while the walk goes on.
TEST_F(PathWalk, ToADirectory) {
  std::string tail = d.substr(d.rfind('/') + 1);
  const row rows[] = {
      {"names", "a/b", 0, d + "/a/b", "", 0, "", false},
      {"// and a trailing /", "a//b/", 0, d + "/a/b", "", 0, "", false},
      {". changes nothing", "./a/./b/.", 0, d + "/a/b", "", 0, "", false},
      {"..", "a/b/../..", 0, d, "", 0, "", false},
      {".. above the start", "../" + tail + "/a", 0, d + "/a", "", 0, "",
       false},
      {"an absolute path", d + "/a", 0, d + "/a", "", 0, "", false},
      {"a link", "rel", 0, d + "/a/b", "", 0, "", false},
      {".. after a link goes up from where it led", "rel/..", 0, d + "/a",
       "", 0, "", false},
      {"an absolute link", "abs/b", 0, d + "/a/b", "", 0, "", false},
      {"/proc/self/cwd, a link like any other", "/proc/self/cwd/a", 0,
       d + "/a", "", 0, "", false},
      {"a link to itself", "loop", ELOOP, "", "", 0, "", false},
      {"two links to each other", "ping/a", ELOOP, "", "", 0, "", false},
      {"a file on the way", "a/f/b", ENOTDIR, "", "", 0, "", false},
      {"a file at the end", "file-link", ENOTDIR, "", "", 0, "", false},
      {"nothing there", "none/a", ENOENT, "", "", 0, "", false},
      {"a directory anyone may write", "open/g", 0, d + "/open/g",
       d + "/open", 0, "", false},
      {"a sticky directory on the way", "sticky/mine", 0, d + "/sticky/mine",
       "", 0, "", false},
      {"their directory", "theirs/x", 0, d + "/theirs/x", d + "/theirs", 0,
       "", true},
      {"back out of their directory", "theirs/../a", 0, d + "/a",
       d + "/theirs", 0, "", true},
      {"their link", "their-link/b", 0, d + "/a/b", d + "/their-link", 0,
       d + "/their-link", true},
      {"their link in a sticky directory", "sticky/their-link", 0, d + "/a",
       d + "/sticky/their-link", 0, d + "/sticky/their-link", true},
      {"the first of two kept", "open/../their-link", 0, d + "/a",
       d + "/open", 0, d + "/their-link", true},
  };
  for (const row &r : rows) check(r, WALK_TO_DIRECTORY);
}

// To a stub: only a directory that holds a link followed or the end is
// judged, with the link and the end; the first culprit ends the walk, and
// what is not there ends it with none.
TEST_F(PathWalk, ToAFile) {
  std::string tail = d.substr(d.rfind('/') + 1);
  const row rows[] = {
      {"names", "a/f", 0, "a/f", "", 0, "", false},
      {"// and .", "a//./f", 0, "a/f", "", 0, "", false},
      {"..", "a/b/../f", 0, "a/f", "", 0, "", false},
      {".. above the start stays in the path", "../" + tail + "/a/f", 0,
       "../" + tail + "/a/f", "", 0, "", false},
      {"an absolute path", d + "/a/f", 0, d + "/a/f", "", 0, "", false},
      {"a link", "file-link", 0, "a/f", "", 0, "", false},
      {".. after a link", "rel/../f", 0, "a/f", "", 0, "", false},
      {"an absolute link", "abs/f", 0, d + "/a/f", "", 0, "", false},
      {"/proc/self/cwd", "/proc/self/cwd/a/f", 0, d + "/a/f", "", 0, "",
       false},
      {"a directory at the end is opened", "a/b", 0, "a/b", "", 0, "", false},
      {"a link to itself", "loop", ELOOP, "", "loop", ELOOP, "", false},
      {"two links to each other", "ping", ELOOP, "", "ping", ELOOP, "",
       false},
      {"nothing there", "a/none", ENOENT, "", "", 0, "", false},
      {"a file on the way", "a/f/g", ENOTDIR, "", "", 0, "", false},
      {"in a directory anyone may write", "open/h", STOPS, "", "open", 0,
       "", false},
      {"below one, judged only where it holds the end", "open/g/.", 0,
       "open/g", "", 0, "", false},
      {"in their directory", "theirs/f", STOPS, "", "theirs", 0, "", true},
      {"their file", "a/their-file", STOPS, "", "a/their-file", 0, "",
       true},
      {"their link", "their-link/f", STOPS, "", "their-link", 0,
       "their-link", true},
      {"their link in a sticky directory", "sticky/their-link/f", STOPS, "",
       "sticky/their-link", 0, "sticky/their-link", true},
  };
  for (const row &r : rows) check(r, WALK_TO_FILE);
}

// The target's own last name may be another user's link: refused with a
// reason rather than blamed, which leaves |culprit| for the way there.
TEST_F(PathWalk, OwnNameThatIsTheirLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
  path_walk w;
  ASSERT_EQ(start_here(&w), 0);
  w.own_name = 1;
  ASSERT_EQ(walk_path(&w, "their-link"), 0);
  EXPECT_STREQ(w.reason, "a symbolic link owned by another user");
  EXPECT_STREQ(w.culprit, "");
  EXPECT_STREQ(w.bad_link, "");
  close(w.fd);
}

// A relative target is judged on the way from / to the current directory.
TEST_F(PathWalk, CurrentDirectory) {
  char culprit[PATH_MAX];
  int error = -1;
  ASSERT_EQ(chdir((d + "/a/b").c_str()), 0);
  judge_current_dir(culprit, &error);
  EXPECT_STREQ(culprit, "");
  EXPECT_EQ(error, 0);
  ASSERT_EQ(chdir((d + "/open/g").c_str()), 0);
  judge_current_dir(culprit, &error);
  EXPECT_EQ(culprit, d + "/open");
  EXPECT_EQ(error, 0);
}

}  // namespace
