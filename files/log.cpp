// SPDX-License-Identifier: MIT
#include "files/log.h"

namespace vantrel::files {
Q_LOGGING_CATEGORY(lcFiles, "vantrel.files")
}
