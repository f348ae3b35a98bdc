// SPDX-License-Identifier: MIT
// norvane --verify: whether an installer is what a trusted key signed.
#ifndef NORVANE_SIGNING_VERIFY_INSTALLER_H
#define NORVANE_SIGNING_VERIFY_INSTALLER_H

// Checks the signature in the installer |file| against the OpenSSH
// allowed-signers file |signers|, for the principal |identity| or, when
// null, for any that the file names for the key. Prints "Good signature
// on FILE by IDENTITY (FINGERPRINT)" and returns 0, or prints what is
// wrong and returns -1.
int verify_installer(const char *file, const char *signers,
                     const char *identity);

// What keeps the signature field |field| (META_SIGNATURE_SIZE bytes and
// one more, as the file holds them) from being |text|, the signed text
// that the file's bytes make, then an armoured signature, then blanks: the
// end of "FILE was changed after it was signed: ...". Null when nothing
// does; the field then ends, NUL-terminated, after the signature.
const char *signature_field_differs(char *field, const char *text);

#endif
