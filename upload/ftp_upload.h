#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

// Sends one local file to an FTP server over a fresh control connection: login, image type,
// an active data connection, "STOR", close. Blocking, every wait bounded; run it off the GUI
// thread.
namespace vantrel::upload {

enum class UploadOutcome {
    Success,
    FileMissing,  // logged in, but the local file did not exist
    Failed,       // anything else
};

// Each bound holds however much or little the server sends meanwhile.
struct Timeouts {
    std::chrono::milliseconds connect{10'000};  // TCP connection to the server
    // Each whole reply. The transfer's final reply, and the server's close of the data
    // connection before it, from the moment the server has taken every byte of the file.
    std::chrono::milliseconds reply{30'000};
    std::chrono::milliseconds dataConnection{15'000};  // the server connecting after "STOR"
    // A receiver that takes nothing for this long, bytes still in our socket's queue included.
    std::chrono::milliseconds send{30'000};
};

struct UploadRequest {
    // Bytes of the configured code page. Never logged.
    QByteArray host;  // dotted IPv4 address or a name (looked up for IPv4)
    QByteArray user;
    QByteArray password;
    quint16 port = 21;
    QString localFile;      // never changed
    QByteArray remoteName;  // sent as is after "STOR "
    Timeouts timeouts;
};

// Called on the uploading thread as the server takes the file: bytes taken, file size.
using Progress = std::function<void(qint64 sent, qint64 total)>;

UploadOutcome uploadFile(const UploadRequest& request, const Progress& progress = {});

}  // namespace vantrel::upload
