// SPDX-License-Identifier: MIT
#include "outbox/log.h"

namespace vantrel::outbox {
// Defines the lcOutbox category once; a second definition would not link.
Q_LOGGING_CATEGORY(lcOutbox, "vantrel.outbox")
}
