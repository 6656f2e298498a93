// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::upload {
// Declares the logging category, so that several sources share one definition.
Q_DECLARE_LOGGING_CATEGORY(lcUpload)
}
