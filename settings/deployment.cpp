// SPDX-License-Identifier: MIT
#include "settings/deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "base/error.h"
#include "settings/log.h"

namespace vantrel::settings {

// Locates an ini file and turns its text into a Deployment, the value that carries the program's
// site settings. deploymentPaths gives the candidates in order of preference, loadDeployment
// settles on the first that exists, and parseDeployment walks its lines, handing two-word values
// to choice and the camera mode to parseCaptureMode. A malformed line raises an Error naming path
// and line, so a caller gets a complete Deployment or none, while an unrecognised key is only
// logged. No state is kept between calls.
QStringList deploymentPaths() {
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel.ini"),
            QStringLiteral("/etc/vantrel/vantrel.ini")};
}

// Reads "1280x720@30" as 1280, 720 and 30/1, and "1920 x 1080 @ 30000/1001" with its denominator.
// Returns nullopt instead of raising, because the line number for a message is known only to
// parseDeployment.
std::optional<CaptureModeSetting> parseCaptureMode(const QString& text) {
    // The digit limits keep every captured number, at most 999999, within int, so the toInt calls
    // below cannot overflow.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,5})\\s*[xX]\\s*(\\d{1,5})\\s*@\\s*(\\d{1,6})(?:/(\\d{1,6}))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const CaptureModeSetting mode{m.captured(1).toInt(), m.captured(2).toInt(),
                                  m.captured(3).toInt(),
                                  m.captured(4).isEmpty() ? 1 : m.captured(4).toInt()};
    // The pattern admits zeros: "0x720@30" and "1280x720@30/0" match but are refused here, so the
    // frame rate never has a zero denominator.
    if (mode.width <= 0 || mode.height <= 0 || mode.fpsNumerator <= 0 || mode.fpsDenominator <= 0)
        return std::nullopt;
    return mode;
}

// The files are alternatives, not layers: once one exists, later paths are not consulted, not even
// for keys it omits.
Deployment loadDeployment(const QStringList& paths) {
    for (const QString& path : paths) {
        if (!QFile::exists(path)) continue;
        QFile file(path);
        // A file that exists but cannot be opened stops the load, rather than letting a later file
        // or the defaults silently take its place.
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        qCInfo(lcSettings).noquote() << "deployment file" << path;
        return parseDeployment(file.readAll(), path);
    }
    qCInfo(lcSettings) << "no deployment file; empty network defaults";
    return {};
}

namespace {

// A value of two words, in any case: false for the first, true for the second.
template <class Fail>
bool choice(const QString& value, QStringView first, QStringView second, const Fail& fail,
            const char* what) {
    if (value.compare(first, Qt::CaseInsensitive) == 0) return false;
    if (value.compare(second, Qt::CaseInsensitive) == 0) return true;
    // An empty value matches neither word and ends here too. Taking the caller's fail puts the
    // path and line number into the message.
    throw fail(QStringLiteral("%1 must be %2 or %3, not \"%4\"")
                   .arg(QLatin1String(what), first, second, value));
}

}  // namespace

