// SPDX-License-Identifier: MIT
// Installers built with the builder, its source and its output spread over
// two file systems, or where the kernel copies nothing for us: each must
// carry its archive exactly. Random trees go the whole way round too.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "harness.h"
#include "package/package_format.h"

namespace {

// Builds installers from many combinations of source, output place and compression, and leaves the
// comparison of bytes and unpacked trees to run_build. One test walks a fixed table over two file
// systems, with and without the kernel's copy, and also runs the native results. The other packs
// trees that RandomTree draws from a seed. Both need the second file system mounted at m before
// they use any path below it, and end early if that was skipped.
class RoundTrip : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
  }
  run_setup builder(const std::string &program,
                    const std::vector<std::string> &args, bool no_copy_range) {
    run_setup setup = setup_for(program, args);
    setup.no_copy_range = no_copy_range;
    return setup;
  }
  // A package larger than one copy block, in a directory, a tar file and a
  // compressed tar file.
  void make_sources(const std::string &where) {
    // The fixed seed gives the same noise in both places and on every run.
    std::mt19937 random(7);
    // Three full blocks and 123 bytes make a copy loop go round several times and end on a partial
    // block. Noise hardly compresses, so pkg.tar.gz stays as long.
    std::string noise(3 * COPY_BLOCK + 123, '\0');
    for (char &c : noise) c = (char)random();
    write_file(where + "/pkg/install.sh", "echo \"installed $*\"\n", 0755);
    write_file(where + "/pkg/bin/data", noise);
    // With -c gzip leaves pkg.tar in place for the rows that need it; -n keeps name and time out
    // of the compressed file.
    ASSERT_EQ(shell("cd " + where + " && tar -cf pkg.tar -C pkg . && "
                    "gzip -nc pkg.tar > pkg.tar.gz"),
              0);
  }
};

