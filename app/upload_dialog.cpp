#include "app/upload_dialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/application.h"
#include "text/error.h"
#include "upload/upload_task.h"

namespace vantrel::app {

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

upload::UploadOutcome UploadDialog::run(QWidget* parent, upload::UploadRequest request) {
    UploadDialog dialog(parent);
    upload::UploadTask task(std::move(request));
    connect(&task, &upload::UploadTask::progress, &dialog, [&dialog](qint64 sent, qint64 total) {
        handlerBoundary([&] { dialog.showProgress(sent, total); });
    });
    // A photo usually goes up in a fraction of a second: the dialog shows only for an upload
    // that takes longer, so it does not flash. Until then the window stays painted and takes
    // no input, as under the dialog.
    QEventLoop quickWait;
    connect(&task, &upload::UploadTask::finished, &dialog, [&dialog, &quickWait] {
        handlerBoundary([&] {
            dialog.ended_ = true;
            quickWait.quit();
            if (dialog.isVisible()) dialog.accept();
        });
    });
    task.start();
    QTimer::singleShot(kShowAfter, &quickWait, &QEventLoop::quit);
    quickWait.exec(QEventLoop::ExcludeUserInputEvents);
    if (!dialog.ended_) dialog.exec();  // finished() is queued: it cannot slip in before exec
    return task.outcome();
}

void UploadDialog::reject() {
    if (ended_) QDialog::reject();
}

void UploadDialog::closeEvent(QCloseEvent* event) {
    if (ended_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void UploadDialog::showProgress(qint64 sent, qint64 total) {
    label_->setText(QStringLiteral("正在上传照片… 已发送 %1 / %2 字节").arg(sent).arg(total));
    bar_->setValue(total > 0 ? static_cast<int>(sent * 1000 / total) : 0);
}

}  // namespace vantrel::app
