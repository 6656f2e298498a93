// SPDX-License-Identifier: MIT
#include "fake_camera.h"

#include <gst/gst.h>
#include <gst/video/colorbalance.h>

#include <QHash>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace fake_camera {
namespace {

// Provides GStreamer with cameras that exist only as a list set by the tests. plug() replaces the
// list and has each started provider announce the difference, which reaches the program through a
// device monitor; a device then builds its element from the camera's description, wrapped in a
// CameraBin if the camera has channels. The list, the started providers and the channel values are
// shared between the calling thread and streaming threads, so g_mutex guards them. Channel values
// are kept here and not in the element, so they survive the closing of one element and the making
// of the next.
std::mutex g_mutex;
QList<Camera> g_cameras;
// Held without a reference: start adds a provider and stop takes it out again.
QList<GstDeviceProvider*> g_started;  // providers a monitor has started
// By camera key, each channel's value: what the camera itself holds.
QHash<QString, QHash<QString, int>> g_values;

// The identity by which values are kept and devices are matched. Cameras alike in name and path
// need different serials to be told apart; with an empty serial the key reads like "Cam
// A|/dev/video0|".
QString key(const Camera& c) { return c.name + '|' + c.path + '|' + c.serial; }
void announce(GstDeviceProvider* provider);

// A camera's element with picture controls: a bin around its description that offers the
// camera's channels while open (from READY on), as v4l2src does.
struct CameraBin {
    // GObject casts between an instance and its parent type by address, so the parent structure
    // has to come first.
    GstBin parent;
    gchar* key;
    // Filled before the element is handed out and left unchanged until finalize, so it is read
    // without a lock.
    GList* channels;  // of GstColorBalanceChannel
    // Not a reference of its own: the bin owns it as its child.
    GstElement* inner;
    gboolean open;  // under the object lock
};
struct CameraBinClass {
    GstBinClass parent;
};
void cameraBinBalanceInit(GstColorBalanceInterface* iface);
G_DEFINE_TYPE_WITH_CODE(CameraBin, camera_bin, GST_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_COLOR_BALANCE, cameraBinBalanceInit))

// Drives the videobalance inside, if any, for a channel named as one of its own.
void forwardToVideobalance(CameraBin* bin, GstColorBalanceChannel* channel, int value) {
    // The cast to a bin holds because inner comes from gst_parse_bin_from_description. The search
    // returns a new reference, given back at the end.
    GstElement* balance = gst_bin_get_by_interface(GST_BIN(bin->inner), GST_TYPE_COLOR_BALANCE);
    if (!balance) return;
    for (const GList* l = gst_color_balance_list_channels(GST_COLOR_BALANCE(balance)); l;
         l = l->next) {
        auto* own = GST_COLOR_BALANCE_CHANNEL(l->data);
        if (g_ascii_strcasecmp(own->label, channel->label) != 0) continue;
        // The value's relative place in the camera's range is carried over to the other range. For
        // example, 51 in 0 to 255 is 0.2, which in -1000 to 1000 becomes -1000 + 400 = -600. The
        // camera's range must not be empty, as its width is the divisor.
        const double at =
            double(value - channel->min_value) / double(channel->max_value - channel->min_value);
        gst_color_balance_set_value(
            GST_COLOR_BALANCE(balance), own,
            own->min_value + int(std::lround(at * (own->max_value - own->min_value))));
    }
    gst_object_unref(balance);
}

// A closed camera gives a null list, which reads as having no channels. The list stays the bin's,
// so callers must not free it.
const GList* cameraBinListChannels(GstColorBalance* balance) {
    auto* bin = reinterpret_cast<CameraBin*>(balance);
    GST_OBJECT_LOCK(bin);
    const bool open = bin->open;
    GST_OBJECT_UNLOCK(bin);
    return open ? bin->channels : nullptr;
}
// Falls back to the channel's minimum when the camera is unplugged or holds no value under this
// label.
gint cameraBinGetValue(GstColorBalance* balance, GstColorBalanceChannel* channel) {
    auto* bin = reinterpret_cast<CameraBin*>(balance);
    std::lock_guard lock(g_mutex);
    return g_values.value(QString::fromUtf8(bin->key))
        .value(QString::fromUtf8(channel->label), channel->min_value);
}
// The value is stored first, and g_mutex is released before the rest: the change signal runs its
// handlers within this call, and one that reads the value back would lock the mutex a second time,
// which std::mutex does not allow. For an unplugged camera nothing is stored, forwarded or
// signalled.
void cameraBinSetValue(GstColorBalance* balance, GstColorBalanceChannel* channel, gint value) {
    auto* bin = reinterpret_cast<CameraBin*>(balance);
    {
        std::lock_guard lock(g_mutex);
        const auto camera = g_values.find(QString::fromUtf8(bin->key));
        if (camera == g_values.end()) return;  // unplugged
        (*camera)[QString::fromUtf8(channel->label)] = value;
    }
    forwardToVideobalance(bin, channel, value);
    gst_color_balance_value_changed(balance, channel, value);
}
GstColorBalanceType cameraBinBalanceType(GstColorBalance*) { return GST_COLOR_BALANCE_HARDWARE; }
void cameraBinBalanceInit(GstColorBalanceInterface* iface) {
    iface->list_channels = cameraBinListChannels;
    iface->get_value = cameraBinGetValue;
    iface->set_value = cameraBinSetValue;
    iface->get_balance_type = cameraBinBalanceType;
}

