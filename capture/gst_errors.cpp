// SPDX-License-Identifier: MIT
#include "capture/gst_errors.h"

#include "base/error.h"
#include "capture/gsthandle.h"

namespace vantrel::capture {
namespace {

QString errorText(const QString& message, gint code) {
    // Both arguments go in at once, so a "%2" inside the message stays as it is. The cast keeps a
    // negative code free of a minus sign: 12 gives ($C), -1 gives ($FFFFFFFF).
    return QStringLiteral("%1 ($%2).").arg(message, QString::number(uint(code), 16).toUpper());
}

}  // namespace

QString gstErrorText(const GError* error) {
    return errorText(QString::fromUtf8(error->message), error->code);
}

QString gstErrorText(GQuark domain, gint code) {
    const GstHandle<gchar> message = take(gst_error_get_message(domain, code));
    return errorText(QString::fromUtf8(message.get()), code);
}

void raiseGstError(const GError* error) { throw Error(gstErrorText(error)); }

void raiseGstError(GQuark domain, gint code) { throw Error(gstErrorText(domain, code)); }

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e) raiseGstError(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN);
    // Still a floating reference: the first bin the element is added to takes ownership of it.
    return e;
}

}  // namespace vantrel::capture
