// SPDX-License-Identifier: MIT
// norvane --verify: whether an installer is what a trusted key signed.
#ifndef NORVANE_SIGNING_VERIFY_INSTALLER_H
#define NORVANE_SIGNING_VERIFY_INSTALLER_H

#include "package/meta_section.h"

// Checks the signature in the installer |file| against the OpenSSH
// allowed-signers file |signers|, for the principal |identity| or, when
// null, for any that the file names for the key. Prints "Good signature
// on FILE by IDENTITY (FINGERPRINT)" and returns 0, or prints what is
// wrong and returns -1.
int verify_installer(const char *file, const char *signers,
                     const char *identity);

// The signature as the field must hold it, which ssh-keygen is given.
struct signature_armour {
  // its armoured form, as ssh-keygen -Y sign writes it, NUL-terminated
  char text[META_SIGNATURE_SIZE + 1];
  int certified;  // it carries a certificate
};

// What keeps the signature field |field| (META_SIGNATURE_SIZE bytes and a
// NUL) from being exactly |text|, the signed text that the file's bytes
// make, then one armoured signature in the form ssh-keygen writes (its
// base64 in lines of 70, canonical), then blanks: the end of "FILE was
// changed after it was signed: ...". Null when nothing does; |armour| then
// holds the signature, encoded here again from its bytes.
const char *signature_field_differs(const char *field, const char *text,
                                    signature_armour *armour);

#endif
