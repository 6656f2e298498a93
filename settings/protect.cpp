// SPDX-License-Identifier: MIT
#include "settings/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/error.h"
#include "files/durable_file.h"

namespace vantrel::settings {
namespace {

// Bytes a box adds to the password: a 24-byte nonce in front, then a 16-byte authentication tag
// before the encrypted text, 40 in all. protectPassword lays the bytes out in this order and
// unprotectPassword takes them apart by the same offsets, so both must change together.
constexpr qsizetype kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;

// Wipes a secret when it goes out of scope.
struct Secret {
    // Hand over an array that nothing else shares: on a shared QByteArray data() detaches, and the
    // wipe would then clear a fresh copy and leave the secret in the other one.
    explicit Secret(QByteArray b) : bytes(std::move(b)) {}
    // Leaves the source empty, so its destructor has nothing to wipe. Declaring this move also
    // removes copying, which keeps one holder per secret.
    Secret(Secret&& other) noexcept : bytes(std::exchange(other.bytes, {})) {}
    ~Secret() {
        if (!bytes.isEmpty()) sodium_memzero(bytes.data(), bytes.size());
    }
    QByteArray bytes;
};

// Must run before randombytes_buf and the secretbox calls. sodium_init returns 1 when it has
// already run, so repeated calls are fine and just a negative result is a failure.
void initSodium() {
    if (sodium_init() < 0) throw Error(QStringLiteral("Cannot initialise libsodium"));
}

// What is wrong with the key file, as the second half of a sentence: format holds %1 for the
// key's path and, with a detail, %2 for it.
Error keyProblem(const QString& format, const QString& detail = QString()) {
    // The two-argument arg() fills both places in one pass, so a "%2" that happens to be in the
    // path is not replaced by the detail.
    return Error(detail.isNull() ? format.arg(passwordKeyPath())
                                 : format.arg(passwordKeyPath(), detail));
}

// Takes errno by value, so that building the message cannot change it first.
Error cannotRead(int error) {
    return keyProblem(QStringLiteral("cannot read the password key %1: %2"), systemError(error));
}

QByteArray keyFileName() { return QFile::encodeName(QFileInfo(passwordKeyPath()).fileName()); }

// The key's folder, opened and checked; the key is read and made only in it, so nobody can
// swap another folder in on the way. Missing and not to be made: no descriptor.
files::FileDescriptor openKeyFolder(bool make) {
    const QString folder = QFileInfo(passwordKeyPath()).absolutePath();
    files::FileDescriptor dir;
    if (!make && !QFileInfo(folder).isDir()) return dir;
    if (const std::optional<QString> why = files::openPrivateFolder(folder, &dir))
        throw Error(*why);
    return dir;
}

// The key, or nothing when there is no key file (or no folder). A key file that someone else
// could have put there or changed raises, and nothing is read from it.
std::optional<Secret> readKey(const files::FileDescriptor& folder) {
    if (!folder.valid()) return std::nullopt;
    const files::FileDescriptor file(
        ::openat(folder.get(), keyFileName().constData(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP)
            throw keyProblem(QStringLiteral("the password key %1 is a symbolic link"));
        throw cannotRead(errno);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw cannotRead(errno);
    if (!S_ISREG(st.st_mode))
        throw keyProblem(QStringLiteral("the password key %1 is not a regular file"));
    if (st.st_uid != ::geteuid())
        throw keyProblem(QStringLiteral("the password key %1 is not owned by this user"));
    if ((st.st_mode & 07777) != 0600)
        throw keyProblem(QStringLiteral("the password key %1 has mode %2; it must be 0600"),
                         QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
    if (st.st_size != crypto_secretbox_KEYBYTES)
        throw keyProblem(QStringLiteral("the password key %1 has the wrong size: %2 bytes, not ") +
                             QString::number(crypto_secretbox_KEYBYTES),
                         QString::number(st.st_size));
    Secret key(QByteArray(crypto_secretbox_KEYBYTES, '\0'));
    const ssize_t n = ::read(file.get(), key.bytes.data(), key.bytes.size());
    if (n < 0) throw cannotRead(errno);
    if (n != crypto_secretbox_KEYBYTES) throw cannotRead(EIO);
    return key;
}

// Creates the key without ever replacing one (files::createDurablyAt), so a crash never leaves
// a half-written key and a copy starting at the same time keeps whichever key came first.
Secret createKey(const files::FileDescriptor& folder) {
    Secret key(QByteArray(crypto_secretbox_KEYBYTES, '\0'));
    randombytes_buf(key.bytes.data(), key.bytes.size());
    const int error = files::createDurablyAt(folder.get(), keyFileName(), key.bytes, 0600);
    if (error == 0) return key;
    if (error != EEXIST)
        throw keyProblem(QStringLiteral("cannot create the password key %1: %2"),
                         systemError(error));
    std::optional<Secret> theirs = readKey(folder);
    if (!theirs)
        throw keyProblem(QStringLiteral("the password key %1 went away while it was made"));
    return std::move(*theirs);
}

// The box inside stored text, or nothing when the text is not one.
std::optional<QByteArray> boxOf(const QString& stored, bool marked) {
    // A character outside Latin-1 becomes "?", which is not in the Base64 alphabet, so such text
    // fails to decode.
    const QByteArray base64 = (marked ? stored.mid(kProtectedMarker.size()) : stored).toLatin1();
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // 40 bytes take 56 Base64 characters, so an unmarked password shorter than that is never
    // mistaken for a box. Encoding again must give the identical text, which turns away unpadded
    // or otherwise irregular Base64.
    if (!decoded || decoded.decoded.size() < kOverhead || base64 != decoded.decoded.toBase64())
        return std::nullopt;
    return decoded.decoded;
}

}  // namespace

QString passwordKeyPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/vantrel/password.key");
}

QString protectPassword(const QString& password) {
    if (password.isEmpty()) return {};
    try {
        initSodium();
        const files::FileDescriptor folder = openKeyFolder(true);
        std::optional<Secret> existing = readKey(folder);
        const Secret key = existing ? std::move(*existing) : createKey(folder);
        const Secret plain(password.toUtf8());
        QByteArray out(kOverhead + plain.bytes.size(), '\0');
        auto* nonce = reinterpret_cast<unsigned char*>(out.data());
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(plain.bytes.constData()),
                              plain.bytes.size(), nonce,
                              reinterpret_cast<const unsigned char*>(key.bytes.constData()));
        return kProtectedMarker + QString::fromLatin1(out.toBase64());
    } catch (const Error& e) {
        throw Error(QStringLiteral("Cannot protect the FTP password: %1").arg(e.text()));
    }
}

// Text with the marker counts as protected even when its Base64 is damaged. unprotectPassword then
// raises, and the damaged text is not used as a password.
bool isProtected(const QString& stored) {
    return stored.startsWith(kProtectedMarker) || boxOf(stored, false).has_value();
}

QString unprotectPassword(const QString& stored) {
    try {
        const std::optional<QByteArray> box = boxOf(stored, stored.startsWith(kProtectedMarker));
        if (!box) throw Error(QStringLiteral("the stored value is damaged"));
        initSodium();
        const std::optional<Secret> key = readKey(openKeyFolder(false));
        if (!key) throw keyProblem(QStringLiteral("the password key %1 does not exist"));
        Secret plain(QByteArray(box->size() - kOverhead, '\0'));
        const auto* nonce = reinterpret_cast<const unsigned char*>(box->constData());
        if (crypto_secretbox_open_easy(
                reinterpret_cast<unsigned char*>(plain.bytes.data()),
                nonce + crypto_secretbox_NONCEBYTES, box->size() - crypto_secretbox_NONCEBYTES,
                nonce, reinterpret_cast<const unsigned char*>(key->bytes.constData())) != 0)
            throw keyProblem(QStringLiteral("it was protected with another key than %1"));
        return QString::fromUtf8(plain.bytes);
    } catch (const Error& e) {
        throw Error(
            QStringLiteral("The stored FTP password cannot be unprotected: %1").arg(e.text()));
    }
}

}  // namespace vantrel::settings
