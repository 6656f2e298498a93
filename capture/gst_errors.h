// SPDX-License-Identifier: MIT
#pragma once

#include <gst/gst.h>

#include <QString>

namespace vantrel::capture {

// The operator's text for a GStreamer failure: "<message> ($<code in upper-case hex>)."
QString gstErrorText(const GError* error);
// A failure GStreamer reports no error of its own for: its catalogue text for the code, so
// formatted.
QString gstErrorText(GQuark domain, gint code);

// Raise vantrel::Error with the text above.
[[noreturn]] void raiseGstError(const GError* error);
[[noreturn]] void raiseGstError(GQuark domain, gint code);

// A new element of factory (named name, or as GStreamer numbers it); raises the missing plug-in
// error when GStreamer has no such factory.
GstElement* makeElement(const char* factory, const char* name = nullptr);

}  // namespace vantrel::capture
