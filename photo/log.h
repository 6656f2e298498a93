// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::photo {
// Makes lcPhoto() known to sources that log photo messages.
Q_DECLARE_LOGGING_CATEGORY(lcPhoto)
}
