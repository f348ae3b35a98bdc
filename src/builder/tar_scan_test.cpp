// SPDX-License-Identifier: MIT
#include "builder/tar_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Archives made by the host's GNU tar from a directory of files.
class TarScan : public TempDirTest {
 protected:
  // The default of 3 bytes counts: CountsEveryMemberWhenFollowingTheWhole adds it into the
  // expected total for install.sh. Making the parent path also makes "d" itself, so the first call
  // after a remove_all restores the directory that archive() changes into.
  void file(const std::string &name, size_t size = 3) {
    fs::create_directories(fs::path(dir + "/d/" + name).parent_path());
    std::ofstream(dir + "/d/" + name) << std::string(size, 'x');
  }
  // The archive that |command| writes to "a", run in the package directory.
  std::string archive(const std::string &command) {
    // The output lands beside "d", not in it, so "tar -cf - ." does not pack its own archive. In a
    // chain of commands joined by && the redirection binds to the last one, so tar has to come
    // last.
    std::string line = "cd '" + dir + "/d' && " + command + " > ../a";
    EXPECT_EQ(system(line.c_str()), 0) << command;
    std::ifstream in(dir + "/a", std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
  }
};

// What |ask| says of the archive, following it |whole| or not, which must
// not depend on how the bytes are cut into reads.
int verdict(const std::string &bytes, int (*ask)(const tar_scan *),
            int whole = 0) {
  // -1 stands for no answer yet; the queries passed in answer yes or no.
  int verdict = -1;
  // The first size passes all the bytes in one read and is not zero even for an empty archive. 1
  // cuts at every byte, 7 does not divide 512, so the cuts fall at shifting places in the headers,
  // and a full read of 513 bytes always crosses a block boundary.
  for (size_t chunk : {bytes.size() + 1, size_t{1}, size_t{7}, size_t{513}}) {
    tar_scan scan;
    tar_scan_start(&scan);
    scan.whole = whole;
    for (size_t at = 0; at < bytes.size(); at += chunk)
      tar_scan_feed(&scan, (const unsigned char *)bytes.data() + at,
                    std::min(chunk, bytes.size() - at));
    // Asked before tar_scan_end, which releases the heap strings and hashes that an answer may
    // rest on.
    int said = ask(&scan);
    tar_scan_end(&scan);
    // The first round has nothing to compare with. Each later one is held against the round before
    // it, so a failure names the read size at which the answer changed.
    if (verdict != -1) {
      EXPECT_EQ(said, verdict) << "read by " << chunk;
    }
    verdict = said;
  }
  return verdict;
}

// Leaves |whole| at 0, so the scan may stop as soon as it knows enough.
int lacks_script(const std::string &bytes) {
  return verdict(bytes, tar_scan_lacks_script);
}

// Too long for a header's name field, split where ustar can split it.
std::string long_name(char c) {
  // Three parts of 60 and two slashes make 182 bytes, too many for the 100 of the name field.
  // Split at the second slash, ustar gets a prefix of 121 bytes, within its 155, and a name of 60.
  // Callers may add a short ending and still fit.
  std::string part(60, c);
  return part + "/" + part + "/" + part;
}

// A row expects 1 when the archive has members but no script at its top. "./install.sh" counts as
// the top, "pkg/install.sh" does not, and neither does a directory of that name.
TEST_F(TarScan, FindsTheScriptOnlyAtTheTop) {
  struct row {
    const char *name;
    std::vector<std::string> files;
    const char *command;
    int lacks;
  } rows[] = {
      {"no script", {"a", "b/c"}, "tar -cf - .", 1},
      {"one level down", {"pkg/install.sh", "pkg/a"}, "tar -cf - .", 1},
      {"top, as install.sh", {"a", "install.sh"}, "tar -cf - a install.sh", 0},
      {"top, as ./install.sh", {"a", "install.sh"}, "tar -cf - .", 0},
      {"a directory named install.sh", {"install.sh/a"}, "tar -cf - .", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // An install.sh left by the row before would get into this row's "tar -cf - .". The file()
    // calls make "d" again, so each row needs at least one file for archive() to have a directory
    // to enter.
    fs::remove_all(dir + "/d");
    for (const std::string &f : r.files) file(f);
    EXPECT_EQ(lacks_script(archive(r.command)), r.lacks);
  }
}

// A link's target counts wherever it stands in the archive, and only as a
// regular member; long targets come in GNU 'K' members and pax linkpath.
TEST_F(TarScan, TellsAScriptNoShellCanRead) {
  // 182 + 8 = 190 bytes, past the 100 of a header's link field, so a link to it needs a 'K' member
  // or a pax linkpath.
  std::string deep = long_name('g') + "/real.sh";
  struct row {
    const char *name;
    const char *make;     // in the package directory, which holds real.sh,
                          // bin/setup.sh and the long-named deep file
    const char *members;  // as tar is given them
    // 1 when the script is there but no shell could read it. An archive without a script gives 0:
    // that is for tar_scan_lacks_script to tell.
    int odd;
  } rows[] = {
      {"a file", "echo x > install.sh", "install.sh real.sh", 0},
      {"a hard link", "ln real.sh install.sh", "real.sh install.sh", 0},
      {"a link to a file before it", "ln -s real.sh install.sh",
       "real.sh install.sh", 0},
      {"a link to a file after it", "ln -s bin/setup.sh install.sh",
       "install.sh bin", 0},
      {"a link through ./ and ..", "ln -s ./bin/../real.sh install.sh",
       "install.sh bin real.sh", 0},
      {"a link with a long target, gnu", "ln -s \"$DEEP\" install.sh",
       "--format=gnu install.sh g*", 0},
      {"a link with a long target, pax", "ln -s \"$DEEP\" install.sh",
       "--format=pax install.sh g*", 0},
      {"a link with a long target to nothing, pax",
       "ln -s \"$DEEP.not\" install.sh", "--format=pax install.sh g*", 1},
      {"a link to nothing", "ln -s missing.sh install.sh", "install.sh bin", 1},
      {"a link to a file left out", "ln -s real.sh install.sh", "install.sh",
       1},
      {"a link to a directory", "ln -s bin install.sh", "install.sh bin", 1},
      {"a link to a link", "ln -s real.sh other && ln -s other install.sh",
       "install.sh other real.sh", 1},
      {"a link outside, absolute", "ln -s /bin/sh install.sh",
       "install.sh real.sh", 1},
      {"a link outside, upward", "ln -s ../d/real.sh install.sh",
       "install.sh real.sh", 1},
      {"a FIFO", "mkfifo install.sh", "install.sh real.sh", 1},
      {"no script", "true", "real.sh", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(dir + "/d");
    file("real.sh");
    file("bin/setup.sh");
    file(deep);
    // DEEP is a variable of the same shell that runs |make| and tar, so "$DEEP.not" expands to the
    // long name with ".not" after it, which names nothing. "true" fills the chain where a row has
    // nothing to make, and g* matches the top directory of the long name.
    std::string make = std::string("DEEP='") + deep + "' && " + r.make +
                       " && tar -cf - " + r.members;
    // Follows the whole archive, since a link's target may stand after the link.
    EXPECT_EQ(verdict(archive(make), tar_scan_odd_script, 1), r.odd);
  }
}

// The script, where there is one, comes last, so finding it means that the scan kept in step
// through all the members before it. One block too many or too few would have it read file data as
// a header.
TEST_F(TarScan, FollowsMembersOfOddSizesAndLongNames) {
  std::string list;
  for (int i = 0; i < 60; i++) {
    std::string name = "m" + std::to_string(i);
    // Sizes run from 1 (m0) to 2694 (m59) and none is a multiple of 512, so each member ends in a
    // padded block. For example m1 has 37 + 511 = 548 bytes and takes two blocks.
    file(name, i * 37 + (i % 3 ? 511 : 1));
    list += " " + name;
  }
  file(long_name('g') + "x", 700);
  file(long_name('g') + "/install.sh");  // deep, not at the top
  file("install.sh");
  struct row {
    const char *format;
    const char *extra;  // the script last, or not at all
    int lacks;
  } rows[] = {
      {"gnu", " install.sh", 0},   {"gnu", "", 1},
      {"pax", " install.sh", 0},   {"pax", "", 1},
      {"ustar", " install.sh", 0}, {"ustar", "", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.format) + r.extra);
    // The 60 g's name the directory above both long-named files, so tar packs them by descending
    // into it. The install.sh deep inside must not change the answer.
    std::string tar =
        archive(std::string("tar --format=") + r.format + " -cf -" + list +
                " " + std::string(60, 'g') + r.extra);
    EXPECT_EQ(lacks_script(tar), r.lacks);
  }
}

// Asked to follow the whole archive, the scan counts every member and adds
// up their sizes past the point where it knows all it needs otherwise; a
// long name's own member is none, and links carry no data.
TEST_F(TarScan, CountsEveryMemberWhenFollowingTheWhole) {
  file("install.sh");
  fs::create_directories(dir + "/d/open");
  // Set apart from the creation because the umask would otherwise take bits away. Mode 0777 makes
  // this the open directory that the scan looks for.
  fs::permissions(dir + "/d/open", fs::perms::all);
  file("a", 1000);
  file("b", 0);
  file(long_name('g') + "x", 700);
  fs::create_symlink("a", dir + "/d/sym");
  fs::create_hard_link(dir + "/d/a", dir + "/d/hard");
  for (const char *format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    std::string tar =
        archive(std::string("tar --format=") + format +
                " -cf - install.sh open a b sym hard " + long_name('g') + "x");
    // Feeds the scan by hand instead of through verdict(), as the test reads two fields of the
    // struct and not one answer.
    for (size_t chunk : {tar.size(), size_t{1}, size_t{7}, size_t{513}}) {
      for (int whole : {0, 1}) {
        tar_scan scan;
        tar_scan_start(&scan);
        scan.whole = whole;
        for (size_t at = 0; at < tar.size(); at += chunk)
          tar_scan_feed(&scan, (const unsigned char *)tar.data() + at,
                        std::min(chunk, tar.size() - at));
        // Followed whole, the seven names given to tar count once each. Otherwise two are enough:
        // install.sh settles the script and "open" the open directory, and the rest goes by
        // uncounted.
        EXPECT_EQ(scan.members, whole ? 7 : 2) << "read by " << chunk;
        if (whole) {
          EXPECT_EQ(scan.unpacked, 3u + 1000 + 700);
        }
        tar_scan_end(&scan);
      }
    }
  }
}

// Expects 0, the same answer as for an archive that does hold the script: 1 is kept for a readable
// tar that surely lacks it. In the last row the magic stands in its place, but the z's in the
// checksum field are no number.
TEST_F(TarScan, GivesNoVerdictOnWhatIsNotAPlainTarWithMembers) {
  file("a");
  struct row {
    const char *name;
    std::string bytes;
  } rows[] = {
      {"no bytes", ""},
      {"no members", archive("tar -cf - -T /dev/null")},
      {"gzip", archive("tar -czf - .")},
      {"text", std::string(2048, 'z')},
      {"text with the magic",
       std::string(257, 'z') + "ustar" + std::string(1786, 'z')},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(lacks_script(r.bytes), 0);
  }
  // What ends early holds no script either.
  EXPECT_EQ(lacks_script(archive("tar -cf - a").substr(0, 700)), 1);
  // A damaged header after the first member leaves tar to complain.
  file("b", 600);
  // The header of "a" and its 3 bytes, padded, take a block each, so the header of "b" starts at
  // 1024. Changing one bit of the magic also makes the sum disagree with the stored one. With the
  // magic intact a wrong sum would be let pass, as a row of ReadsWhatOtherWritersWrite shows.
  std::string damaged = archive("tar -cf - a b");
  damaged[1024 + 257] ^= 1;  // its magic, so that its checksum counts
  EXPECT_EQ(lacks_script(damaged), 0);
}

// Headers made by hand, for what the host's tar does not write but other
// writers, or tar in rare cases, do.
std::string octal(uint64_t value, size_t width) {
  // |width| counts the closing NUL: octal(0644, 8) gives "0000644" and a NUL. The value must fit
  // in width - 1 digits, since a longer one would lose its last digits, and |width| may not exceed
  // this buffer.
  char field[32];
  snprintf(field, sizeof field, "%0*llo", (int)width - 1,
           (unsigned long long)value);
  return std::string(field, width - 1) + '\0';
}

void set_checksum(std::string &header, bool as_signed) {
  // The format sums the header with the checksum field itself taken as eight spaces. Any field
  // changed later needs a new sum, so this comes last in header() and again in with_mode().
  header.replace(148, 8, 8, ' ');
  long sum = 0;
  // The two sums differ by 256 for each byte from 0x80 up, so the two \xe9 bytes in "caf\xe9\xe9"
  // set them 512 apart. Headers of plain ASCII give the same sum both ways.
  for (char c : header) sum += as_signed ? (signed char)c : (unsigned char)c;
  // Six digits, a NUL and a space fill the eight bytes. Six are enough: 512 bytes of 255 add up to
  // 130560, octal 377000.
  header.replace(148, 8, octal(sum, 7) + ' ');
}

// |name| may have at most 100 bytes, or it would run into the mode field, and |size_field| must
// have exactly 12, or every later field would move. The size is written as given, even for types
// that carry no data.
std::string header(const std::string &name, const std::string &size_field,
                   char type = '0', bool signed_sum = false) {
  std::string h(TAR_BLOCK, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 8, octal(0644, 8));
  h.replace(108, 8, octal(0, 8));
  h.replace(116, 8, octal(0, 8));
  h.replace(124, 12, size_field);
  h.replace(136, 12, octal(0, 12));
  h[156] = type;
  // The length is given because the text holds a NUL, and the literal is split because "\000"
  // would be read as a single character.
  h.replace(257, 8,
            std::string("ustar\0"
                        "00",
                        8));
  set_checksum(h, signed_sum);
  return h;
}

// A member's data, padded to whole blocks.
std::string data(size_t size, char fill = 'x') {
  // Rounds up to whole blocks: 3 gives 512 bytes, 600 gives 1024, and 0 gives none.
  std::string d(size, fill);
  d.resize((size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK, '\0');
  return d;
}

std::string file_member(const std::string &name, size_t size = 3) {
  return header(name, octal(size, 12)) + data(size);
}

// A pax record, "LENGTH KEY=VALUE\n", its length counting itself.
std::string pax_record(const std::string &key, const std::string &value) {
  // The 3 stands for the space, the "=" and the newline. For size=600 the rest is 10 and two
  // digits make 12. When adding the digits makes the number itself longer, one more is due: a rest
  // of 98 gives 100, then 101.
  size_t rest = key.size() + value.size() + 3;
  size_t length = rest + std::to_string(rest).size();
  if (std::to_string(length).size() != std::to_string(rest).size()) length++;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

// Describes the member that follows, so callers put that member right after it. The size field
// counts |content| without its padding, and a GNU long name brings its own closing NUL.
std::string extension(char type, const std::string &content) {
  return header("././@LongLink", octal(content.size(), 12), type) + data(0) +
         content +
         std::string(data(content.size()).size() - content.size(), '\0');
}

// Two zero blocks, the end mark of a tar archive.
const std::string END(2 * TAR_BLOCK, '\0');

// Where a row expects 1, the scan must also step over the data correctly. If it took the wrong
// size, it would miss the next header and read file data in its place.
TEST(TarScanHeaders, ReadsWhatOtherWritersWrite) {
  std::string base256(12, '\0');
  // The high bit of the first byte says that the field is a binary number, highest byte first, and
  // not octal digits: 0x02 * 256 + 0x58 = 600.
  base256[0] = (char)0x80;
  base256[10] = 0x02;
  base256[11] = 0x58;  // 600
  // The long comment comes first and pushes the path out of the part that is kept. The next
  // member's name is then unknown, so the scan must not say that the script is missing.
  std::string long_pax = pax_record("comment", std::string(70000, 'c')) +
                         pax_record("path", "install.sh");
  struct row {
    const char *name;
    std::string bytes;
    int lacks;
  } rows[] = {
      {"an old writer's checksum of signed bytes",
       header("caf\xe9\xe9", octal(3, 12), '0', true) + data(3) +
           file_member("b") + END,
       1},
      {"a size in base 256",
       header("a", base256) + data(600) + file_member("b") + END, 1},
      {"a size in a pax header, not in the member's own",
       extension('x', pax_record("size", "600")) + header("a", octal(0, 12)) +
           data(600) + file_member("b") + END,
       1},
      {"a pax header longer than is kept, the path in its rest",
       extension('x', long_pax) + file_member("b") + END, 0},
      {"a GNU long name longer than is kept",
       extension('L', std::string(5000, 'a') + '\0') +
           file_member(std::string(99, 'a')) + END,
       0},
      {"a later header with a wrong checksum but the magic",
       file_member("a") +
           header("b", octal(3, 12)).replace(148, 8, octal(1, 8)) + data(3) +
           END,
       1},
      {"a directory whose header gives a size",
       header("d/", octal(512, 12), '5') + file_member("a") + END, 1},
      {"a hard link whose header gives a size",
       header("l", octal(512, 12), '1') + file_member("a") + END, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(lacks_script(r.bytes), r.lacks);
  }
}

// What the whole archive tells of a directory opened to others: the
// member's name, "" for none, or "?" when it cannot tell.
std::string opens(const std::string &bytes) {
  tar_scan scan;
  tar_scan_start(&scan);
  scan.whole = 1;
  tar_scan_feed(&scan, (const unsigned char *)bytes.data(), bytes.size());
  const char *open = tar_scan_open_directory(&scan);
  // A directory found outranks an unreadable member. The name is copied into |answer| here, as
  // tar_scan_end releases the scan's own string.
  std::string answer = open != NULL                  ? open
                       : tar_scan_open_unknown(&scan) ? "?"
                                                      : "";
  tar_scan_end(&scan);
  return answer;
}

std::string with_mode(std::string h, const std::string &mode_field) {
  // The field must have exactly 8 bytes to keep the rest in place. The mode is part of the sum, so
  // the checksum is made anew.
  h.replace(100, 8, mode_field);
  set_checksum(h, false);
  return h;
}

std::string directory(const std::string &name, uint64_t mode) {
  return with_mode(header(name, octal(0, 12), '5'), octal(mode, 8));
}

TEST(TarScanHeaders, TellsWhichDirectoryIsOpenedToOthers) {
  // Base 256 read as 0777 is a mode like any other; a negative one is none.
  std::string base256(8, '\0');
  // 0x01 * 256 + 0xff = 511, which is 0777 in octal.
  base256[0] = (char)0x80;
  base256[6] = 0x01;
  base256[7] = (char)0xff;
  std::string negative(8, (char)0xff);
  const std::string file = file_member("install.sh");
  struct row {
    const char *name;
    std::string bytes;
    // The member's name as the scan should report it. For a long name or a pax path that is the
    // full name from the extension, whose closing slash is the one sign of a directory: the header
    // has type '0' and a name without a slash.
    std::string opens;
  } rows[] = {
      {"a directory of 0755", directory("d/", 0755) + file + END, ""},
      {"a group-writable directory", directory("d/", 0775) + file + END, "d/"},
      // Inside the tree others could still make the names tar will use.
      {"a sticky directory", directory("d/", 01777) + file + END, "d/"},
      {"a sticky ./", directory("./", 01777) + file + END, "./"},
      {"a mode of 0777 in base 256",
       with_mode(directory("d/", 0), base256) + file + END, "d/"},
      {"a negative mode in base 256",
       with_mode(directory("d/", 0), negative) + file + END, "?"},
      {"a mode that is no number",
       with_mode(directory("d/", 0), std::string("zzzzzzz\0", 8)) + file + END,
       "?"},
      {"an open directory after an unreadable mode",
       with_mode(directory("d/", 0), negative) + directory("e/", 0777) + file +
           END,
       "e/"},
      {"an old file entry whose GNU long name ends in /",
       extension('L', long_name('a') + "/" + '\0') +
           with_mode(header(std::string(99, 'a'), octal(0, 12)),
                     octal(0777, 8)) +
           file + END,
       long_name('a') + "/"},
      {"an old file entry whose pax path ends in /",
       extension('x', pax_record("path", "p/q/")) +
           with_mode(header("q", octal(0, 12)), octal(0777, 8)) + file + END,
       "p/q/"},
      {"such an entry of 0755",
       extension('x', pax_record("path", "p/q/")) +
           with_mode(header("q", octal(0, 12)), octal(0755, 8)) + file + END,
       ""},
      // bsdtar restores them as root; the mode does not show them.
      {"a file with an ACL",
       extension('x', pax_record("SCHILY.acl.access",
                                 "user::rw-,user:nobody:rwx,group::r--,"
                                 "mask::rwx,other::r--")) +
           file_member("f") + file + END,
       "f"},
      {"a directory with a default ACL as an xattr",
       extension('x', pax_record("SCHILY.xattr.system.posix_acl_default",
                                 "xx")) +
           directory("d/", 0755) + file + END,
       "d/"},
      {"another xattr",
       extension('x', pax_record("SCHILY.xattr.user.note", "hi")) +
           directory("d/", 0755) + file + END,
       ""},
      {"a pax header longer than is kept",
       extension('x', pax_record("comment", std::string(70000, 'c'))) +
           directory("d/", 0755) + file + END,
       "?"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(opens(r.bytes), r.opens);
  }
}

}  // namespace
