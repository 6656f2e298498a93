#pragma once

#include <QFileDialog>
#include <QString>

#include "settings/pub.h"

class QWidget;

namespace vantrel::settings {

// The folder browser: directories only, the title shown, opening at the top of the file
// system every time. Returns the chosen folder ("/" only for the root), or "" on cancel.
QString BrowseForFolder(QWidget* owner, const QString& title, QFileDialog::Options options = {});

// Applies a folder returned by the browser: an existing folder becomes photoDir and
// userInfo.PhotoPath at once, then the whole record is stored (WriteUserInfo may raise after
// both changed). Empty or missing: nothing changes and nothing is written.
void ApplyPhotoFolder(const QString& folder, TUserInfo& userInfo, QString& photoDir);

// The work of the "文件保存路径" menu entry: browse with "请选择照片路径", then apply.
void ChoosePhotoFolder(QWidget* owner, TUserInfo& userInfo, QString& photoDir,
                       QFileDialog::Options options = {});

}  // namespace vantrel::settings
