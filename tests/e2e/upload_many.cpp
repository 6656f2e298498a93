// SPDX-License-Identifier: MIT
// Many stations, one server: starts one upload per file at once, each on its own connection,
// and prints "<index> <outcome>" per upload.
// upload_many PORT USER PASSWORD FILE...
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <thread>
#include <vector>

#include "upload/ftp_upload.h"

using namespace vantrel::upload;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 5) return 2;
    std::vector<UploadOutcome> outcomes(argc - 4, UploadOutcome::Failed);
    std::vector<std::thread> stations;
    for (int i = 4; i < argc; ++i) {
        stations.emplace_back([&, i] {
            UploadRequest r;
            r.host = "127.0.0.1";
            r.port = quint16(QByteArray(argv[1]).toUInt());
            r.user = argv[2];
            r.password = argv[3];
            r.localFile = QString::fromLocal8Bit(argv[i]);
            r.remoteName = QFileInfo(r.localFile).fileName().toLocal8Bit();
            r.timeouts = {std::chrono::seconds(10), std::chrono::seconds(20),
                          std::chrono::seconds(10), std::chrono::seconds(20)};
            outcomes[i - 4] = uploadFile(r);
        });
    }
    for (std::thread& t : stations) t.join();
    for (size_t i = 0; i < outcomes.size(); ++i)
        std::printf("%zu %s\n", i,
                    outcomes[i] == UploadOutcome::Success       ? "success"
                    : outcomes[i] == UploadOutcome::FileMissing ? "missing"
                                                                : "failed");
    return 0;
}
