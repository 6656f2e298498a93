// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/codepage.h"

// The installation's own settings, from the deployment file vantrel.ini (UTF-8 INI):
//   [network] server=, user=, password=   default network parameters
//   [text]    codepage=                   the "ANSI code page" (default GB18030)
//   [ftp]     port=                       FTP port, 1-65535 (default 21)
//             mode=active|passive         the data connection (default active)
//             tls=off|explicit            explicit FTPS (default off)
//             cafile=                     certificates to trust under TLS (default: the
//                                         system's CA store); relative to the file's folder
//   [upload]  retry=on|off                failed uploads kept and retried (default off)
//             journal=on|off              a journal line for every photo event (default off)
//             verify=off|size             "SIZE" after each upload (default off)
//   [sources] <display name>=<GStreamer description>, extra capture sources in file order
//   [capture] autostart=last              start the last source that started, at start-up
//             mode=WxH@FPS                read cameras in this mode where they offer it
//             controls=on|off             picture controls per camera, kept (default off)
//             face=off|guide|frame        the face's outline over the preview; with frame the
//                                         take is also framed on it (default off)
namespace vantrel::settings {

struct CaptureModeSetting {
    int width = 0, height = 0;
    int fpsNumerator = 0, fpsDenominator = 1;
};

// "WxH@FPS" or "WxH@N/D" (e.g. "1280x720@30", "1920x1080@30000/1001"); none for anything else.
std::optional<CaptureModeSetting> parseCaptureMode(const QString& text);

// What the program does with the face in the live picture: nothing, outline it over the
// preview, or outline it and frame the take on it.
enum class FaceUse { Off, Guide, Frame };

struct Deployment {
    QString server, user, password;
    QString codePage = QString::fromLatin1(text::kDefaultCodePage);
    quint16 ftpPort = 21;
    bool ftpPassive = false;
    bool ftpTls = false;
    QString ftpCaFile;
    bool uploadRetry = false;
    bool uploadJournal = false;
    bool uploadVerifySize = false;
    QList<QPair<QString, QString>> sources;
    bool autostartLast = false;
    std::optional<CaptureModeSetting> captureMode;
    bool pictureControls = false;
    FaceUse face = FaceUse::Off;
    // The frontal-face cascade; empty for the packaged one. Not read from the file.
    QString faceCascade;
};

// Where the file is looked for, in order: beside the executable, then /etc/vantrel/.
QStringList deploymentPaths();

// Reads the first of paths that exists; none: the defaults above. Raises vantrel::Error, naming
// the file and line, when it cannot be read or is malformed.
Deployment loadDeployment(const QStringList& paths = deploymentPaths());

// Parses the text of a deployment file; path names it in errors.
Deployment parseDeployment(const QByteArray& text, const QString& path);

}  // namespace vantrel::settings
