// SPDX-License-Identifier: MIT
#include "app/upload_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>

#include "app/application.h"
#include "app/log.h"
#include "base/bounded_wait.h"
#include "base/connect_handler.h"
#include "upload/upload_task.h"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;

// Every step of an upload has a deadline of its own (upload/ftp_upload.h): a photo's upload
// ends within about five minutes at the very worst. Past this the dialog stops waiting.
constexpr std::chrono::milliseconds kUploadLimit = 10min;

}  // namespace

UploadDialog::UploadDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      label_(new QLabel(this)),
      bar_(new QProgressBar(this)) {
    setWindowTitle(kApplicationTitle);
    setModal(true);
    bar_->setRange(0, 1000);  // per mille: byte counts do not fit an int
    bar_->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    setMinimumWidth(320);
    showProgress(0, 0);
}

upload::UploadResult UploadDialog::run(QWidget* parent, upload::UploadRequest request) {
    UploadDialog dialog(parent);
    auto task = std::make_unique<upload::UploadTask>(std::move(request));
    bool ended = false;
    connectHandler(task.get(), &upload::UploadTask::progress, &dialog, &UploadDialog::showProgress);
    connectHandler(task.get(), &upload::UploadTask::finished, &dialog, [&ended] {
        ended = true;
        wakeBoundedWaits();
    });
    task->start();
    const auto hasEnded = [&ended] { return ended; };
    // A photo usually goes up in a fraction of a second: the dialog shows only for an upload
    // that takes longer, so it does not flash. Until then the window stays painted and takes
    // no input, as under the dialog.
    if (waitBounded(kShowAfter, hasEnded)) return task->result();

    dialog.show();
    const bool finished = waitBounded(kUploadLimit, hasEnded);
    if (!finished) {
        qCWarning(lcApp) << "upload still running after" << kUploadLimit.count() << "ms; given up";
        // The worker still uses the task: it goes when its thread has ended.
        upload::UploadTask* running = task.release();
        QObject::connect(running, &upload::UploadTask::finished, running, &QObject::deleteLater);
    }
    // Clicks and keys that came while the wait took no input meet the modal dialog, as they
    // would have under it, and go nowhere.
    QCoreApplication::processEvents();
    dialog.hide();
    if (!finished)
        return {upload::UploadOutcome::Failed,
                QStringLiteral("given up after %1 minutes").arg(kUploadLimit.count() / 60'000)};
    return task->result();
}

// No Esc and no close box while the upload runs.
void UploadDialog::reject() {
    if (!boundedWaitActive()) QDialog::reject();
}

void UploadDialog::closeEvent(QCloseEvent* event) {
    if (boundedWaitActive())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void UploadDialog::showProgress(qint64 sent, qint64 total) {
    label_->setText(QStringLiteral("正在上传照片… 已发送 %1 / %2 字节").arg(sent).arg(total));
    bar_->setValue(total > 0 ? static_cast<int>(sent * 1000 / total) : 0);
}

}  // namespace vantrel::app
