// SPDX-License-Identifier: MIT
// Signed installers: --sign when building, --verify against OpenSSH's
// allowed signers, and what an installer says of its signature.
#include <ctype.h>

#include <functional>

#include "harness.h"

namespace {

// Gives each test a stub, a package and two key pairs, of which allowed lists one, so that the
// other can stand for a signer nobody listed. Tests build installers signed with key, change a
// copy or the signers file, and let the stub verify the result. The helpers find and alter single
// bytes in a finished installer without changing its length, which keeps the size checks out of
// the way.
class Signing : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    copy_stub("stub");
    // The fingerprint is the second field of ssh-keygen -l. Its newline is removed because the
    // tests compare it in the middle of a line.
    ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -C vendor -f key && "
                    "ssh-keygen -q -t ed25519 -N '' -C other -f other && "
                    "printf 'vendor@example.com %s\\n' \"$(cat key.pub)\" "
                    "> allowed && "
                    "ssh-keygen -l -f key.pub | cut -d' ' -f2 | tr -d '\\n' "
                    "> fingerprint"),
              0);
    fingerprint = read_file("fingerprint");
    // The tests refer to the result by name, as pkg.tar or as the directory pkg. The first echo
    // goes to /dev/null, so ok is the script's whole output.
    make_package("pkg", "echo installed from \"$PWD\" > /dev/null; echo ok");
  }
  // Changes the byte at |offset| of |file| (negative: from its end).
  void flip_byte(const std::string &file, long long offset) {
    std::string data = read_file(file);
    // A negative offset wraps in the unsigned sum and so counts back from the end: -1 gives size()
    // - 1, the last byte.
    size_t at = offset >= 0 ? offset : data.size() + offset;
    // Flipping a bit guarantees a different byte, whatever was there; on a letter, 0x20 swaps its
    // case.
    data[at] ^= 0x20;
    write_file(file, data, 0755);
  }
  // Where ssh-keygen's armoured signature ends in |file| (the last such
  // line: the stub holds the words too).
  long long signature_end(const std::string &file) {
    std::string data = read_file(file);
    size_t at = data.rfind("-----END SSH SIGNATURE-----");
    // This is the offset of the marker's first dash, not of the byte after it; -1 means that there
    // is no marker.
    return at == std::string::npos ? -1 : (long long)at;
  }
  // A letter of the signature's last line, whose case is changed: still
  // base64, but another signature.
  long long signature_letter(const std::string &file) {
    std::string data = read_file(file);
    // Ten bytes back steps over the newline and the padding into the base64 text. The walk then
    // goes on to a letter, because flip_byte on a digit would give a character outside base64:
    // '0', 0x30, becomes 0x10.
    long long at = signature_end(file) - 10;
    while (at > 0 && !isalpha((unsigned char)data[at])) at--;
    return at;
  }
  std::string fingerprint;
};

