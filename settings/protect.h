// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Per-user protection of the stored FTP password: libsodium's secretbox with a random key that
// is created on first use in the user's data folder. Only this user on this machine (holding
// that key file) can recover the password.
namespace vantrel::settings {

// The key file: $XDG_DATA_HOME/vantrel/password.key, a regular file of mode 0600 owned by the
// user, in a folder of the user's own that no one else can write into.
QString passwordKeyPath();

// Starts every protected value, so that one is never taken for a password kept in the clear.
inline const QString kProtectedMarker = QStringLiteral("{vantrel-secretbox}");

// The marker, then Base64 of nonce and box; the empty password stays empty. Creates the key
// when there is none; raises vantrel::Error when it cannot, or when the key file is refused.
QString protectPassword(const QString& password);

// True when stored text is a protected value: marked, or Base64 of a box as stored before the
// marker existed. Any other text is a password kept in the clear.
bool isProtected(const QString& stored);

// The password inside a protected value. Raises vantrel::Error saying why it cannot be opened:
// no key, another key, a key file that is refused or cannot be read, damaged text.
QString unprotectPassword(const QString& stored);

}  // namespace vantrel::settings
