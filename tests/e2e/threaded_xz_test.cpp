// SPDX-License-Identifier: MIT
// An xz package is decompressed by the host's xz on every core, before
// tar, where that xz is 5.4 or later; an older xz, or none, leaves it to
// tar -J. Either way the run keeps its promises.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

const std::string VERIFIED = "Verifying archive integrity... Succeed.\n";

class ThreadedXz : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
    // A real program, more than a pipe holds once decompressed, and
    // noise that keeps the digest busy after xz's first block; in blocks,
    // as the builder's --xz writes them.
    ASSERT_EQ(shell("mkdir pkg && cp /bin/tar pkg/program && "
                    "head -c 1000000 /dev/zero > pkg/zeros && "
                    "head -c 16000000 /dev/urandom > pkg/zz-noise && "
                    "echo 'touch ../script-ran' > pkg/install.sh && "
                    "tar --sort=name -cf pkg.tar -C pkg . && "
                    "xz -0 -T2 --block-size=1MiB -c pkg.tar > pkg.tar.xz"),
              0);
    build_installer("pkg.run", "pkg.tar.xz");
  }
  // fake/tar, which notes its arguments (|tar_body| runs first), and
  // unless |xz_version| is null, fake/xz, which notes its own, answers
  // --version with |xz_version| ("": the host's xz's answer) and notes its
  // pid.
  // Both then run the host's program; fake alone is on PATH without xz.
  run_setup with_tools(const char *xz_version,
                       const std::vector<std::string> &args,
                       const std::string &tar_body = "") {
    write_fake_tar("fake", tar_body + "echo \"$*\" >> '" + path("tar-args") +
                               "'\nexec /bin/tar \"$@\"\n");
    std::string bin = ":/usr/bin:/bin";
    if (xz_version == nullptr) {
      bin = "";
    } else {
      std::string answer = *xz_version == '\0'
                               ? ""
                               : "[ \"$1\" = --version ] && { echo '" +
                                     std::string(xz_version) + "'; exit 0; }\n";
      write_file("fake/xz",
                 "#!/bin/sh\necho \"$*\" >> '" + path("xz-args") + "'\n" +
                     answer + "echo $$ > '" + path("xz-pid.new") +
                     "' && /bin/mv '" + path("xz-pid.new") + "' '" +
                     path("xz-pid") + "'\nexec /usr/bin/xz \"$@\"\n",
                 0755);
    }
    run_setup setup = setup_for("pkg.run", args);
    setup.env = {"PATH=" + path("fake") + bin};
    return setup;
  }
  void reset() {
    shell("rm -rf fake tar-args xz-args xz-pid tar-pid pkg.run.dir script-ran");
  }
};

TEST_F(ThreadedXz, XzBeforeTarWhereItCanUseEveryCore) {
  std::string own = getuid() == 0 ? "o" : "";
  struct row {
    const char *name;
    const char *xz_version;  // null: no xz at all
    std::string tar_args;    // tar's, extracting then listing
    std::string xz_args;     // those the run gives xz
    int status;
  } rows[] = {
      {"xz 5.4 or later", "", "--no-overwrite-dir -x" + own + "f -\n-tvf -\n",
       "--version\n-dc -T0\n--version\n-dc -T0\n", 0},
      {"xz 5.2", "xz (XZ Utils) 5.2.5",
       "--no-overwrite-dir -xJ" + own + "f -\n-tvJf -\n", "", 0},
      {"no xz", nullptr, "--no-overwrite-dir -xJ" + own + "f -\n-tvJf -\n", "",
       255},
  };
  std::string listing;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    run_setup setup = with_tools(r.xz_version, {});
    run_result installed = run_program(setup);
    setup.argv = {"./pkg.run", "--list"};
    run_result listed = run_program(setup);
    EXPECT_EQ(read_file("tar-args"), r.tar_args);
    // tar -J runs xz too, but never on threads.
    std::string xz_args = exists("xz-args") ? read_file("xz-args") : "";
    if (r.xz_args.empty())
      EXPECT_EQ(xz_args.find("-T"), std::string::npos) << xz_args;
    else
      EXPECT_EQ(xz_args, r.xz_args);
    EXPECT_EQ(installed.status, r.status) << installed.err;
    EXPECT_EQ(listed.status, r.status) << listed.err;
    if (r.status != 0) {
      EXPECT_TRUE(ends_with(installed.err,
                            "Close tar pipe error: tar exited with status 2\n"))
          << installed.err;
      EXPECT_FALSE(exists("script-ran"));
      continue;
    }
    EXPECT_EQ(installed.out, VERIFIED + "Uncompressing in pkg.run.dir...\n");
    EXPECT_EQ(installed.err, "");
    EXPECT_TRUE(exists("script-ran"));
    EXPECT_FALSE(exists("pkg.run.dir"));
    // The listing reads the same on either path.
    EXPECT_EQ(listed.err, "");
    if (listing.empty()) listing = listed.out;
    EXPECT_EQ(listed.out, listing);
    EXPECT_NE(listing.find("./program"), std::string::npos) << listing;
  }
}

