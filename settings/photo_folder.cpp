// SPDX-License-Identifier: MIT
#include "settings/photo_folder.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "files/durable_file.h"
#include "settings/log.h"

namespace vantrel::settings {
namespace {

bool canWrite(const QString& dir) {
    return !dir.isEmpty() && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

// An installed program (in the program folder of the install prefix it was built for) keeps no
// photos in its own folder, also where the user may write there (root).
bool isInstalled(const QString& dir) {
    const QString installed = QFileInfo(QStringLiteral(VANTREL_INSTALL_BINDIR)).canonicalFilePath();
    return !installed.isEmpty() && QFileInfo(dir).canonicalFilePath() == installed;
}

}  // namespace

bool isExistingFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

QString defaultPhotoDir(const QString& programDir) {
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    if (!isInstalled(dir) && canWrite(dir)) return dir.endsWith(u'/') ? dir : dir + u'/';
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath();
    // Made as a user folder is, whatever the umask: others may read the photos, not add to them.
    if (const std::optional<QString> why = files::makeFolders(pictures, 0755))
        qCWarning(lcSettings).noquote()
            << "cannot create the photo folder" << pictures << ":" << *why;
    return pictures.endsWith(u'/') ? pictures : pictures + u'/';
}

QString photoFolder(const QString& photoDir) {
    return photoDir.isEmpty() ? defaultPhotoDir() : photoDir;
}

void applyPhotoFolder(const QString& folder, UserSettings& userSettings, QString& photoDir) {
    if (!isExistingFolder(folder)) return;
    photoDir = folder;
    userSettings.photoFolder = folder;
    qCInfo(lcSettings).noquote() << "photo folder" << folder;
    writeUserSettings(userSettings);
}

}  // namespace vantrel::settings
