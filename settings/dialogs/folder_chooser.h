// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QString>

#include "settings/pub.h"

class QWidget;

namespace vantrel::settings {

// The folder browser: directories only, the title shown, opening at the top of the file
// system every time. Returns the chosen folder ("/" only for the root), or "" on cancel.
QString BrowseForFolder(QWidget* owner, const QString& title, QFileDialog::Options options = {});

// The work of the "文件保存路径" menu entry: browse with "请选择照片路径", then apply the choice
// (ApplyPhotoFolder).
void ChoosePhotoFolder(QWidget* owner, TUserInfo& userInfo, QString& photoDir,
                       QFileDialog::Options options = {});

}  // namespace vantrel::settings
