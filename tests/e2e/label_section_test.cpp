// SPDX-License-Identifier: MIT
// Installers with a label: the .norvane section the builder adds to the
// stub's image, what the installer shows of it, and the free space it
// checks before it makes anything.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "harness.h"
#include "package/elf_extent.h"
#include "package/meta_section.h"
#include "package/package_format.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

class Labelled : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  // The image's end and section header table of installer |name|.
  int64_t tables_of(const std::string &name, elf_tables *t) {
    int fd = open(path(name).c_str(), O_RDONLY);
    t->table = NULL;
    int64_t end = fd >= 0 ? elf_read_tables(fd, t) : -1;
    if (fd >= 0) close(fd);
    free(t->table);
    t->table = NULL;
    return end;
  }
  // What installer |name| says of itself, or a cleared record.
  package_meta meta_of(const std::string &name) {
    package_meta meta;
    int fd = open(path(name).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) {
      read_package_meta(fd, &meta);
      close(fd);
    }
    return meta;
  }
  // The bytes from |from| to the end of file |name|.
  std::string tail_of(const std::string &name, int64_t from) {
    return read_file(name).substr(from);
  }
};

std::string info(const std::string &label, const std::string &archive_kb,
                 const std::string &compression, const std::string &files_kb,
                 const std::string &files) {
  return "Label: " + label + "\nTAR size: " + archive_kb +
         " KB \nTarget directory: pkg.run.dir \n"
         "Script to run after the extraction: ./install.sh\n"
         "directory pkg.run.dir is temporary: removed after install.sh ends\n"
         "Compression: " +
         compression + "\nUnpacked size: " + files_kb + " KB\nFiles: " + files +
         "\n";
}

// With a label or without, every installer is the same stub bytes but for
// the ELF header's e_shoff and e_shnum, the section and its tables, then
// the very same header and archive; without a label the section has no
// label line.
TEST_F(Labelled, EveryInstallerCarriesTheSection) {
  std::string tar = make_package("pkg", "exit 0\n", {{"a.txt", "aaa\n"}});
  build_installer("plain.run", tar);
  build_installer("label.run", tar, {"--label", "Acme"});
  std::string stub = read_file("stub"), plain = read_file("plain.run");
  std::string archive = read_file(tar);
  elf_tables t;
  int64_t plain_end = tables_of("plain.run", &t);
  ASSERT_GT(plain_end, (int64_t)stub.size());
  EXPECT_EQ(tail_of("plain.run", plain_end).substr(24), archive);
  EXPECT_STREQ(meta_of("plain.run").label, "");
  EXPECT_EQ(meta_of("plain.run").members, 3);
  EXPECT_EQ(plain.find("label="), std::string::npos);

  int64_t end = tables_of("label.run", &t);
  ASSERT_GT(end, (int64_t)stub.size());
  EXPECT_EQ(tail_of("label.run", end), tail_of("plain.run", plain_end));
  std::string labelled = read_file("label.run");
  const elf_layout *l = t.layout;
  for (size_t i = 0; i < stub.size(); i++) {
    bool shoff = i >= l->shoff_at && i < (size_t)l->shoff_at + l->field_width;
    bool shnum = i >= l->shnum_at && i < (size_t)l->shnum_at + 2;
    if (!shoff && !shnum && labelled[i] != stub[i]) {
      ADD_FAILURE() << "byte " << i << " of the stub changed";
      break;
    }
  }
  EXPECT_GT(t.shoff, stub.size());
  EXPECT_EQ(
      elf_get((const unsigned char *)stub.data() + l->shnum_at, 2, t.big) + 1,
      t.shnum);
  package_meta meta = meta_of("label.run");
  EXPECT_STREQ(meta.label, "Acme");
  EXPECT_EQ(meta.compression, COMPRESS_NONE);
  EXPECT_EQ(meta.unpacked_size, 7 + 4);  // install.sh and a.txt
  EXPECT_EQ(meta.members, 3);            // and ./
  EXPECT_STREQ(meta.signer, "");
  EXPECT_EQ(meta.signature_size, (size_t)META_SIGNATURE_SIZE);
}

