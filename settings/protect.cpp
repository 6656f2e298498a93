#include "settings/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>
#include <utility>

#include "text/error.h"

namespace vantrel::settings {
namespace {

// Wipes a secret when it goes out of scope.
struct Secret {
    explicit Secret(QByteArray b) : bytes(std::move(b)) {}
    Secret(Secret&& other) noexcept : bytes(std::exchange(other.bytes, {})) {}
    ~Secret() {
        if (!bytes.isEmpty()) sodium_memzero(bytes.data(), bytes.size());
    }
    QByteArray bytes;
};

void initSodium() {
    if (sodium_init() < 0) throw Error(QStringLiteral("Cannot initialise libsodium"));
}

Error keyError(const QString& what) {
    return Error(QStringLiteral("Cannot %1 the password key %2: %3")
                     .arg(what, passwordKeyPath(), QString::fromLocal8Bit(strerror(errno))));
}

// The key, or nothing when the file does not exist (or does not hold a key).
std::optional<Secret> readKey() {
    QFile file(passwordKeyPath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Secret key(file.read(crypto_secretbox_KEYBYTES + 1));
    if (key.bytes.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    return key;
}

// Creates the key through a private temporary file linked into place, so a crash never leaves
// a half-written key and a copy starting at the same time keeps whichever key came first.
Secret createKey() {
    const QString path = passwordKeyPath();
    const QString dirPath = QFileInfo(path).absolutePath();
    QDir().mkpath(QFileInfo(dirPath).absolutePath());
    const QByteArray dir = QFile::encodeName(dirPath);
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        throw keyError("create the folder of");
    ::chmod(dir.constData(), 0700);
    QByteArray tmp = dir + "/.password.key.XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw keyError("create");
    Secret key(QByteArray(crypto_secretbox_KEYBYTES, '\0'));
    randombytes_buf(key.bytes.data(), key.bytes.size());
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, key.bytes.constData(), key.bytes.size()) == key.bytes.size() &&
                         ::fsync(fd) == 0;
    ::close(fd);
    const bool linked =
        written && ::link(tmp.constData(), QFile::encodeName(path).constData()) == 0;
    const int linkErrno = errno;
    ::unlink(tmp.constData());
    if (!linked && !(written && linkErrno == EEXIST)) {
        errno = linkErrno;
        throw keyError("write");
    }
    if (linked) return key;
    std::optional<Secret> theirs = readKey();
    if (!theirs) throw keyError("read");
    return std::move(*theirs);
}

}  // namespace

QString passwordKeyPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/vantrel/password.key");
}

QString protectPassword(const QString& password) {
    if (password.isEmpty()) return {};
    initSodium();
    std::optional<Secret> existing = readKey();
    if (!existing && QFile::exists(passwordKeyPath()))
        throw Error(QStringLiteral("The password key %1 is damaged").arg(passwordKeyPath()));
    const Secret key = existing ? std::move(*existing) : createKey();
    const Secret plain(password.toUtf8());
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.bytes.size(),
                   '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.bytes.constData()),
                          plain.bytes.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key.bytes.constData()));
    return QString::fromLatin1(out.toBase64());
}

std::optional<QString> unprotectPassword(const QString& stored) {
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& box = decoded.decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!decoded || box.size() < overhead || stored.toLatin1() != box.toBase64())
        return std::nullopt;
    initSodium();
    const std::optional<Secret> key = readKey();
    if (!key) return std::nullopt;
    Secret plain(QByteArray(box.size() - overhead, '\0'));
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(plain.bytes.data()),
            nonce + crypto_secretbox_NONCEBYTES, box.size() - crypto_secretbox_NONCEBYTES, nonce,
            reinterpret_cast<const unsigned char*>(key->bytes.constData())) != 0)
        return std::nullopt;
    return QString::fromUtf8(plain.bytes);
}

}  // namespace vantrel::settings
