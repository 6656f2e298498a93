// SPDX-License-Identifier: MIT
#include "capture/log.h"

namespace vantrel::capture {
// Qt's logging rules switch these messages on or off by this name.
Q_LOGGING_CATEGORY(lcCapture, "vantrel.capture")
}
