/*
 * Lets the user pick the photo folder and records the choice in memory and in the stored settings.
 */
#include "settings/folder.h"

#include "settings/log.h"

namespace vantrel::settings {

QString BrowseForFolder(QWidget* owner, const QString& title, QFileDialog::Options options) {
    return QFileDialog::getExistingDirectory(owner, title, QStringLiteral("/"),
                                             options | QFileDialog::ShowDirsOnly);
}

void ApplyPhotoFolder(const QString& folder, TUserInfo& userInfo, QString& photoDir) {
    // Also covers a cancelled browser, whose result is empty.
    if (!isExistingFolder(folder)) return;
    photoDir = folder;
    userInfo.PhotoPath = folder;
    qCInfo(lcSettings).noquote() << "photo folder" << folder;
    // Comes last, so if storing raises, the new folder still applies in memory.
    WriteUserInfo(userInfo);
}

void ChoosePhotoFolder(QWidget* owner, TUserInfo& userInfo, QString& photoDir,
                       QFileDialog::Options options) {
    ApplyPhotoFolder(BrowseForFolder(owner, QStringLiteral("请选择照片路径"), options), userInfo,
                     photoDir);
}

}  // namespace vantrel::settings
