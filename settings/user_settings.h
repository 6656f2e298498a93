// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <optional>

#include "settings/deployment.h"

// The settings record and its store: four string values under HKEY_CURRENT_USER\software\Info
// of the registry store (registry.h), the password protected per user (protect.h).
namespace vantrel::settings {

// A stored password that cannot be unprotected here (its key is missing, or another one).
struct LockedPassword {
    QString stored;  // the value as stored, written back unchanged
    QString reason;  // why it cannot be unprotected
};

// The fields are stored as "fip", "fuser", "fpassword" and "PhotoPath", the names stores of
// every earlier version use.
struct UserSettings {
    QString server;       // FTP server address
    QString user;         // FTP user name
    QString password;     // FTP password, plain in memory only
    QString photoFolder;  // photo folder last chosen
    // Set while the stored password cannot be unprotected: password is then empty, and the
    // stored value stays as it is until a new password is set.
    std::optional<LockedPassword> lockedPassword = std::nullopt;

    // A new password, replacing whatever is stored (a locked one too) at the next write.
    void setPassword(const QString& newPassword) {
        password = newPassword;
        lockedPassword.reset();
    }
};

// $XDG_CONFIG_HOME/vantrel/settings.reg
QString storeFilePath();

// Opens (creating "Info" when missing) and reads the four values. Raises vantrel::Error with
// "Failed to create key %s", "Invalid data type for '%s'", "Failed to get data for '%s'", or a
// text naming the store file when it cannot be read, parsed or trusted. A protected password
// that cannot be unprotected does not raise: it comes back locked.
UserSettings readUserSettings();

// Opens the key the same way and writes all four values in order; raises "Failed to set data
// for '%s'" (values before it stay written) or the errors above. A locked password is written
// back as it was stored.
void writeUserSettings(const UserSettings& record);

// The settings part of the main window's show handler: stale temporary files of the store and
// the key removed, userSettings := readUserSettings(), photoDir resolved from photoFolder, the
// deployment's network defaults filled in (memory only) when no user name is stored. When
// readUserSettings raises, both are left untouched. A stored password that is still locked after
// that raises its reason, with userSettings and photoDir already set.
void loadSettings(UserSettings& userSettings, QString& photoDir, const Deployment& deployment);

}  // namespace vantrel::settings
