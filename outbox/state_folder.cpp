/*
 * Builds the state folder's path from the environment, without creating the folder or checking
 * that it exists.
 */
#include "outbox/state_folder.h"

#include <QDir>

namespace vantrel::outbox {

QString stateFolder() {
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.local/state";
    return QDir::cleanPath(base + "/vantrel");
}

}  // namespace vantrel::outbox
