// SPDX-License-Identifier: MIT
// tests/check-stub-libc, which every stub's build runs on its link map:
// the map of this build's stub passes; copies of it with what a stray
// call or a lost part of ours would bring fail, each naming it.
#include "fixture.h"
#include "harness.h"

namespace {

struct map_case {
  const char *name;
  const char *edit;    // sed's script, on a copy of the map; "+NAME":
                       // musl's NAME.lo pulled in
  const char *caught;  // the end of the message
};

TEST_F(E2E, StubLibcCheckKeepsOneAllocatorAndOurPrintf) {
  std::string check = source_dir() + "/tests/check-stub-libc";
  std::string map = build_dir() + "/norvane.map";
  if (getenv("NORVANE_GLIBC_OPTIONS") != NULL)
    GTEST_SKIP() << "the sanitized build's program is linked with glibc, "
                    "and has no musl link map";
  ASSERT_EQ(shell("test -f " + map), 0) << map << " not built";
  ASSERT_EQ(shell(check + " " + map + " > out 2> err"), 0) << read_file("err");
  EXPECT_NE(read_file("out").find(": musl's mallocng (malloc "),
            std::string::npos)
      << read_file("out");

  const char *member = "2a /usr/lib/x86_64-linux-musl/libc.a(";
  const char *asked = ".lo)\\n                              "
                      "CMakeFiles/norvane.dir/src/launcher/main.cpp.o (x)";
  const map_case cases[] = {
      {"posix_memalign", "+posix_memalign",
       "holds posix_memalign.lo of musl's malloc family, which the stub "
       "never asked for"},
      {"vfprintf", "+vfprintf",
       "holds musl's vfprintf, with its floating point"},
      {"vsnprintf", "+vsnprintf",
       "holds musl's vsnprintf, with its floating point"},
      {"soft-float",
       "2a /usr/lib/gcc-cross/aarch64-linux-gnu/12/libgcc.a(multf3.o)\\n"
       "                              x.o (__multf3)",
       "holds libgcc's soft-float multf3.o, which only floating point brings"},
      {"second allocator",
       "/^ \\.text\\.vfprintf$/i \\ .text.malloc   0x0000000000401000        "
       "0x5 CMakeFiles/norvane.dir/src/process/heap.cpp.o\\n"
       "                0x0000000000401000                malloc",
       "holds a second allocator: CMakeFiles/norvane.dir/src/process/"
       "heap.cpp.o defines malloc"},
      {"no mallocng", "/^\\/.*libc\\.a(malloc\\.lo)$/d",
       "holds no mallocng: its allocator is not musl's hardened one"},
  };
  for (const map_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string edit = c.edit;
    if (edit[0] == '+') edit = member + edit.substr(1) + asked;
    ASSERT_EQ(shell("sed '" + edit + "' " + map + " > copy.map"), 0);
    EXPECT_EQ(shell(check + " copy.map > out 2> err"), 1);
    EXPECT_EQ(read_file("err"), "check-stub-libc: copy.map: " +
                                    std::string(c.caught) + "\n");
  }
}

}  // namespace
