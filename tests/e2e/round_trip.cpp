// SPDX-License-Identifier: MIT
// The round trip of an installer: the bytes behind its header are the ones
// it was built from, and what it unpacks is what they hold. Every build in
// these tests goes through here, so that no installer with a wrong archive
// and a matching digest can pass unnoticed.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "package/elf_extent.h"
#include "package/package_format.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

void spill(const std::string &name, const std::string &data) {
  std::ofstream(name, std::ios::binary) << data;
}

std::string sh_word(const std::string &word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs |command| with sh; its status, and its output in |*out|.
int capture(const std::string &command, std::string *out) {
  FILE *p = popen(command.c_str(), "r");
  if (p == NULL) return -1;
  char buffer[4096];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the ELF image of |file| ends: the stub's part of an installer.
int64_t image_end(const std::string &file) {
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  int64_t end = elf_image_end(fd, 0);
  close(fd);
  return end;
}

// ELF class, byte order and machine: which stub can run an installer.
std::string machine_of(const std::string &bytes) {
  if (bytes.size() < 20) return "";
  return bytes.substr(4, 2) + bytes.substr(18, 2);
}

// Each entry below |root| as "path type mode [-> target]", sorted; modes
// lose the bits in |drop|.
std::string listing(const std::string &root, int drop) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::ostringstream line;
    line << fs::relative(it->path(), root).string() << " " << std::oct
         << (st.st_mode & S_IFMT) << " " << (st.st_mode & 07777 & ~drop);
    if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(it->path());
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string &line : lines) all += line + "\n";
  return all;
}

}  // namespace

run_result E2E::run_build(const run_setup &setup) {
  run_result r = run_program(setup);
  if (r.status != 0) return r;
  const std::vector<std::string> &argv = setup.argv;
  size_t at = 1;
  while (at < argv.size() && argv[at] != "--create") at++;
  if (at + 2 >= argv.size()) {
    ADD_FAILURE() << "run_build needs \"--create OUT SOURCE\"";
    return r;
  }
  std::string cwd = setup.cwd.empty() ? dir : setup.cwd;
  auto in_cwd = [&](const std::string &name) {
    return name[0] == '/' ? name : cwd + "/" + name;
  };
  // A "--" ends the options, and SOURCE follows it.
  size_t source_at = at + 2;
  if (argv[source_at] == "--" && source_at + 1 < argv.size()) source_at++;
  std::string source = argv[source_at];
  if (source == "-") {
    source = path(".stdin-source");
    spill(source, setup.input);
  }
  check_round_trip(in_cwd(argv[at + 1]), in_cwd(source));
  if (argv[source_at] == "-") unlink(source.c_str());
  return r;
}

run_result E2E::run_builder(const std::vector<std::string> &args,
                      const std::string &input) {
  run_setup setup = setup_for("stub", args);
  setup.input = input;
  return run_build(setup);
}

void E2E::check_round_trip(const std::string &installer_name,
                           const std::string &source_name) {
  std::string installer =
      installer_name[0] == '/' ? installer_name : path(installer_name);
  std::string source = source_name[0] == '/' ? source_name : path(source_name);
  char scratch_template[] = "/tmp/norvane-round-trip-XXXXXX";
  ASSERT_NE(mkdtemp(scratch_template), nullptr);
  std::string scratch = scratch_template;
  struct cleanup {
    std::string dir;
    ~cleanup() {
      system(("chmod -R u+rwx " + sh_word(dir) + " 2>/dev/null").c_str());
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove_scratch{scratch};

  // The bytes behind the header.
  std::string bytes = slurp(installer);
  int64_t end = image_end(installer);
  ASSERT_GT(end, 0) << installer << " has no ELF image";
  ASSERT_GE(bytes.size(), (size_t)end + PACKAGE_HEADER_SIZE);
  std::string archive = bytes.substr(end + PACKAGE_HEADER_SIZE);
  uint64_t stored = 0;
  for (int i = 7; i >= 0; i--)
    stored = stored << 8 | (unsigned char)bytes[end + i];
  ASSERT_EQ(stored, archive.size()) << installer << ": header size";

  int archive_compression =
      compression_of((const unsigned char *)archive.data(), archive.size());
  bool from_directory = fs::is_directory(source);
  if (!from_directory) {
    // What the builder was given, or what its compressor was given.
    std::string given = slurp(source);
    int given_compression =
        compression_of((const unsigned char *)given.data(), given.size());
    std::string carried = archive;
    if (archive_compression != given_compression) {
      ASSERT_EQ(given_compression, COMPRESS_NONE);
      spill(scratch + "/archive", archive);
      ASSERT_EQ(capture(std::string(compression_name(archive_compression)) +
                            " -dc " + sh_word(scratch + "/archive"),
                        &carried),
                0);
    }
    ASSERT_TRUE(carried == given)
        << installer << " does not carry the bytes of " << source << " ("
        << carried.size() << " bytes against " << given.size() << ")";
  }

  // What it unpacks: an installer of another architecture has its archive
  // put behind the stub under test.
  std::string expected = scratch + "/expected";
  fs::create_directories(expected);
  if (from_directory) {
    expected = source;
  } else if (shell("tar -tf " + sh_word(source) + " >/dev/null 2>&1") != 0) {
    return;  // not an archive: no installer can unpack it
  } else {
    ASSERT_EQ(shell("tar -xf " + sh_word(source) + " -C " + sh_word(expected)),
              0);
  }
  std::string stub = slurp(norvane_binary());
  std::string runnable = installer;
  if (machine_of(bytes) != machine_of(stub)) {
    runnable = scratch + "/native.run";
    spill(runnable, stub + bytes.substr(end));
    chmod(runnable.c_str(), 0755);
  }
  run_setup unpack;
  unpack.program = runnable;
  // A licence, where there is one, is the installer's own test's.
  unpack.argv = {runnable, "--noexec", "--accept", "--target",
                 scratch + "/got"};
  unpack.env = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
  unpack.cwd = scratch;
  run_result r = run_program(unpack);
  ASSERT_EQ(r.status, 0) << installer << " --noexec:\n" << r.err;
  std::string differences;
  EXPECT_EQ(capture("diff -r --no-dereference " + sh_word(expected) + " " +
                        sh_word(scratch + "/got") + " 2>&1",
                    &differences),
            0)
      << installer << " unpacks otherwise than " << source << ":\n"
      << differences;
  // Directories are packed without write bits for group and others.
  int drop = from_directory ? 022 : 0;
  EXPECT_EQ(listing(scratch + "/got", drop), listing(expected, drop))
      << installer << " unpacks other types or modes than " << source;
}
