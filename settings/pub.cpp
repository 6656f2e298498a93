#include "settings/pub.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "settings/log.h"
#include "settings/protect.h"
#include "settings/registry.h"
#include "text/error.h"

Q_LOGGING_CATEGORY(lcSettings, "vantrel.settings")

namespace vantrel::settings {

TUserInfo UserInfo;

namespace {

using reg::Hive;
using reg::Key;

// The record's fields in store order.
constexpr QString TUserInfo::*kFields[] = {&TUserInfo::fip, &TUserInfo::fuser,
                                           &TUserInfo::fpassword, &TUserInfo::PhotoPath};
// Runs parallel to kFields: entry i names the value that holds field i. A new field needs an entry
// in both, and the loops below count to 4.
const QString kNames[] = {QStringLiteral("fip"), QStringLiteral("fuser"),
                          QStringLiteral("fpassword"), QStringLiteral("PhotoPath")};
const QString kInfo = QStringLiteral("Info");

// The opening steps: "software" if it opens, "Info" created below it (or below the hive's
// root), then opened. The result is the key the values go to, or none. Every other handle is
// closed on the way, also when this raises.
std::optional<Key> openInfo(Hive& hive) {
    // Without "software" the base is null, which stands for the hive's root, so "Info" is then
    // created at the top level.
    std::optional<Key> current = hive.openKey(nullptr, QStringLiteral("software"));
    const Key* base = current ? &*current : nullptr;
    // The handle createKey returns is a temporary and closes at the end of the condition; the key
    // is opened again below.
    if (!hive.createKey(base, kInfo))
        throw Error(QStringLiteral("Failed to create key %1").arg(kInfo));
    // base points into current, so it must not be used after this assignment, which closes the
    // "software" handle. If "Info" does not open, current stays what it was.
    if (std::optional<Key> info = hive.openKey(base, kInfo)) current = std::move(info);
    return current;
}

QString readString(const Hive& hive, const Key* key, const QString& name) {
    quint32 type = reg::REG_NONE;
    qsizetype size = 0;
    if (!hive.queryValueInfo(key, name, &type, &size) || size == 0) return {};
    QByteArray data(size, '\0');
    if (!hive.queryValueData(key, name, &data))
        throw Error(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ)
        throw Error(QStringLiteral("Invalid data type for '%1'").arg(name));
    const qsizetype nul = data.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? data : data.left(nul));
}

bool canWrite(const QString& dir) {
    return !dir.isEmpty() && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

}  // namespace

QString storeFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vantrel/settings.reg");
}

TUserInfo ReadUserInfo() {
    Hive hive(storeFilePath());
    const std::optional<Key> key = openInfo(hive);
    const Key* k = key ? &*key : nullptr;
    TUserInfo info;
    for (int i = 0; i < 4; ++i) info.*kFields[i] = readString(hive, k, kNames[i]);
    if (!info.fpassword.isEmpty()) {
        if (std::optional<QString> plain = unprotectPassword(info.fpassword))
            info.fpassword = *plain;
        else
            qCInfo(lcSettings)
                << "the stored password is not protected; it will be at the next write";
    }
    return info;
}

void WriteUserInfo(const TUserInfo& info) {
    Hive hive(storeFilePath());
    const std::optional<Key> key = openInfo(hive);
    for (int i = 0; i < 4; ++i) {
        const QString& text = info.*kFields[i];
        const QString stored = kFields[i] == &TUserInfo::fpassword ? protectPassword(text) : text;
        if (!hive.setValue(key ? &*key : nullptr, kNames[i], reg::REG_SZ, stored.toUtf8() + '\0'))
            throw Error(QStringLiteral("Failed to set data for '%1'").arg(kNames[i]));
    }
    qCDebug(lcSettings).noquote() << "settings written to" << storeFilePath();
}

bool isExistingFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// An installed program (in the program folder of the install prefix it was built for) keeps no
// photos in its own folder, also where the user may write there (root).
static bool isInstalled(const QString& dir) {
    const QString installed = QFileInfo(QStringLiteral(VANTREL_INSTALL_BINDIR)).canonicalFilePath();
    return !installed.isEmpty() && QFileInfo(dir).canonicalFilePath() == installed;
}

QString defaultPhotoDir(const QString& programDir) {
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    if (!isInstalled(dir) && canWrite(dir)) return dir.endsWith(u'/') ? dir : dir + u'/';
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath();
    if (!QDir().mkpath(pictures))
        qCWarning(lcSettings).noquote() << "cannot create the photo folder" << pictures;
    return pictures.endsWith(u'/') ? pictures : pictures + u'/';
}

void SettingsStep(TUserInfo& userInfo, QString& photoDir, const Deployment& deployment) {
    userInfo = ReadUserInfo();
    photoDir = isExistingFolder(userInfo.PhotoPath) ? userInfo.PhotoPath : defaultPhotoDir();
    if (userInfo.fuser.isEmpty()) {
        userInfo.fip = deployment.server;
        userInfo.fuser = deployment.user;
        userInfo.fpassword = deployment.password;
    }
}

}  // namespace vantrel::settings
