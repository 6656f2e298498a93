// SPDX-License-Identifier: MIT
#include "fake_camera.h"

#include <gst/gst.h>

#include <algorithm>
#include <mutex>

namespace fake_camera {
namespace {

std::mutex g_mutex;
QList<Camera> g_cameras;
QList<GstDeviceProvider*> g_started;  // providers a monitor has started

QString key(const Camera& c) { return c.name + '|' + c.path + '|' + c.serial; }
void announce(GstDeviceProvider* provider);

// A device whose element is a parsed description.
struct FakeDevice {
    GstDevice parent;
    gchar* element;
    gchar* key;  // of its camera
    gboolean goneAfterFirstFrame;
};
struct FakeDeviceClass {
    GstDeviceClass parent;
};
G_DEFINE_TYPE(FakeDevice, fake_device, GST_TYPE_DEVICE)

// On the element's streaming thread, as the first frame leaves it.
GstPadProbeReturn unplugOnFirstFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
    const QString& gone = *static_cast<QString*>(data);
    std::lock_guard lock(g_mutex);
    g_cameras.removeIf([&](const Camera& c) { return key(c) == gone; });
    for (GstDeviceProvider* provider : g_started) announce(provider);
    return GST_PAD_PROBE_REMOVE;
}

GstElement* fakeCreateElement(GstDevice* device, const gchar* name) {
    auto* fake = reinterpret_cast<FakeDevice*>(device);
    GstElement* e = gst_parse_bin_from_description(fake->element, TRUE, nullptr);
    if (e && name) gst_element_set_name(e, name);
    if (e && fake->goneAfterFirstFrame) {
        GstPad* pad = gst_element_get_static_pad(e, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, unplugOnFirstFrame,
                          new QString(QString::fromUtf8(fake->key)),
                          [](gpointer key) { delete static_cast<QString*>(key); });
        gst_object_unref(pad);
    }
    return e;
}
void fakeDeviceFinalize(GObject* object) {
    g_free(reinterpret_cast<FakeDevice*>(object)->element);
    g_free(reinterpret_cast<FakeDevice*>(object)->key);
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
    d->key = g_strdup(key(c).toUtf8().constData());
    d->goneAfterFirstFrame = c.goneAfterFirstFrame;
    gst_caps_unref(caps);
    gst_structure_free(props);
    return GST_DEVICE(d);
}

GType fake_pw_provider_get_type();

// The PipeWire-style provider is a type of its own: a provider's factory is kept per class, so
// two registrations of one type would give both the same.
bool isPipewire(GstDeviceProvider* provider) {
    return G_TYPE_CHECK_INSTANCE_TYPE(provider, fake_pw_provider_get_type());
}

// The PipeWire-style provider offers only the cameras marked bothProviders.
QList<Camera> offered(GstDeviceProvider* provider) {
    QList<Camera> out;
    for (const Camera& c : g_cameras)
        if (!isPipewire(provider) || c.bothProviders) out.append(c);
    return out;
}

GList* probe(GstDeviceProvider* provider) {
    std::lock_guard lock(g_mutex);
    GList* list = nullptr;
    for (const Camera& c : offered(provider))
        list = g_list_append(list, gst_object_ref_sink(makeDevice(c, isPipewire(provider))));
    return list;
}

gboolean start(GstDeviceProvider* provider) {
    std::lock_guard lock(g_mutex);
    for (const Camera& c : offered(provider))
        gst_device_provider_device_add(provider, makeDevice(c, isPipewire(provider)));
    g_started.append(provider);
    return TRUE;
}

void stop(GstDeviceProvider* provider) {
    std::lock_guard lock(g_mutex);
    g_started.removeAll(provider);
}

// Tells a started provider what changed: the cameras gone, then the new ones.
void announce(GstDeviceProvider* provider) {
    QList<Camera> wanted = offered(provider);
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* l = devices; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        const QString k = QString::fromUtf8(reinterpret_cast<FakeDevice*>(device)->key);
        const auto kept = std::find_if(wanted.begin(), wanted.end(),
                                       [&](const Camera& c) { return key(c) == k; });
        if (kept != wanted.end())
            wanted.erase(kept);
        else
            gst_device_provider_device_remove(provider, device);
    }
    g_list_free_full(devices, gst_object_unref);
    for (const Camera& c : wanted)
        gst_device_provider_device_add(provider, makeDevice(c, isPipewire(provider)));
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
    GST_DEVICE_PROVIDER_CLASS(klass)->start = start;
    GST_DEVICE_PROVIDER_CLASS(klass)->stop = stop;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Fake camera",
                                                  "Video/Source", "test cameras", "tests");
}
void fake_provider_init(Provider*) {}

struct PwProvider {
    Provider parent;
};
struct PwProviderClass {
    ProviderClass parent;
};
G_DEFINE_TYPE(PwProvider, fake_pw_provider, fake_provider_get_type())
void fake_pw_provider_class_init(PwProviderClass*) {}
void fake_pw_provider_init(PwProvider*) {}

}  // namespace

void plug(const QList<Camera>& cameras) {
    static const bool registered = [] {
        gst_device_provider_register(nullptr, "fakev4l2provider", GST_RANK_PRIMARY + 1,
                                     fake_provider_get_type());
        gst_device_provider_register(nullptr, "fakepwprovider", GST_RANK_PRIMARY,
                                     fake_pw_provider_get_type());
        return true;
    }();
    (void)registered;
    std::lock_guard lock(g_mutex);
    g_cameras = cameras;
    for (GstDeviceProvider* provider : g_started) announce(provider);
}

}  // namespace fake_camera
