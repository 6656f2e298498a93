// SPDX-License-Identifier: MIT
#include "upload/upload_task.h"

#include "base/error.h"

namespace vantrel::upload {

UploadTask::UploadTask(UploadRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {}

UploadTask::~UploadTask() {
    if (thread_) thread_->wait();
}

void UploadTask::start() {
    if (thread_) return;
    // result_ is written before the thread ends and read only after its finished signal.
    thread_.reset(QThread::create([this] {
        result_ =
            uploadFile(request_, [this](qint64 sent, qint64 total) { emit progress(sent, total); });
    }));
    connect(
        thread_.get(), &QThread::finished, this,
        [this] { handlerBoundary([this] { emit finished(); }); }, Qt::QueuedConnection);
    thread_->start();
}

}  // namespace vantrel::upload
