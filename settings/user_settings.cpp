// SPDX-License-Identifier: MIT
#include "settings/user_settings.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "base/error.h"
#include "files/durable_file.h"
#include "settings/log.h"
#include "settings/photo_folder.h"
#include "settings/protect.h"
#include "settings/registry.h"

namespace vantrel::settings {
namespace {

using reg::Hive;
using reg::Key;

// The record's fields in store order.
constexpr QString UserSettings::*kFields[] = {&UserSettings::server, &UserSettings::user,
                                              &UserSettings::password, &UserSettings::photoFolder};
// The fields' value names in the store, as stores written by every earlier version name them.
const QString kStoredNames[] = {QStringLiteral("fip"), QStringLiteral("fuser"),
                                QStringLiteral("fpassword"), QStringLiteral("PhotoPath")};
// The key the values live in, below software (or the hive's root), named as in those stores.
const QString kSettingsKey = QStringLiteral("Info");

// The opening steps: "software" if it opens, the settings key created below it (or below the
// hive's root), then opened. The result is the key the values go to, or none. Every other handle is
// closed on the way, also when this raises.
std::optional<Key> openSettingsKey(Hive& hive) {
    std::optional<Key> current = hive.openKey(nullptr, QStringLiteral("software"));
    const Key* base = current ? &*current : nullptr;
    if (!hive.createKey(base, kSettingsKey))
        throw Error(QStringLiteral("Failed to create key %1").arg(kSettingsKey));
    if (std::optional<Key> opened = hive.openKey(base, kSettingsKey)) current = std::move(opened);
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
    return reg::stringData(type, data);
}

}  // namespace

QString storeFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vantrel/settings.reg");
}

UserSettings readUserSettings() {
    Hive hive(storeFilePath());
    const std::optional<Key> key = openSettingsKey(hive);
    const Key* k = key ? &*key : nullptr;
    UserSettings record;
    for (int i = 0; i < 4; ++i) record.*kFields[i] = readString(hive, k, kStoredNames[i]);
    if (isProtected(record.password)) {
        try {
            record.password = unprotectPassword(record.password);
        } catch (const Error& e) {
            // Never sent, and never protected again as if it were the password.
            record.lockedPassword = LockedPassword{record.password, e.text()};
            record.password.clear();
        }
    } else if (!record.password.isEmpty()) {
        qCInfo(lcSettings) << "the stored password is not protected; it will be at the next write";
    }
    return record;
}

void writeUserSettings(const UserSettings& record) {
    Hive hive(storeFilePath());
    const std::optional<Key> key = openSettingsKey(hive);
    const Key* k = key ? &*key : nullptr;
    // The values in store order, up to one that cannot be made (a password that cannot be
    // protected), which fails the write once the values before it are stored.
    QList<reg::Value> values;
    std::optional<Error> unmade;
    for (int i = 0; i < 4; ++i) {
        QString stored = record.*kFields[i];
        if (kFields[i] == &UserSettings::password) {
            try {
                stored =
                    record.lockedPassword ? record.lockedPassword->stored : protectPassword(stored);
            } catch (const Error& e) {
                unmade = e;
                break;
            }
        }
        values.append(reg::Value{kStoredNames[i], reg::REG_SZ, stored.toUtf8() + '\0'});
    }
    // One replacement of the store, so that a crash leaves the old record or the new one, never
    // a mix. When the whole cannot be stored, the values before the first one that does not fit
    // are, as writing them one by one would have left the store.
    for (qsizetype count = values.size(); count > 0; --count) {
        if (!hive.setValues(k, values.first(count))) continue;
        if (count < values.size())
            throw Error(QStringLiteral("Failed to set data for '%1'").arg(kStoredNames[count]));
        if (unmade) throw *unmade;
        qCDebug(lcSettings).noquote() << "settings written to" << storeFilePath();
        return;
    }
    throw Error(QStringLiteral("Failed to set data for '%1'").arg(kStoredNames[0]));
}

void loadSettings(UserSettings& userSettings, QString& photoDir, const Deployment& deployment) {
    // Left by a write that a crash cut short.
    files::removeStaleTemporaries(QFileInfo(storeFilePath()).absolutePath());
    files::removeStaleTemporaries(QFileInfo(passwordKeyPath()).absolutePath());
    userSettings = readUserSettings();
    photoDir =
        isExistingFolder(userSettings.photoFolder) ? userSettings.photoFolder : defaultPhotoDir();
    if (userSettings.user.isEmpty()) {
        userSettings.server = deployment.server;
        userSettings.user = deployment.user;
        userSettings.setPassword(deployment.password);
    }
    if (userSettings.lockedPassword) {
        throw Error(userSettings.lockedPassword->reason +
                    QStringLiteral(". Set the password again in 网络参数设置"));
    }
}

}  // namespace vantrel::settings