TEST_F(ThreadedXz, DamagedPackageLeavesNothingAndSaysNothingMore) {
  struct stat installer, archive;
  ASSERT_EQ(stat(path("pkg.run").c_str(), &installer), 0);
  ASSERT_EQ(stat(path("pkg.tar.xz").c_str(), &archive), 0);
  // Inside xz's first block, which xz finds corrupt.
  ASSERT_EQ(shell("printf '\\377\\377\\377\\377' | dd of=pkg.run bs=1 seek=" +
                  std::to_string(installer.st_size - archive.st_size + 2000) +
                  " conv=notrunc status=none"),
            0);
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--keep"}, {"--noexec"}}) {
    SCOPED_TRACE(args.empty() ? "plain" : args[0]);
    reset();
    run_result r = run_program(with_tools("", args));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Verifying archive integrity... Failed.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists("pkg.run.dir"));
    EXPECT_FALSE(exists("script-ran"));
    // The verdict may stop xz before it notes how it was started.
    std::string xz_args = read_file("xz-args");
    EXPECT_TRUE(xz_args == "--version\n" || xz_args == "--version\n-dc -T0\n")
        << xz_args;
  }
}

TEST_F(ThreadedXz, InterruptStopsXzAndTar) {
  // This tar says who it is, then waits: xz fills the pipe and waits too.
  std::string stall = "echo $$ > '" + path("tar-pid.new") + "' && /bin/mv '" +
                      path("tar-pid.new") + "' '" + path("tar-pid") +
                      "'\nwhile [ ! -e '" + path("go") +
                      "' ]; do sleep 0.05; done\n";
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    reset();
    running_program p = start_program(with_tools("", {}, stall));
    ASSERT_TRUE(eventually("tar, xz and the digest's verdict", [&] {
      return exists("tar-pid") && exists("xz-pid") &&
             output_so_far(p) == VERIFIED + "Uncompressing in pkg.run.dir...\n";
    }));
    pid_t tar = (pid_t)atol(read_file("tar-pid").c_str());
    pid_t xz = (pid_t)atol(read_file("xz-pid").c_str());
    // SIGTERM as another process sends it, SIGINT as a terminal does.
    kill(signal == SIGINT ? -p.pid : p.pid, signal);
    run_result r = finish_program(p);
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(r.err, "Interrupted: removed pkg.run.dir\n");
    EXPECT_FALSE(exists("pkg.run.dir"));
    EXPECT_FALSE(exists("script-ran"));
    EXPECT_FALSE(alive(tar));
    EXPECT_FALSE(alive(xz));
    EXPECT_EQ(read_file("xz-args"), "--version\n-dc -T0\n");
  }
}

}  // namespace
