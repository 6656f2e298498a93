// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::settings {
// Declares the settings logging category, defined once in log.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
}
