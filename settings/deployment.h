#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The installation's own settings, from the deployment file vantrel.ini (UTF-8 INI):
//   [network] server=, user=, password=   default network parameters
//   [text]    codepage=                   the "ANSI code page" (default GB18030)
//   [ftp]     port=                       FTP port, 1-65535 (default 21)
//             mode=active|passive         the data connection (default active)
//             tls=off|explicit            explicit FTPS (default off)
//             cafile=                     certificates to trust under TLS (default: the
//                                         system's CA store); relative to the file's folder
//   [sources] <display name>=<GStreamer description>, extra capture sources in file order
namespace vantrel::settings {

struct Deployment {
    QString server, user, password;
    QString codePage = QStringLiteral("GB18030");
    quint16 ftpPort = 21;
    bool ftpPassive = false;
    bool ftpTls = false;
    QString ftpCaFile;
    QList<QPair<QString, QString>> sources;
};

// Where the file is looked for, in order: beside the executable, then /etc/vantrel/.
QStringList deploymentPaths();

// Reads the first of paths that exists; none: the defaults above. Raises vantrel::Error, naming
// the file and line, when it cannot be read or is malformed.
Deployment loadDeployment(const QStringList& paths = deploymentPaths());

// Parses the text of a deployment file; path names it in errors.
Deployment parseDeployment(const QByteArray& text, const QString& path);

}  // namespace vantrel::settings
