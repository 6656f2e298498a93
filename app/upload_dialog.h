// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <chrono>

#include "upload/ftp_upload.h"

class QCloseEvent;
class QLabel;
class QProgressBar;

namespace vantrel::app {

// The modal dialog shown while a photo is uploaded: bytes sent so far, no cancel button, no
// close box, Esc ignored. The upload runs on a worker thread while the GUI thread waits in
// bounded waits, so the windows behind stay painted; the dialog closes itself when the upload
// ends. It shows no message of its own.
class UploadDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kShowAfter{400};

    // Runs the upload and returns its result once it has ended.
    static upload::UploadResult run(QWidget* parent, upload::UploadRequest request);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    explicit UploadDialog(QWidget* parent);
    void showProgress(qint64 sent, qint64 total);

    QLabel* label_;
    QProgressBar* bar_;
};

}  // namespace vantrel::app
