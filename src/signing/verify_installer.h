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

#endif
