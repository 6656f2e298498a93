// SPDX-License-Identifier: MIT
#include "text/log.h"

namespace vantrel::text {
// Defines the one logging category behind the declaration in text/log.h.
Q_LOGGING_CATEGORY(lcText, "vantrel.text")
}
