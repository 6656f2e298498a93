// SPDX-License-Identifier: MIT
#include "app/log.h"

namespace vantrel::app {
// Defines the category once; other sources only declare it.
Q_LOGGING_CATEGORY(lcApp, "vantrel.app")
}
