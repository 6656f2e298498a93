// SPDX-License-Identifier: MIT
#include "settings/log.h"

namespace vantrel::settings {
// Defines the logging category that the settings code writes to.
Q_LOGGING_CATEGORY(lcSettings, "vantrel.settings")
}