TEST_F(RoundTrip, AcrossFileSystemsAndWithoutTheKernelsCopy) {
  mount_other_file_system("m");
  // A skip raised inside a helper ends that helper alone, so the test has to return by itself.
  if (IsSkipped()) return;
  make_sources(".");
  make_sources("m");
  ASSERT_EQ(shell("cp stub m/stub && mkdir m/stubs"), 0);
  // Picks an architecture that differs from our own: ppc64le, or s390x where ppc64le is native.
  std::string other = own_arch() == "ppc64le" ? "s390x" : "ppc64le";
  std::string foreign = build_dir() + "/stubs/norvane-" + other;
  bool have_foreign = access(foreign.c_str(), R_OK) == 0;
  if (have_foreign)
    ASSERT_EQ(shell("cp '" + foreign + "' m/stubs/"), 0);
  else
    printf("the stubs of the other architectures are not built: no --arch "
           "rows\n");

  // Paths are relative to the test's directory, and m/ is the other file system. A row that sets
  // stub_dir is an --arch row: it needs the foreign stub, and its installer cannot be started here
  // directly.
  struct row {
    const char *name;
    std::string builder, source, output;
    std::vector<std::string> options = {};
    std::string stub_dir = "";  // NORVANE_STUB_DIR, for --arch
  } rows[] = {
      {"output elsewhere", "stub", "pkg.tar", "m/out.run"},
      {"builder elsewhere", "m/stub", "pkg.tar", "out.run"},
      {"source elsewhere", "stub", "m/pkg.tar", "out.run"},
      {"directory, output elsewhere", "stub", "pkg", "m/out.run"},
      {"directory elsewhere", "stub", "m/pkg", "out.run"},
      {"standard input, output elsewhere", "stub", "-", "m/out.run"},
      {"compressed tar file, output elsewhere", "stub", "pkg.tar.gz",
       "m/out.run"},
      {"--gzip, output elsewhere", "stub", "pkg.tar", "m/out.run", {"--gzip"}},
      {"--bzip2, output elsewhere", "stub", "pkg", "m/out.run", {"--bzip2"}},
      {"--xz, output elsewhere", "stub", "-", "m/out.run", {"--xz"}},
      {"--zstd, output elsewhere", "stub", "pkg", "m/out.run", {"--zstd"}},
      {"--arch, stub elsewhere", "stub", "pkg.tar", "out.run",
       {"--arch", other}, path("m/stubs")},
      {"--arch, output elsewhere", "stub", "pkg", "m/out.run",
       {"--arch", other}, stubs_dir()},
      // The section is written, filled in and signed in place.
      {"--label --sign, output elsewhere", "stub", "pkg", "m/out.run",
       {"--label", "Across", "--sign", path("key")}},
      {"--sign --xz, builder elsewhere", "m/stub", "m/pkg.tar", "out.run",
       {"--sign", path("key"), "--xz"}},
  };
  // The key has no passphrase, so signing never prompts. The file allowed pairs a signer's name
  // with the public key, the form --signers reads below.
  ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -f key && "
                  "printf 'v@example.com %s\\n' \"$(cat key.pub)\" > allowed"),
            0);
  // Every row both ways natively; under emulation each row one way, the
  // rows taking turns, so that every row and both copies still run there.
  const bool both_ways = !emulated();
  printf("%s\n", both_ways ? "every row with and without the kernel's copy"
                           : "each row one way: the stub runs under emulation");
  for (bool no_copy_range : {false, true}) {
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.name) +
                   (no_copy_range ? ", without the kernel's copy" : ""));
      // Row 0 runs in the first pass, with the kernel's copy, and row 1 in the second, without it;
      // even and odd rows go on in the same way.
      if (!both_ways && (&r - rows) % 2 != (int)no_copy_range) continue;
      if (!r.stub_dir.empty() && !have_foreign) continue;
      // Without this a build that wrote nothing could pass on the installer of the row before.
      shell("rm -f out.run m/out.run");
      std::vector<std::string> args = {"--create", r.output, r.source};
      args.insert(args.end(), r.options.begin(), r.options.end());
      run_setup setup = builder(r.builder, args, no_copy_range);
      if (!r.stub_dir.empty())
        setup.env.push_back("NORVANE_STUB_DIR=" + r.stub_dir);
      // The tar file is read here and handed over as input; run_build keeps a copy of that input
      // to compare the archive with.
      if (r.source == "-") setup.input = read_file("pkg.tar");
      run_result b = run_build(setup);
      ASSERT_EQ(b.status, 0) << b.err;
      EXPECT_EQ(b.out, "");
      EXPECT_EQ(b.err, "");
      if (!r.stub_dir.empty()) continue;  // unpacked by the round trip
      if (std::find(r.options.begin(), r.options.end(), "--sign") !=
          r.options.end()) {
        run_result v = run("stub", {"--verify", r.output, "--signers",
                                    "allowed"});
        EXPECT_EQ(v.status, 0) << v.err;
      }
      // What follows -- reaches install.sh, which echoes it. Other messages come first, so just
      // the end of the output is compared.
      run_result i = run(r.output, {"--", "now"});
      EXPECT_EQ(i.status, 0) << i.err;
      EXPECT_TRUE(ends_with(i.out, "installed now\n")) << i.out;
    }
  }
}

// Random trees: names long and short with blanks and non-ASCII bytes,
// sizes of 0, around the tar block and the copy block, links, modes.
class RandomTree {
 public:
  RandomTree(const std::string &base, unsigned seed)
      : base(base), random(seed) {}

