// SPDX-License-Identifier: MIT
#include "settings/dialogs/folder_chooser.h"

#include "settings/photo_folder.h"

namespace vantrel::settings {

QString browseForFolder(QWidget* owner, const QString& title, QFileDialog::Options options) {
    return QFileDialog::getExistingDirectory(owner, title, QStringLiteral("/"),
                                             options | QFileDialog::ShowDirsOnly);
}

void choosePhotoFolder(QWidget* owner, UserSettings& userSettings, QString& photoDir,
                       QFileDialog::Options options) {
    applyPhotoFolder(browseForFolder(owner, QStringLiteral("请选择照片路径"), options),
                     userSettings, photoDir);
}

}  // namespace vantrel::settings