// The channels become available before the parent class brings the children up and go away only
// after it has taken them down, so they are offered for as long as the inner elements are open.
GstStateChangeReturn cameraBinChangeState(GstElement* element, GstStateChange transition) {
    auto* bin = reinterpret_cast<CameraBin*>(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        GST_OBJECT_LOCK(bin);
        bin->open = TRUE;
        GST_OBJECT_UNLOCK(bin);
        // The camera shows what it holds from the last opening on.
        for (const GList* l = bin->channels; l; l = l->next) {
            auto* channel = GST_COLOR_BALANCE_CHANNEL(l->data);
            // Goes straight to the videobalance and not through cameraBinSetValue, since nothing
            // changed that would need storing or signalling.
            forwardToVideobalance(bin, channel, cameraBinGetValue(GST_COLOR_BALANCE(bin), channel));
        }
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(camera_bin_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        GST_OBJECT_LOCK(bin);
        bin->open = FALSE;
        GST_OBJECT_UNLOCK(bin);
    }
    return result;
}
// Frees only what the bin holds besides its children; inner goes with the parent class's own
// cleanup, which is why the call up comes last.
void cameraBinFinalize(GObject* object) {
    auto* bin = reinterpret_cast<CameraBin*>(object);
    g_free(bin->key);
    g_list_free_full(bin->channels, g_object_unref);
    G_OBJECT_CLASS(camera_bin_parent_class)->finalize(object);
}
void camera_bin_class_init(CameraBinClass* klass) {
    GST_ELEMENT_CLASS(klass)->change_state = cameraBinChangeState;
    G_OBJECT_CLASS(klass)->finalize = cameraBinFinalize;
}
// GObject hands out zero-filled instances, so a new bin starts closed and without channels, and
// withChannels fills in the rest.
void camera_bin_init(CameraBin*) {}

// inner, wrapped in a bin offering the camera's channels.
GstElement* withChannels(GstElement* inner, const QString& cameraKey,
                         const QList<Channel>& channels) {
    auto* bin = static_cast<CameraBin*>(g_object_new(camera_bin_get_type(), nullptr));
    bin->key = g_strdup(cameraKey.toUtf8().constData());
    bin->inner = inner;
    for (const Channel& c : channels) {
        auto* channel =
            GST_COLOR_BALANCE_CHANNEL(g_object_new(GST_TYPE_COLOR_BALANCE_CHANNEL, nullptr));
        channel->label = g_strdup(c.label.toUtf8().constData());
        channel->min_value = c.min;
        channel->max_value = c.max;
        bin->channels = g_list_append(bin->channels, channel);
    }
    // The bin takes over the floating reference to inner here, so inner must not be released
    // separately.
    gst_bin_add(GST_BIN(bin), inner);
    GstPad* target = gst_element_get_static_pad(inner, "src");
    // The wrapper shows the same "src" pad as the bare element, so whoever links it, and the probe
    // set in fakeCreateElement, need not know which of the two they have.
    gst_element_add_pad(GST_ELEMENT(bin), gst_ghost_pad_new("src", target));
    gst_object_unref(target);
    return GST_ELEMENT(bin);
}

// A device whose element is a parsed description.
struct FakeDevice {
    GstDevice parent;
    gchar* element;
    gchar* key;  // of its camera
    gboolean goneAfterFirstFrame;
    // A pointer because GObject allocates the instance as raw memory and runs no C++ constructors;
    // makeDevice creates the list and fakeDeviceFinalize deletes it.
    QList<Channel>* channels;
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
    g_values.remove(gone);
    for (GstDeviceProvider* provider : g_started) announce(provider);
    // Removing the probe makes this a one-time event and frees the key passed as data; the frame
    // itself still travels on.
    return GST_PAD_PROBE_REMOVE;
}

GstElement* fakeCreateElement(GstDevice* device, const gchar* name) {
    auto* fake = reinterpret_cast<FakeDevice*>(device);
    // TRUE turns the description's unlinked pad into a ghost pad on the bin, which is the "src"
    // pad used below. A null result skips every later step and is returned as it is.
    GstElement* e = gst_parse_bin_from_description(fake->element, TRUE, nullptr);
    if (e && !fake->channels->isEmpty())
        e = withChannels(e, QString::fromUtf8(fake->key), *fake->channels);
    // Named only after the wrapping, so that the name lands on the outermost element.
    if (e && name) gst_element_set_name(e, name);
    if (e && fake->goneAfterFirstFrame) {
        GstPad* pad = gst_element_get_static_pad(e, "src");
        // The probe gets its own copy of the key, because the element can outlive the device that
        // made it.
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
    delete reinterpret_cast<FakeDevice*>(object)->channels;
    G_OBJECT_CLASS(fake_device_parent_class)->finalize(object);
}
void fake_device_class_init(FakeDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = fakeCreateElement;
    G_OBJECT_CLASS(klass)->finalize = fakeDeviceFinalize;
}
void fake_device_init(FakeDevice*) {}

// The two styles publish the same node under different property names: "/dev/video0" is either
// device.path, or api.v4l2.path together with an object.path of "v4l2:/dev/video0".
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
    d->channels = new QList<Channel>(c.channels);
    // The device has its own hold on the caps and its own copy of the properties, so the local
    // ones are given up.
    gst_caps_unref(caps);
    gst_structure_free(props);
    // The reference is still floating: device_add takes it over, while probe has to sink it
    // itself.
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
    // Reads the list without locking, as its callers already hold g_mutex and could not take it
    // twice.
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

// Adding the present cameras and joining g_started happen under one lock, so a plug() on another
// thread comes wholly before or after, and no camera is missed or announced twice.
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
    // Starts from all the cameras on offer and strikes out those the provider already has; what is
    // left is new. With A and B known and only B plugged, A is removed, B is struck out and
    // nothing is added. Matching goes by key alone, so a camera plugged again with another
    // description but the same key keeps its old device. The caller holds g_mutex.
    QList<Camera> wanted = offered(provider);
    // The returned list holds a reference to each device, which keeps a device alive while it is
    // being removed.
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
// The class structure starts as a copy of the parent's, so probe, start and stop are inherited and
// the class init has nothing to set.
G_DEFINE_TYPE(PwProvider, fake_pw_provider, fake_provider_get_type())
void fake_pw_provider_class_init(PwProviderClass*) {}
void fake_pw_provider_init(PwProvider*) {}

}  // namespace

// The list given is the complete new state: a camera left out of it is unplugged, and an empty
// list unplugs them all.
void plug(const QList<Camera>& cameras) {
    // A static initialiser runs once per process, so repeated calls do not register the providers
    // again.
    static const bool registered = [] {
        gst_device_provider_register(nullptr, "fakev4l2provider", GST_RANK_PRIMARY + 1,
                                     fake_provider_get_type());
        gst_device_provider_register(nullptr, "fakepwprovider", GST_RANK_PRIMARY,
                                     fake_pw_provider_get_type());
        return true;
    }();
    (void)registered;
    std::lock_guard lock(g_mutex);
    // Built afresh, so a camera left out loses its values. If a channel that starts at 10 was set
    // to 40, it stays at 40 while the camera remains in the list, but is back at 10 after
    // unplugging and plugging in again.
    QHash<QString, QHash<QString, int>> values;
    for (const Camera& c : cameras) {
        const QString k = key(c);
        if (g_values.contains(k)) {
            values.insert(k, g_values.value(k));  // stayed plugged in
            continue;
        }
        QHash<QString, int>& own = values[k];
        for (const Channel& channel : c.channels) own.insert(channel.label, channel.value);
    }
    g_values = std::move(values);
    // Both the values and the list must be in place before the announcements, which compare the
    // providers' devices with the new list.
    g_cameras = cameras;
    for (GstDeviceProvider* provider : g_started) announce(provider);
}

// Looks at the first camera of that name only. The result -1 means either that no such camera is
// plugged in or that it has no such channel.
int channelValue(const QString& cameraName, const QString& label) {
    std::lock_guard lock(g_mutex);
    for (const Camera& c : g_cameras)
        if (c.name == cameraName) return g_values.value(key(c)).value(label, -1);
    return -1;
}

}  // namespace fake_camera
