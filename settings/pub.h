#pragma once

#include <QString>

#include "settings/deployment.h"

// The settings record and its store: four string values under HKEY_CURRENT_USER\software\Info
// of the registry store (registry.h), the password protected per user (protect.h).
namespace vantrel::settings {

struct TUserInfo {
    QString fip;        // FTP server address
    QString fuser;      // FTP user name
    QString fpassword;  // FTP password, plain in memory only
    QString PhotoPath;  // photo folder last chosen
};

// The one settings record of the run.
extern TUserInfo UserInfo;

// $XDG_CONFIG_HOME/vantrel/settings.reg
QString storeFilePath();

// Opens (creating "Info" when missing) and reads the four values. Raises vantrel::Error with
// "Failed to create key %s", "Invalid data type for '%s'", "Failed to get data for '%s'", or a
// text naming the store file when it cannot be read or parsed.
TUserInfo ReadUserInfo();

// Opens the key the same way and writes all four values in order; raises "Failed to set data
// for '%s'" (values before it stay written) or the errors above.
void WriteUserInfo(const TUserInfo& info);

// True when path names an existing folder (a file or nothing gives false).
bool isExistingFolder(const QString& path);

// The photo folder when none is chosen, ending in "/": programDir when the user can write there,
// else the user's Pictures folder (created when missing).
QString defaultPhotoDir(const QString& programDir = QString());

// The settings step of the main window's show handler: userInfo := ReadUserInfo(), photoDir
// resolved from PhotoPath, the deployment's network defaults filled in (memory only) when no
// user name is stored. When ReadUserInfo raises, both are left untouched.
void SettingsStep(TUserInfo& userInfo, QString& photoDir, const Deployment& deployment);

}  // namespace vantrel::settings
