// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::text {
// Declares the logging category that reportError falls back to.
Q_DECLARE_LOGGING_CATEGORY(lcText)
}
