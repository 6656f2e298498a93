// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QThread>
#include <memory>

#include "upload/ftp_upload.h"

namespace vantrel::upload {

// Runs one upload on a worker thread of its own and reports back on the thread that owns the
// task (queued signals), so a window can stay painted meanwhile.
class UploadTask : public QObject {
    Q_OBJECT
public:
    explicit UploadTask(UploadRequest request, QObject* parent = nullptr);
    // Waits for a running upload; bounded, since every wait of the upload is.
    ~UploadTask() override;

    void start();
    // Valid once finished() has been emitted.
    UploadOutcome outcome() const { return result_.outcome; }
    const UploadResult& result() const { return result_; }

signals:
    void progress(qint64 sent, qint64 total);
    void finished();

private:
    UploadRequest request_;
    UploadResult result_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace vantrel::upload
