// SPDX-License-Identifier: MIT
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <utility>

namespace vantrel::capture {

// How a handle releases what it holds and, for reference-counted kinds, adds a reference.
namespace handle_kind {

struct Object {  // GstObject and its subclasses
    static void release(gpointer p) { gst_object_unref(p); }
    static void addRef(gpointer p) { gst_object_ref(p); }
};
struct MiniObject {  // caps, samples, buffers
    static void release(gpointer p) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }
    static void addRef(gpointer p) { gst_mini_object_ref(GST_MINI_OBJECT_CAST(p)); }
};
struct String {  // text GLib allocated for us
    static void release(gpointer p) { g_free(p); }
};
struct Structure {
    static void release(gpointer p) { gst_structure_free(static_cast<GstStructure*>(p)); }
};
struct Error {
    static void release(gpointer p) { g_error_free(static_cast<GError*>(p)); }
};
struct Converter {
    static void release(gpointer p) {
        gst_video_converter_free(static_cast<GstVideoConverter*>(p));
    }
};

// The kind of each pointer type a handle holds (declarations only, looked up by overload).
Object of(GstObject*);
Object of(GstElement*);
Object of(GstElementFactory*);
Object of(GstBus*);
Object of(GstPad*);
Object of(GstDevice*);
Object of(GstDeviceMonitor*);
MiniObject of(GstCaps*);
MiniObject of(GstSample*);
MiniObject of(GstBuffer*);
String of(gchar*);
Structure of(GstStructure*);
Error of(GError*);
Converter of(GstVideoConverter*);
template <typename T>
using Of = decltype(of(static_cast<T*>(nullptr)));

template <typename Kind>
concept Counted = requires(gpointer p) {
    Kind::addRef(p);
};

}  // namespace handle_kind

// One owner of a GStreamer (or GLib) pointer. Adopting says which way the pointer comes:
// take() takes over the reference (or the memory) the call that gave it handed out; addRef()
// adds a reference to a borrowed one. Reference-counted kinds copy by adding a reference, the
// others only move.
template <typename T>
class GstHandle {
    using Kind = handle_kind::Of<T>;

public:
    GstHandle() = default;
    static GstHandle take(T* p) { return GstHandle(p); }
    static GstHandle addRef(T* p) requires handle_kind::Counted<Kind> {
        if (p) Kind::addRef(p);
        return GstHandle(p);
    }

    GstHandle(const GstHandle& other) requires handle_kind::Counted<Kind> : p_(other.p_) {
        if (p_) Kind::addRef(p_);
    }
    GstHandle& operator=(const GstHandle& other) requires handle_kind::Counted<Kind> {
        GstHandle copy(other);
        std::swap(p_, copy.p_);
        return *this;
    }
    GstHandle(GstHandle&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    GstHandle& operator=(GstHandle&& other) noexcept {
        GstHandle moved(std::move(other));
        std::swap(p_, moved.p_);
        return *this;
    }
    ~GstHandle() { reset(); }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) Kind::release(std::exchange(p_, nullptr));
    }
    // For a call that hands its result out through a pointer argument; what was held is
    // released first.
    T** out() {
        reset();
        return &p_;
    }

private:
    explicit GstHandle(T* p) : p_(p) {}
    T* p_ = nullptr;
};

template <typename T>
GstHandle<T> take(T* p) {
    return GstHandle<T>::take(p);
}
template <typename T>
GstHandle<T> addRef(T* p) {
    return GstHandle<T>::addRef(p);
}

}  // namespace vantrel::capture