TEST_F(Signing, ASignedInstallerVerifiesAndInstalls) {
  build_installer("pkg.run", "pkg.tar",
                  {"--label", "Acme Tools 2.1", "--sign", "key"});
  // The installer is checked by the separate stub, with the signers file supplied by the one who
  // verifies.
  run_result verified =
      run("stub", {"--verify", "pkg.run", "--signers", "allowed"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "Good signature on pkg.run by vendor@example.com (" +
                              fingerprint + ")\n");
  EXPECT_EQ(verified.err, "");
  // Naming the identity that allowed lists for this key must give the same success as naming none.
  run_result named = run("stub", {"--verify", "pkg.run", "--signers",
                                  "allowed", "--identity",
                                  "vendor@example.com"});
  EXPECT_EQ(named.status, 0) << named.err;

  run_result info = run("pkg.run", {"--info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("Label: Acme Tools 2.1\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("Signed by key " + fingerprint + "\n"),
            std::string::npos)
      << info.out;
  run_result installed = run("pkg.run");
  EXPECT_EQ(installed.status, 0) << installed.err;
  // rfind with position 0 tries the start alone, so this asks whether the output begins with the
  // label.
  EXPECT_EQ(installed.out.rfind("Acme Tools 2.1\n", 0), 0u) << installed.out;
  EXPECT_TRUE(ends_with(installed.out, "ok\n")) << installed.out;
}

// A key held by an agent, its private file gone, signs a compressed
// installer as well.
TEST_F(Signing, AnAgentsKeySignsACompressedInstaller) {
  std::string socket = path("agent.sock");
  // agent.env keeps the commands that ssh-agent prints, which hold the process number needed to
  // stop it. The private key is moved away only after ssh-add has loaded it.
  ASSERT_EQ(shell("ssh-agent -a " + socket + " > agent.env && SSH_AUTH_SOCK=" +
                  socket + " ssh-add -q key && mv key key.away"),
            0);
  // --sign gets the public half here, the one key file still in place; the agent has to supply the
  // signature.
  run_setup setup = setup_for(
      "stub", {"--create", "pkg.run", "pkg", "--xz", "--sign", "key.pub"});
  setup.env.push_back("SSH_AUTH_SOCK=" + socket);
  run_result built = run_build(setup);
  // Stops the agent before the assertion below, which would leave the test at once and the agent
  // running if the build had failed.
  shell(". ./agent.env > /dev/null && kill $SSH_AGENT_PID");
  ASSERT_EQ(built.status, 0) << built.err;
  run_result verified =
      run("stub", {"--verify", "pkg.run", "--signers", "allowed"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(run("pkg.run", {"--check"}).status, 0);
}

TEST_F(Signing, VerifySaysWhatIsWrong) {
  build_installer("pkg.run", "pkg.tar", {"--sign", "key"});
  build_installer("plain.run", "pkg.tar");
  // Measured on pkg.run but used on t.run further down, which works because t.run is then a plain
  // copy with the same offsets.
  long long end = signature_end("pkg.run");
  ASSERT_GT(end, 0);
  std::string key = read_file("key.pub");
  // Lists the same identity with the other key, so the refusal must come from the key and not from
  // the name.
  write_file("others", "vendor@example.com " + read_file("other.pub"));
  write_file("nobody", "");
  write_file("expired", "vendor@example.com valid-before=\"20250101\" " + key);
  write_file("coming",
             "vendor@example.com valid-after=\"20300101\","
             "valid-before=\"20310101\" " +
                 key);
  write_file("git-only", "vendor@example.com namespaces=\"git\" " + key);
  struct row {
    const char *name;
    // A trailing FLIP=N is not run by the shell: the loop cuts it off and passes N to flip_byte
    // once the copy exists.
    std::string prepare;  // a shell command run on a copy, t.run
    std::vector<std::string> extra;
    std::string err;
  } rows[] = {
      {"unsigned", "cp plain.run t.run", {}, "t.run is not signed\n"},
      {"archive changed",
       "cp pkg.run t.run && FLIP=-1",
       {},
       "t.run was changed after it was signed: its archive differs\n"},
      {"stub changed",
       "cp pkg.run t.run && FLIP=3000",
       {},
       "t.run was changed after it was signed: its stub or its header "
       "differs\n"},
      {"key not allowed",
       "cp pkg.run t.run",
       {"--signers", "others"},
       "The key that signed t.run is not in others\n"},
      {"no signers",
       "cp pkg.run t.run",
       {"--signers", "nobody"},
       "The key that signed t.run is not in nobody\n"},
      {"another identity",
       "cp pkg.run t.run",
       {"--identity", "ops@example.com"},
       "allowed allows the key that signed t.run for vendor@example.com, not "
       "for ops@example.com\n"},
      {"a window past",
       "cp pkg.run t.run",
       {"--signers", "expired"},
       "expired allows the key that signed t.run only from the beginning to "
       "2025-01-01T00:00:00\n"},
      {"a window to come",
       "cp pkg.run t.run",
       {"--signers", "coming"},
       "coming allows the key that signed t.run only from "
       "2030-01-01T00:00:00 to 2031-01-01T00:00:00\n"},
      {"another namespace",
       "cp pkg.run t.run",
       {"--signers", "git-only"},
       "The signature on t.run is not valid: git-only:1: key is not "
       "permitted for use in signature namespace \"norvane-installer\"\n"},
      {"not an installer",
       "printf hello > t.run",
       {},
       "t.run is not a norvane installer\n"},
      {"an empty file", ": > t.run", {}, "t.run is not a norvane installer\n"},
      {"the builder itself",
       "cp stub t.run",
       {},
       "t.run is not a norvane installer\n"},
      {"cut short",
       "head -c -100 pkg.run > t.run",
       {},
       "The installer is 100 bytes shorter than its package: an incomplete "
       "copy?\n"},
      {"padded",
       "cp pkg.run t.run && printf xyz >> t.run",
       {},
       "The installer is 3 bytes longer than its package\n"},
  };
  for (const row &r : rows) {
    // Without " && FLIP" find returns npos and substr keeps the whole command.
    ASSERT_EQ(shell(r.prepare.substr(0, r.prepare.find(" && FLIP"))), 0);
    // "FLIP=" is five characters long, so "FLIP=3000" yields 3000, a byte in the stub, and
    // "FLIP=-1" the last byte of the archive.
    size_t flip = r.prepare.find("FLIP=");
    if (flip != std::string::npos)
      flip_byte("t.run", std::stoll(r.prepare.substr(flip + 5)));
    std::vector<std::string> args = {"--verify", "t.run"};
    // A row that starts with --signers brings its own file; the others, --identity included, get
    // allowed. The empty check must come first, since extra[0] needs an element.
    if (r.extra.empty() || r.extra[0] != "--signers")
      args.insert(args.end(), {"--signers", "allowed"});
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    run_result got = run("stub", args);
    EXPECT_EQ(got.status, 255) << r.name;
    EXPECT_EQ(got.out, "") << r.name;
    EXPECT_EQ(got.err, r.err) << r.name;
  }
  // A signature changed in its field (its last line holds the signature
  // proper): ssh-keygen's verdict, in one line.
  ASSERT_EQ(shell("cp pkg.run t.run"), 0);
  flip_byte("t.run", signature_letter("t.run"));
  run_result bad = run("stub", {"--verify", "t.run", "--signers", "allowed"});
  EXPECT_EQ(bad.status, 255);
  // Only the beginning is fixed, as the rest is worded by ssh-keygen.
  EXPECT_EQ(bad.err.rfind("The signature on t.run is not valid: ", 0), 0u)
      << bad.err;
  // Exactly one newline: a verdict of several lines must not be passed through as it is.
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  // Bytes after the signature, which no digest covers, are a change too.
  ASSERT_EQ(shell("cp pkg.run t.run"), 0);
  // The marker line takes 28 bytes with its newline, so end + 60 lies 32 bytes past it, in what
  // remains of the signature field.
  flip_byte("t.run", end + 60);
  run_result extra = run("stub", {"--verify", "t.run", "--signers", "allowed"});
  EXPECT_EQ(extra.status, 255);
  EXPECT_EQ(extra.err,
            "t.run was changed after it was signed: its signature field "
            "holds more than a signature\n");
}

// The signers file as git keeps it: read once (a pipe serves), the key on
// several lines, the first for another namespace.
TEST_F(Signing, SignersFilesAsTheyCome) {
  build_installer("pkg.run", "pkg.tar", {"--sign", "key"});
  std::string key = read_file("key.pub");
  // Each public key file ends in a newline, which separates the two entries. Verification must not
  // stop at the first, made for git alone, and must find the vendor as the second of two names in
  // the next.
  write_file("git-signers", "git@example.com namespaces=\"git\" " + key +
                                "ops@example.com,vendor@example.com " + key);
  // The signers arrive on standard input, where a second reading would find nothing left.
  run_result piped = run("stub", {"--verify", "pkg.run", "--signers",
                                  "/dev/stdin"},
                         read_file("allowed"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  run_result git = run("stub", {"--verify", "pkg.run", "--signers",
                                "git-signers", "--identity",
                                "vendor@example.com"});
  EXPECT_EQ(git.out, "Good signature on pkg.run by vendor@example.com (" +
                         fingerprint + ")\n");
  EXPECT_EQ(git.err, "");
  run_result missing =
      run("stub", {"--verify", "pkg.run", "--signers", "nothing"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.err, "Cannot open nothing: No such file or directory\n");
}

TEST_F(Signing, WithoutSshKeygen) {
  build_installer("pkg.run", "pkg.tar", {"--sign", "key"});
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--create", "new.run", "pkg.tar", "--sign", "key"},
           {"--verify", "pkg.run", "--signers", "allowed"}}) {
    run_setup setup = setup_for("stub", args);
    // Replaces the whole environment instead of adding to it, so that no other PATH can lead to
    // ssh-keygen. Signing and verifying both depend on it and must report the same error.
    setup.env = {"PATH=" + dir + "/empty"};
    run_result got = run_program(setup);
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.err, "Cannot run ssh-keygen: No such file or directory\n");
  }
  EXPECT_FALSE(exists("new.run"));
  // Status 1 is grep's answer for no match: no name that starts with a dot is left in the
  // directory. ls -A leaves out . and .., which would match otherwise.
  EXPECT_EQ(shell("ls -A | grep -q '^\\.'"), 1) << "temporary file left";
}

TEST_F(Signing, AKeyThatCannotSignWritesNothing) {
  run_result got =
      run("stub", {"--create", "new.run", "pkg.tar", "--sign", "missing"});
  EXPECT_EQ(got.status, 255);
  EXPECT_EQ(got.err,
            "Cannot sign with missing: missing: No such file or directory\n");
  // The signing failure must not leave a partly written or unsigned installer under the requested
  // name.
  EXPECT_FALSE(exists("new.run"));
}

// Rows may name files that do not exist, such as x.run, since the arguments alone decide and the
// error must be about them.
TEST_F(Signing, OptionsThatDoNotGoTogether) {
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--sign", "key"}, "--sign needs --create\n"},
      {{"--verify", "x.run"}, "--verify needs --signers ALLOWED_SIGNERS\n"},
      {{"--signers", "allowed"}, "--signers and --identity go with --verify\n"},
      {{"--create", "a.run", "pkg.tar", "--verify", "x.run", "--signers",
        "allowed"},
       "Give either --create or --verify\n"},
      {{"--verify", "x.run", "--signers", "allowed", "extra"},
       "Unexpected argument extra\n"},
      {{"--verify", "x.run", "--signers", "allowed", "--xz"},
       "--verify takes --signers and --identity alone\n"},
  };
  for (const row &r : rows) {
    run_result got = run("stub", r.args);
    EXPECT_EQ(got.status, 255) << r.err;
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.out, "");
  }
}

// The signature field has one form: each row changes a signed installer's
// field one way that no digest covers, and each is refused.
TEST_F(Signing, TheSignatureFieldHasOneForm) {
  build_installer("pkg.run", "pkg.tar", {"--sign", "key"});
  // Kept unchanged as the source of each row's copy and of the offsets below; the rows alter the
  // copy they are handed.
  const std::string signed_bytes = read_file("pkg.run");
  const std::string begin = "-----BEGIN SSH SIGNATURE-----\n";
  const std::string end = "-----END SSH SIGNATURE-----\n";
  const size_t armour = signed_bytes.rfind(begin);
  // The first byte past the marker line and its newline; what the rows put from here on lies
  // outside the armoured block.
  const size_t after = signed_bytes.rfind(end) + end.size();
  ASSERT_NE(armour, std::string::npos);
  // Start of the base64 text, just past the BEGIN line; the rows find the first line end by
  // searching from here.
  const size_t base64 = armour + begin.size();
  const std::string whole = signed_bytes.substr(armour, after - armour);
  // ed25519's signature ends in two padding characters.
  ASSERT_EQ(signed_bytes.compare(after - end.size() - 3, 3, "==\n"), 0);
  // Pins the 14 characters that open the text, because the version row overwrites the last of
  // them, at base64 + 13, turning Q into A. With another layout that row would change something
  // else.
  ASSERT_EQ(signed_bytes.compare(base64, 14, "U1NIU0lHAAAAAQ"), 0);
  struct row {
    const char *name;
    // Edits the copy in place and must keep its length, which the loop asserts.
    std::function<void(std::string &)> change;
  } rows[] = {
      {"a line end as a space",
       [&](std::string &d) { d[signed_bytes.find('\n', base64)] = ' '; }},
      {"a line end as a CR",
       [&](std::string &d) { d[signed_bytes.find('\n', base64)] = '\r'; }},
      {"a line end as a VT",
       [&](std::string &d) { d[signed_bytes.find('\n', base64)] = '\v'; }},
      // Version 0, which ssh-keygen takes, in the same bits.
      {"a base64 character of the version",
       [&](std::string &d) { d[base64 + 13] = 'A'; }},
      {"a second block",
       [&](std::string &d) { d.replace(after, whole.size(), whole); }},
      {"bytes that end in the last line",
       [&](std::string &d) {
         // Ends in a real END line, so a search for the last marker in the file would take these
         // 200 letters for part of the signature.
         std::string more = std::string(200, 'x') + "\n" + end;
         d.replace(after, more.size(), more);
       }},
      {"bytes after the last line",
       [&](std::string &d) { d[after + 100] = 'x'; }},
      {"padding left out",
       [&](std::string &d) {
         // Takes out "==", the newline and the 28 byte END line, 31 bytes, and puts back a
         // newline, the END line and two spaces, also 31. The padding is gone but nothing behind
         // the field moves.
         d.replace(after - end.size() - 3, end.size() + 3, "\n" + end + "  ");
       }},
      {"bits under the padding",
       [&](std::string &d) { d[after - end.size() - 4] ^= 1; }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string changed = signed_bytes;
    r.change(changed);
    // A changed length would be refused for that reason, as in the cut short and padded rows
    // above, and the field's form would go untested.
    ASSERT_EQ(changed.size(), signed_bytes.size());
    write_file("t.run", changed, 0755);
    run_result got = run("stub", {"--verify", "t.run", "--signers", "allowed"});
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.out, "");
    // The same message for all rows shows that the form of the field is judged, even where
    // ssh-keygen might accept the altered signature.
    EXPECT_EQ(got.err,
              "t.run was changed after it was signed: its signature field "
              "holds more than a signature\n");
  }
  // The counterpart to the rows: the same installer without a change verifies, so it is the
  // changes that are refused.
  run_result untouched =
      run("stub", {"--verify", "pkg.run", "--signers", "allowed"});
  EXPECT_EQ(untouched.status, 0) << untouched.err;
}

// A vendor's key with a certificate from their CA: customers list the CA,
// and a new key with a new certificate needs no change on their side.
TEST_F(Signing, CertificatesFromAnAuthority) {
  // Signing key.pub with the CA writes key-cert.pub beside it. The cert-authority word in
  // ca-signers makes the listed key vouch for certificates instead of being the signer's own key.
  ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N '' -C ca -f ca && "
                  "ssh-keygen -q -s ca -I 'acme release 2026' "
                  "-n releases@acme.example key.pub && "
                  "printf 'releases@acme.example cert-authority %s\\n' "
                  "\"$(cat ca.pub)\" > ca-signers && "
                  "ssh-keygen -l -f ca.pub | cut -d' ' -f2 | tr -d '\\n' "
                  "> ca-fingerprint"),
            0);
  std::string ca = read_file("ca-fingerprint");
  // --sign still names the plain key; the certificate beside it is picked up and travels in the
  // signature, as --info then shows.
  build_installer("pkg.run", "pkg.tar", {"--sign", "key"});
  run_result info = run("pkg.run", {"--info"});
  EXPECT_NE(
      info.out.find("Signed by key " + fingerprint +
                    " (certificate acme release 2026, from CA " + ca + ")\n"),
      std::string::npos)
      << info.out;
  // Each row changes what lies beside the key, then signs t.run with it.
  struct row {
    const char *name;
    // The rows build on each other, so their order matters: the first uses the certificate made
    // above, the second moves it away, and the third issues one valid from 2020 to 2021 in its
    // place.
    std::string prepare;
    int status;
    std::string out, err;
  } rows[] = {
      {"its certificate", "true", 0,
       "Good signature on t.run by releases@acme.example (" + fingerprint +
           ")\n",
       ""},
      {"the key without it", "mv key-cert.pub cert.away", 255, "",
       "The key that signed t.run is not in ca-signers (it lists a "
       "certificate authority; this signature carries no certificate)\n"},
      {"an expired certificate",
       "ssh-keygen -q -s ca -I old -n releases@acme.example "
       "-V 20200101:20210101 key.pub",
       255, "",
       "The signature on t.run is not valid: ca-signers:1: principal "
       "\"releases@acme.example\" not authorized: Certificate invalid: "
       "expired\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(shell(r.prepare), 0);
    // Signed anew in each row, because the certificate is taken in at signing time; an installer
    // built earlier would still carry the former one.
    build_installer("t.run", "pkg.tar", {"--sign", "key"});
    run_result got =
        run("stub", {"--verify", "t.run", "--signers", "ca-signers"});
    EXPECT_EQ(got.status, r.status);
    // The fingerprint stays that of the vendor's key, not of the CA, while the name is the one the
    // certificate was issued for.
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, r.err);
  }
}