// Written by hand rather than with QSettings, which reorders keys and mangles non-ASCII ones:
// [sources] keeps its file order and its Chinese display names.
Deployment parseDeployment(const QByteArray& text, const QString& path) {
    // Starts with the defaults, which stand for every key the file leaves out.
    Deployment d;
    QString section;
    // Splitting the raw bytes is sound because in UTF-8 the byte 0x0A occurs only as a line feed.
    // A carriage return left by CRLF endings goes with the trimming below.
    const QList<QByteArray> lines =
        text.startsWith("\xEF\xBB\xBF") ? text.mid(3).split('\n') : text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto fail = [&](const QString& why) {
            return Error(QStringLiteral("%1, line %2: %3")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(i + 1)
                             .arg(why));
        };
        // A fresh decoder for each line, so no decoding state passes from one line to the next.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString line = QString(utf8.decode(lines[i])).trimmed();
        if (utf8.hasError()) throw fail(QStringLiteral("not UTF-8 text"));
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            // The length test refuses "[]". "[ ]" passes but leaves the section empty, so a key
            // after it is reported as outside any section.
            if (!line.endsWith(u']') || line.size() < 3)
                throw fail(QStringLiteral("a section line must look like [name]"));
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        // Only the first "=" separates: "password=a=b" gives "a=b". A ";" or "#" later in the line
        // belongs to the value.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) throw fail(QStringLiteral("\"key=value\" expected"));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.isEmpty()) throw fail(QStringLiteral("empty key"));
        if (section.isEmpty()) throw fail(QStringLiteral("\"%1\" is outside any section").arg(key));
        const QString k = key.toLower();
        // Any key is accepted here and keeps its case. A repeated key adds another entry, whereas
        // in the other sections the last line wins.
        if (section == u"sources") {
            if (value.isEmpty())
                throw fail(QStringLiteral("source \"%1\" has no description").arg(key));
            d.sources.append({key, value});
        } else if (section == u"network" && k == u"server") {
            d.server = value;
        } else if (section == u"network" && k == u"user") {
            d.user = value;
        } else if (section == u"network" && k == u"password") {
            d.password = value;
        } else if (section == u"text" && k == u"codepage") {
            // An empty value brings back the default, even after an earlier line set another code
            // page.
            d.codePage = value.isEmpty() ? Deployment().codePage : value;
        } else if (section == u"ftp" && k == u"port") {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            // An empty value already fails the conversion, so front() is never called on an empty
            // string. The digit test refuses a leading sign, as in "+21".
            if (!ok || port < 1 || port > 65535 || !value.front().isDigit())
                throw fail(
                    QStringLiteral("the FTP port must be a number from 1 to 65535, not \"%1\"")
                        .arg(value));
            d.ftpPort = quint16(port);
        } else if (section == u"upload" && (k == u"retry" || k == u"journal")) {
            const QString v = value.toLower();
            if (v != u"on" && v != u"off")
                throw fail(
                    QStringLiteral("%1 must be \"on\" or \"off\", not \"%2\"").arg(k, value));
            (k == u"retry" ? d.uploadRetry : d.uploadJournal) = v == u"on";
        } else if (section == u"upload" && k == u"verify") {
            // The order of the two words matters: choice returns true for the second.
            d.uploadVerifySize = choice(value, u"off", u"size", fail, "verify");
        } else if (section == u"capture" && k == u"autostart") {
            d.autostartLast = choice(value, u"off", u"last", fail, "autostart");
        } else if (section == u"capture" && k == u"controls") {
            d.pictureControls = choice(value, u"off", u"on", fail, "controls");
        } else if (section == u"capture" && k == u"face") {
            const QString v = value.toLower();
            if (v == u"off")
                d.face = FaceUse::Off;
            else if (v == u"guide")
                d.face = FaceUse::Guide;
            else if (v == u"frame")
                d.face = FaceUse::Frame;
            else
                throw fail(
                    QStringLiteral("face must be off, guide or frame, not \"%1\"").arg(value));
        } else if (section == u"capture" && k == u"mode") {
            // An empty mode is valid and clears one set by an earlier line.
            if (value.isEmpty()) {
                d.captureMode.reset();
                continue;
            }
            d.captureMode = parseCaptureMode(value);
            if (!d.captureMode)
                throw fail(QStringLiteral("the camera mode must look like 1280x720@30, not \"%1\"")
                               .arg(value));
        } else if (section == u"ftp" && k == u"mode") {
            d.ftpPassive = choice(value, u"active", u"passive", fail, "the FTP mode");
        } else if (section == u"ftp" && k == u"tls") {
            d.ftpTls = choice(value, u"off", u"explicit", fail, "the FTP TLS setting");
        } else if (section == u"ftp" && k == u"cafile") {
            // A relative name is taken from the ini file's own folder, not the working directory:
            // "ca.pem" in /etc/vantrel/vantrel.ini becomes /etc/vantrel/ca.pem. An absolute path
            // stays as it is.
            d.ftpCaFile = value.isEmpty() ? QString() : QFileInfo(path).dir().filePath(value);
        } else {
            // Also reached by a known key in the wrong section. The value is left out of the log,
            // since it may be a misplaced password.
            qCWarning(lcSettings).noquote() << path << "line" << i + 1 << ": unknown key" << key
                                            << "in [" + section + "] ignored";
        }
    }
    return d;
}

}  // namespace vantrel::settings
