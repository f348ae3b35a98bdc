// SPDX-License-Identifier: MIT
#include "signing/ssh_keygen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace {

// Checks the signing calls against the real ssh-keygen in a temporary directory. Each test starts
// from a fresh key without a passphrase, and shell commands go through a helper that returns
// standard output but drops the exit status, so a failed command shows only as missing or odd
// text. The last test narrows PATH to that directory to put a script, or nothing, in the tool's
// place; teardown puts PATH back for later tests.
std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

class SshKeygen : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    key = dir + "/key";
    run("ssh-keygen -q -t ed25519 -N '' -C vendor -f " + key);
    // Kept as a copy, since a later setenv may invalidate what getenv returned.
    saved_path = getenv("PATH");
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    TempDirTest::TearDown();
  }
  // Puts a script named ssh-keygen alone on PATH.
  void fake_keygen(const std::string &body) {
    std::ofstream(dir + "/ssh-keygen") << "#!/bin/sh\n" << body << "\n";
    chmod((dir + "/ssh-keygen").c_str(), 0755);
    // The script runs with no other directory on PATH, so its body can use only shell builtins
    // such as echo and exit.
    setenv("PATH", dir.c_str(), 1);
  }
  std::string key, saved_path;
};

std::string fingerprint_of(const std::string &file) {
  std::string listed = run("ssh-keygen -l -f " + file);
  // The listing reads "256 SHA256:... comment (ED25519)": four characters skip a three-digit key
  // size and its blank, and the fingerprint runs to the next blank. Output shorter than that makes
  // substr throw.
  return listed.substr(4, listed.find(' ', 4) - 4);
}

TEST_F(SshKeygen, FingerprintsAndSigns) {
  signing_key signing;
  ASSERT_EQ(read_signing_key(key.c_str(), &signing), 0);
  EXPECT_EQ(signing.file, key);
  EXPECT_EQ(signing.fingerprint, fingerprint_of(key + ".pub"));
  EXPECT_STREQ(signing.certificate, "");
  free(signing.file);

  char *signature = NULL;
  ASSERT_EQ(sign_text(key.c_str(), "signed text\n", &signature), 0);
  // Each unnamed stream closes at the end of its statement, so both files are complete before
  // ssh-keygen reads them.
  std::ofstream(dir + "/sig") << signature;
  std::ofstream(dir + "/allowed") << "v@example.com " << run("cat " + key + ".pub");
  free(signature);
  std::string verified =
      run("printf 'signed text\\n' | ssh-keygen -Y verify -f " + dir +
          "/allowed -I v@example.com -n norvane-installer -s " + dir +
          "/sig 2>&1");
  EXPECT_EQ(verified.rfind("Good \"norvane-installer\" signature", 0), 0u)
      << verified;
}

// A certificate beside the key signs in its place, however the key is
// named; its ID is shown as a terminal may show it, and cut to fit.
TEST_F(SshKeygen, TakesTheCertificateBesideTheKey) {
  // The shell's printf makes the \t a real tab in the certificate's ID, which must come back as
  // the question mark in "acme?2026".
  run("cd " + dir +
      " && ssh-keygen -q -t ed25519 -N '' -f ca && "
      "ssh-keygen -q -s ca -I \"$(printf 'acme\\t2026')\" -n r@x key.pub");
  std::string cert = key + "-cert.pub";
  std::string from_ca = ", from CA " + fingerprint_of(dir + "/ca.pub");
  for (const std::string &given : {key, key + ".pub", cert}) {
    SCOPED_TRACE(given);
    signing_key signing;
    ASSERT_EQ(read_signing_key(given.c_str(), &signing), 0);
    EXPECT_EQ(signing.file, cert);
    EXPECT_EQ(signing.fingerprint, fingerprint_of(key + ".pub"));
    EXPECT_EQ(signing.certificate, "acme?2026" + from_ca);
    free(signing.file);
  }
  // Signing again replaces key-cert.pub, now with an ID of 300 letters.
  run("cd " + dir + " && ssh-keygen -q -s ca -I " + std::string(300, 'i') +
      " -n r@x key.pub");
  signing_key signing;
  ASSERT_EQ(read_signing_key(key.c_str(), &signing), 0);
  // Only the ID is cut: the CA's part stays whole and the two together fill META_CERTIFICATE_MAX
  // exactly.
  EXPECT_EQ(signing.certificate,
            std::string(META_CERTIFICATE_MAX - from_ca.size(), 'i') + from_ca);
  free(signing.file);
}

TEST_F(SshKeygen, SaysWhyItCannotSign) {
  signing_key signing;
  char *signature = NULL;
  std::string missing = dir + "/no-such-key";
  struct {
    const char *fake;  // null: the real ssh-keygen
    const char *expected;
  } cases[] = {
      {NULL, "Cannot sign with KEY: "},
      {"echo 'usage: ssh-keygen [-q]' >&2; exit 1",
       "ssh-keygen here is too old: it does not know -Y sign\n"},
      {"", "Cannot run ssh-keygen: No such file or directory\n"},
  };
  // The case that needs the real tool comes first, because fake_keygen changes PATH until
  // teardown.
  for (const auto &c : cases) {
    if (c.fake != NULL) fake_keygen(c.fake);
    // An empty script stands for none at all.
    if (c.fake != NULL && c.fake[0] == '\0')
      unlink((dir + "/ssh-keygen").c_str());
    testing::internal::CaptureStderr();
    if (c.fake == NULL)
      EXPECT_EQ(read_signing_key(missing.c_str(), &signing), -1);
    else
      EXPECT_EQ(sign_text(key.c_str(), "text\n", &signature), -1);
    std::string said = testing::internal::GetCapturedStderr();
    // Only the first case fills signing; freeing it in later rounds would free the same pointer
    // twice.
    if (c.fake == NULL) free(signing.file);
    std::string expected = c.expected;
    size_t at = expected.find("KEY");
    if (at != std::string::npos) expected.replace(at, 3, missing);
    EXPECT_EQ(said.substr(0, expected.size()), expected) << said;
    // One newline means the whole complaint is a single line, whatever ssh-keygen itself printed.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
