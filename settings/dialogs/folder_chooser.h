// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QString>

#include "settings/user_settings.h"

class QWidget;

namespace vantrel::settings {

// The folder browser: directories only, the title shown, opening at the top of the file
// system every time. Returns the chosen folder ("/" only for the root), or "" on cancel.
QString browseForFolder(QWidget* owner, const QString& title, QFileDialog::Options options = {});

// The work of the "文件保存路径" menu entry: browse with "请选择照片路径", then apply the choice
// (applyPhotoFolder).
void choosePhotoFolder(QWidget* owner, UserSettings& userSettings, QString& photoDir,
                       QFileDialog::Options options = {});

}  // namespace vantrel::settings
