// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::app {
// Declares lcApp for sources that log through qCInfo or qCWarning.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
}
