// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "app/version.h"

// Who the program is, to the operator and to the desktop.
namespace vantrel::app {

// The application title: the caption of the standard error box and of the program's own
// dialogs, and the start of the main window's caption.
inline const QString kApplicationTitle = QStringLiteral("Vantrel");
// The command's name, as --version and --help show it.
inline constexpr char kProgramName[] = "vantrel";
// The application id: the desktop entry, the icons and the metainfo are named for it.
inline const QString kDesktopFileName = QStringLiteral("io.github.vantrel.Vantrel");

// The main window's caption: the release as year, month and day of the design, "Vantrel
// V11年6月15日  " (two blanks at the end) for 11.6.15.
inline QString mainWindowCaption() {
    return QStringLiteral("%1 V%2年%3月%4日  ")
        .arg(kApplicationTitle)
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionPatch);
}

}  // namespace vantrel::app
