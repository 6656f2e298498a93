// SPDX-License-Identifier: MIT
#include "capture/initialise.h"

#include <gst/gst.h>

#include "base/error.h"
#include "capture/gst_errors.h"
#include "capture/gsthandle.h"

namespace vantrel::capture {

void initialise() {
    GstHandle<GError> error;
    // The exception's text is built before unwinding frees the GError. Initialising again later is
    // harmless and succeeds at once.
    if (!gst_init_check(nullptr, nullptr, error.out())) raiseGstError(error.get());
    for (const char* factory : {"appsink", "videoconvert", "tee"}) {
        // Only looks the factory up, making no element; the temporary handle drops the reference
        // found.
        if (take(gst_element_factory_find(factory))) continue;
        // The grab element's fixed text, under the name the operators' documents give it.
        if (qstrcmp(factory, "appsink") == 0)
            throw Error(
                QStringLiteral("The SampleGrabber Filter is not available on this system."));
        throw Error(QStringLiteral("The GStreamer element \"%1\" is not available on this system.")
                        .arg(QLatin1String(factory)));
    }
}

void prepareSourceListing() {
    initialise();
    // Needs the registry that initialise() set up; providers ranked below marginal are left out.
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL);
    for (GList* f = factories; f; f = f->next) {
        auto* factory = GST_DEVICE_PROVIDER_FACTORY(f->data);
        if (!gst_device_provider_factory_has_classes(factory, "Video/Source")) continue;
        // Null when the plug-in fails to load: that provider is passed over. Dropping the returned
        // reference does not unload the plug-in.
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
            gst_object_unref(loaded);
    }
    // Releases the factories along with the list, so only after the loop.
    gst_plugin_feature_list_free(factories);
}

}  // namespace vantrel::capture
