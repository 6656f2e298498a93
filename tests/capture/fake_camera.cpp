#include "fake_camera.h"

#include <gst/gst.h>

#include <mutex>

namespace fake_camera {
namespace {

std::mutex g_mutex;
QList<Camera> g_cameras;

// A device whose element is a parsed description.
struct FakeDevice {
    GstDevice parent;
    gchar* element;
};
struct FakeDeviceClass {
    GstDeviceClass parent;
};
G_DEFINE_TYPE(FakeDevice, fake_device, GST_TYPE_DEVICE)

GstElement* fakeCreateElement(GstDevice* device, const gchar* name) {
    GstElement* e = gst_parse_bin_from_description(reinterpret_cast<FakeDevice*>(device)->element,
                                                   TRUE, nullptr);
    if (e && name) gst_element_set_name(e, name);
    return e;
}
void fakeDeviceFinalize(GObject* object) {
    g_free(reinterpret_cast<FakeDevice*>(object)->element);
    G_OBJECT_CLASS(fake_device_parent_class)->finalize(object);
}
void fake_device_class_init(FakeDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = fakeCreateElement;
    G_OBJECT_CLASS(klass)->finalize = fakeDeviceFinalize;
}
void fake_device_init(FakeDevice*) {}

GstDevice* makeDevice(const Camera& c, bool pipewireStyle) {
    const QByteArray path = c.path.toUtf8();
    GstStructure* props =
        pipewireStyle ? gst_structure_new("pipewire-proplist", "api.v4l2.path", G_TYPE_STRING,
                                          path.constData(), "object.path", G_TYPE_STRING,
                                          ("v4l2:" + path).constData(), nullptr)
                      : gst_structure_new("v4l2deviceprovider", "device.path", G_TYPE_STRING,
                                          path.constData(), nullptr);
    GstCaps* caps = gst_caps_from_string(c.caps.toUtf8().constData());
    auto* d = static_cast<FakeDevice*>(
        g_object_new(fake_device_get_type(), "display-name", c.name.toUtf8().constData(), "caps",
                     caps, "device-class", "Video/Source", "properties", props, nullptr));
    d->element = g_strdup(c.element.toUtf8().constData());
    gst_caps_unref(caps);
    gst_structure_free(props);
    return GST_DEVICE(d);
}

// One provider type, registered under two names: the PipeWire-style one offers only the
// cameras marked bothProviders.
GList* probe(GstDeviceProvider* provider) {
    const bool pipewire = g_str_equal(
        gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(gst_device_provider_get_factory(provider))),
        "fakepwprovider");
    std::lock_guard lock(g_mutex);
    GList* list = nullptr;
    for (const Camera& c : g_cameras)
        if (!pipewire || c.bothProviders)
            list = g_list_append(list, gst_object_ref_sink(makeDevice(c, pipewire)));
    return list;
}

struct Provider {
    GstDeviceProvider parent;
};
struct ProviderClass {
    GstDeviceProviderClass parent;
};
G_DEFINE_TYPE(Provider, fake_provider, GST_TYPE_DEVICE_PROVIDER)
void fake_provider_class_init(ProviderClass* klass) {
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = probe;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Fake camera",
                                                  "Video/Source", "test cameras", "tests");
}
void fake_provider_init(Provider*) {}

}  // namespace

void plug(const QList<Camera>& cameras) {
    static const bool registered = [] {
        gst_device_provider_register(nullptr, "fakev4l2provider", GST_RANK_PRIMARY + 1,
                                     fake_provider_get_type());
        gst_device_provider_register(nullptr, "fakepwprovider", GST_RANK_PRIMARY,
                                     fake_provider_get_type());
        return true;
    }();
    (void)registered;
    std::lock_guard lock(g_mutex);
    g_cameras = cameras;
}

}  // namespace fake_camera
