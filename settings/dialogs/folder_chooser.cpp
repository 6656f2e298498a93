// SPDX-License-Identifier: MIT
#include "settings/dialogs/folder_chooser.h"

#include "settings/photo_folder.h"

namespace vantrel::settings {

// Asks for a folder with Qt's directory dialog and passes the answer straight to ApplyPhotoFolder,
// which updates the record and photoDir. ShowDirsOnly is added to whatever options the caller
// gives.
QString BrowseForFolder(QWidget* owner, const QString& title, QFileDialog::Options options) {
    return QFileDialog::getExistingDirectory(owner, title, QStringLiteral("/"),
                                             options | QFileDialog::ShowDirsOnly);
}

void ChoosePhotoFolder(QWidget* owner, TUserInfo& userInfo, QString& photoDir,
                       QFileDialog::Options options) {
    // A cancelled dialog needs no branch here: its empty string goes to ApplyPhotoFolder, which
    // ignores it.
    ApplyPhotoFolder(BrowseForFolder(owner, QStringLiteral("请选择照片路径"), options), userInfo,
                     photoDir);
}

}  // namespace vantrel::settings