  // The assertions in here end make alone, so the caller must check HasFatalFailure before it uses
  // the tree.
  void make(const std::string &root) {
    ASSERT_EQ(mkdir(at(root).c_str(), 0755), 0);
    // About half the trees have no install.sh. That does no harm, as these installers are unpacked
    // with --noexec and their scripts never run.
    if (pick(2) == 0)
      write(root + "/install.sh", "exit 0\n", 0755);
    // Starts with the root, so there is a parent to pick from the start, and grows with each new
    // directory, which lets trees nest.
    std::vector<std::string> dirs = {root};
    int entries = 5 + pick(30);
    for (int i = 0; i < entries; i++) {
      std::string parent = dirs[pick(dirs.size())];
      // The index in the name keeps entries apart: 3 and 4 can give a3 and a4 but never the same
      // name, so mkdir and symlink do not meet an existing entry.
      std::string name = parent + "/" + a_name(i);
      switch (pick(6)) {
        case 0:
          ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0) << name;
          // A separate chmod, because mkdir's mode is cut by the umask: 0775 under 022 would
          // become 0755. All three modes let the owner add entries later.
          chmod(at(name).c_str(), DIR_MODES[pick(3)]);
          dirs.push_back(name);
          break;
        case 1:
          // Links may lead nowhere; the round trip compares their targets without following them.
          ASSERT_EQ(symlink(pick(2) ? "../elsewhere" : a_name(i + 1).c_str(),
                            at(name).c_str()),
                    0);
          break;
        default:
          write(name, contents(), FILE_MODES[pick(4)]);
      }
    }
  }

  // n must not be 0. Every choice draws from the one generator, so an added or dropped draw
  // changes all that follows for a given seed.
  unsigned pick(size_t n) { return (unsigned)(random() % n); }

 private:
  static constexpr int DIR_MODES[3] = {0755, 0700, 0775};
  static constexpr int FILE_MODES[4] = {0644, 0755, 0600, 0444};

  std::string a_name(int i) {
    static const char *const PARTS[] = {"a", "data", "x y", "caf\xc3\xa9",
                                        "-dash", ".hidden", "z"};
    std::string name = PARTS[pick(7)] + std::to_string(i);
    // Past 100 bytes tar needs its long-name records.
    if (pick(5) == 0) name += std::string(90 + pick(120), 'n');
    return name;
  }
  std::string contents() {
    static const size_t SIZES[] = {0,
                                   1,
                                   511,
                                   512,
                                   513,
                                   10240,
                                   COPY_BLOCK - 1,
                                   COPY_BLOCK,
                                   COPY_BLOCK + 1,
                                   2 * COPY_BLOCK};
    // About a third of the files get 0 to 4999 bytes; the rest take a size from the table, on or
    // next to a block boundary.
    size_t size = pick(3) == 0 ? pick(5000) : SIZES[pick(10)];
    std::string bytes(size, 'r');
    // Half the files become noise and the others stay a run of one letter, so compressors meet
    // both extremes.
    if (pick(2) == 0)
      for (char &c : bytes) c = (char)random();
    return bytes;
  }
  std::string at(const std::string &name) const { return base + "/" + name; }
  void write(const std::string &name, const std::string &bytes, int mode) {
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // chmod can make the file read-only.
    std::ofstream(at(name), std::ios::binary) << bytes;
    chmod(at(name).c_str(), mode);
  }

  std::string base;
  std::mt19937 random;
};

TEST_F(RoundTrip, RandomTrees) {
  const char *given = getenv("NORVANE_SEED");
  // A seed from the environment repeats an earlier run; otherwise the clock picks one, and it is
  // printed so that a failure can be replayed.
  unsigned seed = given != NULL ? (unsigned)atol(given) : (unsigned)time(NULL);
  printf("random trees from NORVANE_SEED=%u\n", seed);
  mount_other_file_system("m");
  if (IsSkipped()) return;
  static const char *const COMPRESSIONS_GIVEN[] = {"", "--gzip", "--bzip2",
                                                   "--xz", "--zstd"};
  RandomTree tree(dir, seed);
  const int TREES = rounds(12);
  for (int i = 0; i < TREES; i++) {
    std::string root = "tree" + std::to_string(i);
    SCOPED_TRACE(root);
    tree.make(root);
    if (HasFatalFailure()) return;
    ASSERT_EQ(shell("tar -cf " + root + ".tar -C " + root + " ."), 0);
    int kind = tree.pick(3);  // a directory, a tar file or standard input
    std::string source = kind == 0 ? root : kind == 1 ? root + ".tar" : "-";
    std::string output = tree.pick(2) ? "m/" + root + ".run" : root + ".run";
    std::vector<std::string> args = {"--create", output, source};
    const char *compression = COMPRESSIONS_GIVEN[tree.pick(5)];
    if (*compression != '\0') args.push_back(compression);
    // Turns the kernel's copy off for about half of the trees.
    run_setup setup = builder("stub", args, tree.pick(2) == 0);
    if (kind == 2) setup.input = read_file(root + ".tar");
    // The status below is the builder's; a wrong archive or a differing tree is reported from
    // inside run_build.
    run_result r = run_build(setup);
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace
