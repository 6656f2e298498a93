// SPDX-License-Identifier: MIT
// Uploads one file to an FTP server on 127.0.0.1; exit code 0 when the server stored it.
// Usage: bench_upload_once PORT USER PASSWORD LOCAL_FILE REMOTE_NAME
#include <QByteArray>
#include <QString>
#include <cstdio>

#include "upload/ftp_upload.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT USER PASSWORD LOCAL_FILE REMOTE_NAME\n", argv[0]);
        return 2;
    }
    vantrel::upload::UploadRequest request;
    request.host = "127.0.0.1";
    request.port = static_cast<quint16>(QByteArray(argv[1]).toUShort());
    request.user = argv[2];
    request.password = argv[3];
    request.localFile = QString::fromLocal8Bit(argv[4]);
    request.remoteName = argv[5];
    return vantrel::upload::uploadFile(request) == vantrel::upload::UploadOutcome::Success ? 0 : 1;
}