// On every architecture, in the suite each stub runs.
TEST_F(Labelled, ShowsItsLabelFirstAndInInfo) {
  write_file("pkg/install.sh", "echo \"installed $*\"\n", 0755);
  write_file("pkg/data/file.txt", std::string(3000, 'x'));
  build_installer("pkg.run", "pkg", {"--label", "Acme Tools 2.0", "--gzip"});
  const std::string label = "Acme Tools 2.0\n";
  run_result r = run("pkg.run", {"--", "now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, label + VERIFIED +
                       "Uncompressing in pkg.run.dir...\ninstalled now\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("pkg.run.dir"));
  r = run("pkg.run", {"--check"});
  EXPECT_EQ(r.out, label + VERIFIED);
  r = run("pkg.run", {"--quiet"});
  EXPECT_EQ(r.out, "installed \n");

  elf_tables t;
  int64_t end = tables_of("pkg.run", &t);
  int64_t archive = read_file("pkg.run").size() - end - PACKAGE_HEADER_SIZE;
  r = run("pkg.run", {"--info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, info("Acme Tools 2.0", std::to_string(size_in_kb(archive)),
                        "gzip", "3", "4"));  // ./, data/, its file, install.sh
}

TEST_F(Labelled, RefusesLabelsNoTerminalShowsAsALine) {
  make_package("pkg", "exit 0\n");
  const std::string refusal =
      "--label must be 1 to 200 bytes of printable UTF-8\n";
  // C1 controls (CSI here) as UTF-8 and as a lone byte, UTF-8 cut short,
  // overlong or past U+10FFFF, the format controls that reorder or hide
  // what follows (each range's ends) and noncharacters.
  for (const std::string &label :
       {std::string(), std::string(201, 'a'), std::string("two\nlines"),
        std::string("tab\there"), std::string("del\x7f"),
        std::string("\x1b[31mred"), std::string("\xc2\x9b" "31mred"),
        std::string("\x9b" "31mred"), std::string("cut \xe2\x82"),
        std::string("overlong \xc0\xaf"), std::string("\xf4\x90\x80\x80"),
        std::string("rlo \xe2\x80\xae" "txt.exe"),     // U+202E
        std::string("lre \xe2\x80\xaa"),               // U+202A
        std::string("lri \xe2\x81\xa6"),               // U+2066
        std::string("pdi \xe2\x81\xa9"),               // U+2069
        std::string("zwsp \xe2\x80\x8b"),              // U+200B
        std::string("rlm \xe2\x80\x8f"),               // U+200F
        std::string("line \xe2\x80\xa8" "separator"),  // U+2028
        std::string("para \xe2\x80\xa9" "separator"),  // U+2029
        std::string("\xef\xbb\xbf" "bom"),             // U+FEFF
        std::string("alm \xd8\x9c"),                   // U+061C
        std::string("\xef\xb7\x90"),                   // U+FDD0
        std::string("\xef\xb7\xaf"),                   // U+FDEF
        std::string("\xef\xbf\xbe"),                   // U+FFFE
        std::string("\xef\xbf\xbf"),                   // U+FFFF
        std::string("\xf0\x9f\xbf\xbe"),               // U+1FFFE
        std::string("\xf4\x8f\xbf\xbf")}) {            // U+10FFFF
    SCOPED_TRACE(label);
    run_result r =
        run_builder({"--create", "out.run", "pkg.tar", "--label", label});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
    EXPECT_FALSE(exists("out.run"));
  }
  // 200 bytes, and any character a terminal shows (the bytes of the
  // euro sign include 0x82, which is no control within UTF-8).
  std::string longest = std::string(195, 'a') + "\xc3\xa9\xe2\x82\xac";
  run_result r =
      run_builder({"--label", longest, "--create", "out.run", "pkg.tar"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_STREQ(meta_of("out.run").label, longest.c_str());
  // Their neighbours are shown as they are: U+202F, U+2030 and U+FFFD.
  std::string near = "\xe2\x80\xaf\xe2\x80\xb0\xef\xbf\xbd";
  r = run_builder({"--label", near, "--create", "near.run", "pkg.tar"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_STREQ(meta_of("near.run").label, near.c_str());
}

// Any builder writes the section into any architecture's stub, in its
// class and byte order, and every stub reads it.
TEST_F(Labelled, EveryArchitectureFromOneBuilder) {
  if (access((stubs_dir() + "/norvane-s390x").c_str(), F_OK) != 0)
    GTEST_SKIP() << "the stubs of the other architectures are not built";
  std::string tar = make_package("pkg", "exit 0\n");
  build_installer("own.run", tar, {"--label", "Acme"});
  elf_tables t;
  std::string behind = tail_of("own.run", tables_of("own.run", &t));
  for (const architecture &a : architectures()) {
    SCOPED_TRACE(a.name);
    std::string out = a.name + ".run";
    run_setup setup = setup_for(
        "stub", {"--arch", a.name, "--label", "Acme", "--create", out, tar});
    setup.env.push_back("NORVANE_STUB_DIR=" + stubs_dir());
    run_result r = run_build(setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tail_of(out, tables_of(out, &t)), behind);
    EXPECT_STREQ(meta_of(out).label, "Acme");
    if (access(("/proc/sys/fs/binfmt_misc/qemu-" + a.qemu).c_str(), F_OK) !=
            0 &&
        a.name != own_arch())
      continue;
    std::string foreign = stubs_dir() + "/norvane-" + a.name;
    ASSERT_EQ(
        shell("'" + foreign + "' --create native.run " + tar + " --label Acme"),
        0);
    EXPECT_EQ(shell("cmp -s native.run " + out), 0);
    r = run("native.run", {"--check"});
    EXPECT_EQ(r.out, "Acme\n" + VERIFIED);
  }
}

// A package that cannot fit is refused before anything is made: by the
// section's unpacked size, which every installer carries.
TEST_F(Labelled, FreeSpaceIsCheckedBeforeAnythingIsMade) {
  mount_other_file_system("small", "2m");
  if (IsSkipped()) return;
  write_file("big/install.sh", "exit 0\n", 0755);
  write_file("big/zeros", std::string(3000000, '\0'));
  build_installer("plain.run", "big");
  build_installer("packed.run", "big", {"--xz", "--label", "Big"});
  write_file("fits/install.sh", "echo fitted > \"$NORVANE_START_DIR/done\"\n",
             0755);
  write_file("fits/data", std::string(100000, 'd'));
  build_installer("fits.run", "fits", {"--xz", "--label", "Fits"});
  struct statvfs fs;
  ASSERT_EQ(statvfs(path("small").c_str(), &fs), 0);
  std::string free_kb = std::to_string(fs.f_bavail * fs.f_frsize / 1024);

  struct row {
    const char *installer;
    std::string out;
    uint64_t needed;
  } rows[] = {{"plain.run", "", (uint64_t)meta_of("plain.run").unpacked_size},
              {"packed.run", "Big\n", 3000000 + 7}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.installer);
    run_result res = run(r.installer, {"--target", "small/t"});
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(res.err, "Not enough space in small/t: the package needs " +
                           std::to_string(size_in_kb(r.needed)) + " KB, " +
                           free_kb + " KB are free\n");
    EXPECT_EQ(shell("test -z \"$(ls -A small)\""), 0) << "something was made";
  }
  run_result res = run("fits.run", {"--target", "small/t"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(read_file("done"), "fitted\n");
  EXPECT_FALSE(exists("small/t"));
}

// The section is not covered by the digest: damaged, it is no section, and
// the run goes on as for an installer without one.
TEST_F(Labelled, DamagedSectionIsIgnored) {
  std::string tar = make_package("pkg", "echo ran\n");
  build_installer("good.run", tar, {"--label", "Acme"});
  elf_tables t;
  tables_of("good.run", &t);
  package_meta meta = meta_of("good.run");
  ASSERT_STREQ(meta.label, "Acme");
  // The type in the section's entry, the last, and "signature=".
  int64_t entry = t.shoff + (t.shnum - 1) * t.layout->entry_size;
  for (int64_t at : {entry + 4, meta.signature_offset - 10}) {
    SCOPED_TRACE(at);
    std::string bytes = read_file("good.run");
    bytes[at] ^= 0x01;
    write_file("pkg.run", bytes, 0755);
    EXPECT_STREQ(meta_of("pkg.run").label, "");
    run_result r = run("pkg.run");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, VERIFIED + "Uncompressing in pkg.run.dir...\nran\n");
    r = run("pkg.run", {"--info"});
    EXPECT_EQ(r.out.find("Label"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Files"), std::string::npos) << r.out;
  }
}

}  // namespace
