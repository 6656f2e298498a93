// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

// Sends one local file to an FTP server over a fresh control connection: login, image type,
// a data connection, "STOR", close. Blocking, every wait bounded; run it off the GUI thread.
namespace vantrel::upload {

enum class FtpMode {
    Active,   // "PORT": the server connects to us
    Passive,  // "EPSV", or "PASV" where the server lacks it: we connect to the server
};

enum class FtpTls {
    Off,
    // "AUTH TLS" before the login, then "PBSZ 0" and "PROT P": both connections under TLS, the
    // server's certificate verified for the host.
    Explicit,
};

enum class UploadOutcome {
    Success,
    FileMissing,  // logged in, but the local file did not exist
    Failed,       // anything else
};

// What an upload came to. reason says why it failed, as the log gives it: the step and the
// reply code that ended it, or the bound that ran out. It reads as its outcome wherever only
// that matters.
struct UploadResult {
    UploadOutcome outcome = UploadOutcome::Failed;
    QString reason;

    operator UploadOutcome() const { return outcome; }
};

// Each bound holds however much or little the server sends meanwhile.
struct Timeouts {
    // TCP connection to the server, and the TLS handshake on it.
    std::chrono::milliseconds connect{10'000};
    // Each whole reply. The transfer's final reply, and the server's close of the data
    // connection before it, from the moment the server has taken every byte of the file.
    std::chrono::milliseconds reply{30'000};
    // The data connection: the server connecting after "STOR", or our connecting to it, and
    // the TLS handshake on it.
    std::chrono::milliseconds dataConnection{15'000};
    // A receiver that takes nothing for this long, bytes still in our socket's queue included.
    std::chrono::milliseconds send{30'000};
};

// Stops an upload under way from another thread: every wait of the upload watches it, so the
// upload ends as failed within moments, whichever step it is in (only the name lookup is left to
// the system's resolver). For one upload at a time.
class Cancellation {
public:
    Cancellation();
    ~Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void cancel();
    // Takes back a cancel() for the next upload.
    void clear();
    bool requested() const;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct UploadRequest {
    // Bytes of the configured code page. Never logged.
    QByteArray host;  // an address or a name; IPv6 in passive mode only
    QByteArray user;
    QByteArray password;
    quint16 port = 21;
    QString localFile;      // never changed
    QByteArray remoteName;  // sent as is after "STOR "
    Timeouts timeouts;
    FtpMode mode = FtpMode::Active;
    FtpTls tls = FtpTls::Off;
    QString caFile;  // certificates to trust under TLS; empty: the system's CA store
    // After the server's confirmation, "SIZE" (RFC 3659): the photo counts as stored only when
    // the server answers 213 with the size sent. A server without the command (500, 502) is
    // taken at its confirmation.
    bool verifySize = false;
    Cancellation* cancellation = nullptr;  // none: the upload runs to its end
};

// Called on the uploading thread as the server takes the file: bytes taken, file size.
using Progress = std::function<void(qint64 sent, qint64 total)>;

UploadResult uploadFile(const UploadRequest& request, const Progress& progress = {});

}  // namespace vantrel::upload
