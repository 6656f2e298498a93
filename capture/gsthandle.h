#pragma once

#include <gst/gst.h>

#include <memory>

namespace vantrel::capture {

// Owning handles for GStreamer objects. A handle takes over the reference it is given; use
// ref() to add one for a borrowed pointer.
struct GstUnref {
    void operator()(GstObject* p) const { gst_object_unref(p); }
    void operator()(GstElement* p) const { gst_object_unref(p); }
    void operator()(GstBus* p) const { gst_object_unref(p); }
    void operator()(GstPad* p) const { gst_object_unref(p); }
    void operator()(GstDevice* p) const { gst_object_unref(p); }
    void operator()(GstDeviceMonitor* p) const { gst_object_unref(p); }
    void operator()(GstCaps* p) const { gst_caps_unref(p); }
    void operator()(GstSample* p) const { gst_sample_unref(p); }
    void operator()(GError* p) const { g_error_free(p); }
};

template <typename T>
using GstHandle = std::unique_ptr<T, GstUnref>;

template <typename T>
GstHandle<T> adopt(T* p) {
    return GstHandle<T>(p);
}

template <typename T>
GstHandle<T> ref(T* p) {
    if (p) gst_object_ref(p);
    return GstHandle<T>(p);
}

}  // namespace vantrel::capture
