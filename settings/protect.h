#pragma once

#include <QString>
#include <optional>

// Per-user protection of the stored FTP password: libsodium's secretbox with a random key that
// is created on first use in the user's data folder. Only this user on this machine (holding
// that key file) can recover the password.
namespace vantrel::settings {

// The key file: $XDG_DATA_HOME/vantrel/password.key (0600, in a 0700 folder).
QString passwordKeyPath();

// Base64 of nonce and box; the empty password stays empty. Creates the key when there is none;
// raises vantrel::Error when it cannot.
QString protectPassword(const QString& password);

// The password inside stored text; nullopt when the text is not a value protected with this
// user's key (a password kept in the clear, or the key is gone).
std::optional<QString> unprotectPassword(const QString& stored);

}  // namespace vantrel::settings