// A line for a pattern says whom the key may sign for, not who signed.
TEST_F(Signing, APatternIsNotASigner) {
  build_installer("pkg.run", "pkg.tar", {"--sign", "key"});
  write_file("patterns", "*@example.com " + read_file("key.pub"));
  // No --identity is given, and a pattern offers no single name to report. The message therefore
  // names the signers file and the pattern, still with status 0.
  run_result got =
      run("stub", {"--verify", "pkg.run", "--signers", "patterns"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out,
            "Good signature on pkg.run by a key patterns allows for "
            "*@example.com (" +
                fingerprint + ")\n");
}

// With no terminal and no agent, ssh-keygen would read the passphrase from
// what it is to sign: the build is refused before anything is written.
TEST_F(Signing, APassphraseWithNobodyToTypeIt) {
  ASSERT_EQ(shell("ssh-keygen -q -t ed25519 -N secret -f locked"), 0);
  run_setup setup =
      setup_for("stub", {"--create", "new.run", "pkg.tar", "--sign", "locked"});
  // setsid starts the stub in a session without a controlling terminal, so there is nowhere to ask
  // for the passphrase. With --wait it returns the stub's own status, which the check for 255
  // relies on.
  setup.wrap = {"/usr/bin/setsid", "--wait"};
  run_result got = run_program(setup);
  EXPECT_EQ(got.status, 255);
  EXPECT_EQ(got.err,
            "locked needs its passphrase and there is no terminal to ask it "
            "on: add it to ssh-agent\n");
  EXPECT_FALSE(exists("new.run"));
  // As in WithoutSshKeygen, status 1 means that no dot file was left behind.
  EXPECT_EQ(shell("ls -A | grep -q '^\\.'"), 1) << "temporary file left";
}

}  // namespace
