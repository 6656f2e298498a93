// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::clipboard {
// Declares the clipboard's log category for the sources that include this.
Q_DECLARE_LOGGING_CATEGORY(lcClipboard)
}
