// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::files {
Q_DECLARE_LOGGING_CATEGORY(lcFiles)
}
