// SPDX-License-Identifier: MIT
#include "upload/log.h"

namespace vantrel::upload {
// Defines the logging category whose messages carry the name "vantrel.upload".
Q_LOGGING_CATEGORY(lcUpload, "vantrel.upload")
}
