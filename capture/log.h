// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::capture {
// Only declares lcCapture; its single definition belongs in one source file.
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
}
