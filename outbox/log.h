// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace vantrel::outbox {
// Declares lcOutbox() for sources that log under the outbox's category.
Q_DECLARE_LOGGING_CATEGORY(lcOutbox)
}
