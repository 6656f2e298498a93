// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "settings/user_settings.h"

// The folder photos are saved in: the one chosen and stored (photoFolder), or a default.
namespace vantrel::settings {

// True when path names an existing folder (a file or nothing gives false).
bool isExistingFolder(const QString& path);

// The photo folder when none is chosen, ending in "/": programDir when the user can write there,
// else the user's Pictures folder (created when missing).
QString defaultPhotoDir(const QString& programDir = QString());

// The folder a photo goes to: photoDir, or the default photo folder while photoDir is empty
// (before the settings step, or after it failed), never the file system's root.
QString photoFolder(const QString& photoDir);

// Applies a folder returned by the folder browser: an existing folder becomes photoDir and
// userSettings.photoFolder at once, then the whole record is stored (writeUserSettings may raise
// after both changed). Empty or missing: nothing changes and nothing is written.
void applyPhotoFolder(const QString& folder, UserSettings& userSettings, QString& photoDir);

}  // namespace vantrel::settings
