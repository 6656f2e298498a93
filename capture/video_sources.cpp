// SPDX-License-Identifier: MIT
#include "capture/video_sources.h"

#include <algorithm>
#include <mutex>

#include "base/codepage.h"
#include "capture/log.h"

namespace vantrel::capture {
namespace {

// Keeps a list of cameras and configured sources, and turns an entry into a source element on
// demand. A monitor message reaches Watch on a GStreamer thread, which queues reconcile() on the
// list's thread; that probes the monitor, groups the devices into cameras, matches these to the
// entries and then emits the signals. Matching uses the device object first, then an identity
// taken from the device node together with a signature of name and caps. sourceAt() repeats the
// probe and the match without altering the entries, so its answer does not wait for a queued
// reconcile().
constexpr qsizetype kMaxNameBytes = 255;

bool isGreyFormat(const gchar* format) {
    static const char* const kGrey[] = {"GRAY8", "GRAY16_LE", "GRAY16_BE", "GRAY10_LE32"};
    for (const char* g : kGrey)
        if (g_strcmp0(format, g) == 0) return true;
    return false;
}

// Every value of a format field (a string or a list of them) is grey.
bool onlyGrey(const GValue* format) {
    // A missing format says nothing about colour, so it counts as not grey and the camera stays
    // listed.
    if (!format) return false;
    if (G_VALUE_HOLDS_STRING(format)) return isGreyFormat(g_value_get_string(format));
    if (GST_VALUE_HOLDS_LIST(format)) {
        for (guint i = 0; i < gst_value_list_get_size(format); ++i)
            if (!onlyGrey(gst_value_list_get_value(format, i))) return false;
        // An empty list passes the loop without a test; the size check keeps it from counting as
        // grey.
        return gst_value_list_get_size(format) > 0;
    }
    return false;
}

QString structureString(const GstStructure* s, const char* field) {
    // A null structure, a missing field and a field that is not a string all end as an empty
    // QString, which lets deviceIdentity() try its next property.
    const gchar* v = s ? gst_structure_get_string(s, field) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

QString deviceDisplayName(GstDevice* device) {
    return QString::fromUtf8(take(gst_device_get_display_name(device)).get());
}

}  // namespace

bool isInfraredOnly(const GstCaps* caps) {
    // Unknown or unrestricted caps do not prove a camera infrared, and empty caps would otherwise
    // skip the loop and return true.
    if (!caps || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return false;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        // One structure that is not grey raw video settles it: a camera with GRAY8 raw video and
        // image/jpeg is kept.
        if (!gst_structure_has_name(s, "video/x-raw") ||
            !onlyGrey(gst_structure_get_value(s, "format")))
            return false;
    }
    return true;
}

QString deviceIdentity(GstDevice* device) {
    const GstHandle<GstStructure> props = take(gst_device_get_properties(device));
    QString path = structureString(props.get(), "api.v4l2.path");
    if (path.isEmpty()) path = structureString(props.get(), "device.path");
    if (path.isEmpty()) {
        path = structureString(props.get(), "object.path");
        // Drops the five characters of the prefix, so "v4l2:/dev/video0" becomes "/dev/video0" and
        // equals the path another provider gives for the same node.
        if (path.startsWith(QLatin1String("v4l2:"))) path = path.mid(5);
    }
    // The prefixes keep the two kinds of identity apart; presentCameras() merges devices by
    // "path:" identities alone.
    if (!path.isEmpty()) return QStringLiteral("path:") + path;
    return QStringLiteral("name:") + deviceSignature(device);
}

QString deviceSignature(GstDevice* device) {
    const GstHandle<GstCaps> caps = take(gst_device_get_caps(device));
    const GstHandle<gchar> capsText = take(caps ? gst_caps_to_string(caps.get()) : nullptr);
    // Both values go in through one arg() call, so a "%2" inside a device name is not taken for a
    // placeholder. Without caps the signature is the name followed by "|".
    return QStringLiteral("%1|%2").arg(deviceDisplayName(device),
                                       QString::fromUtf8(capsText.get()));
}

VideoSource VideoSource::configured(const QString& name, const QString& pipeline) {
    VideoSource m;
    m.name_ = name;
    // The description doubles as the identity, and with device_ left empty createElement() parses
    // it.
    m.identity_ = pipeline;
    return m;
}

GstElement* VideoSource::createElement(GError** error) const {
    if (device_) {
        GstElement* e = gst_device_create_element(device_.get(), nullptr);
        if (!e) {
            // gst_device_create_element() reports failure by null alone, so the error is put
            // together here from GStreamer's standard text. g_set_error_literal() copies the
            // message, which the handle then frees.
            const GstHandle<gchar> message =
                take(gst_error_get_message(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
            g_set_error_literal(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
                                message.get());
        }
        return e;
    }
    // A description may end in caps ("videotestsrc ! video/x-raw,width=640"), which a link
    // needs an element after; a pass-through capsfilter closes it.
    const QByteArray description = identity_.toUtf8() + " ! capsfilter";
    // TRUE ghosts the unlinked pad, here the source pad of the closing capsfilter, onto the bin,
    // so it links like a single element. The fatal-errors flag makes a missing element fail the
    // whole description instead of leaving a partial bin.
    return gst_parse_bin_from_description_full(description.constData(), TRUE, nullptr,
                                               GST_PARSE_FLAG_FATAL_ERRORS, error);
}

GstHandle<GstCaps> VideoSource::preferredCaps() const {
    if (!device_) return {};
    const GstHandle<GstCaps> offered = take(gst_device_get_caps(device_.get()));
    if (const auto mode = chooseCameraMode(offered.get(), wantedMode_)) {
        qCInfo(lcCapture).noquote() << "reading" << name_ << "as" << mode->toString();
        return modeCaps(offered.get(), *mode);
    }
    qCInfo(lcCapture).noquote() << "reading" << name_ << "in its default mode";
    for (const char* media : {"video/x-raw", "image/jpeg"}) {
        GstHandle<GstCaps> wanted = take(gst_caps_new_empty_simple(media));
        // Raw video is tried first and also serves when the device tells no caps. A camera
        // offering just image/jpeg fails the first test and gets the second; one offering neither
        // falls through to empty caps.
        if (!offered || gst_caps_can_intersect(offered.get(), wanted.get())) return wanted;
    }
    return {};
}

// The monitor's bus is served on a GStreamer thread; each change is handed to the list on its
// own thread. The list clears owner before it goes, under the lock the handler holds.
struct VideoSourceList::Watch {
    std::mutex mutex;
    // Guarded by mutex; null from the start of the list's destruction, after which messages are
    // dropped unread.
    VideoSourceList* owner = nullptr;
    // Folds a burst of messages into one call: the first sets it, and the rest do nothing until
    // reconcile() clears it.
    std::atomic<bool> queued{false};

    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* watch = static_cast<std::shared_ptr<Watch>*>(data)->get();
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_DEVICE_ADDED:
            case GST_MESSAGE_DEVICE_REMOVED:
            case GST_MESSAGE_DEVICE_CHANGED: {
                std::lock_guard lock(watch->mutex);
                if (watch->owner && !watch->queued.exchange(true)) {
                    VideoSourceList* owner = watch->owner;
                    // Qt discards a queued call when its context object is destroyed, so the
                    // captured owner is not used after the list has gone.
                    QMetaObject::invokeMethod(
                        owner, [owner] { owner->reconcile(false); }, Qt::QueuedConnection);
                }
                break;
            }
            default:
                break;
        }
        // A sync handler that returns GST_BUS_DROP has to release the message itself; dropping
        // also keeps messages from piling up on a bus that no one reads.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
};

VideoSourceList::VideoSourceList(const QList<SourceSpec>& extra,
                                 std::optional<CameraMode> wantedMode)
    : monitor_(take(gst_device_monitor_new())),
      watch_(std::make_shared<Watch>()),
      wantedMode_(std::move(wantedMode)) {
    GstHandle<GstCaps> caps = take(gst_caps_from_string("video/x-raw; image/jpeg"));
    gst_device_monitor_add_filter(monitor_.get(), "Video/Source", caps.get());
    watch_->owner = this;
    GstHandle<GstBus> bus = take(gst_device_monitor_get_bus(monitor_.get()));
    // The handler gets a heap-allocated shared_ptr of its own, so Watch lives as long as the
    // handler is installed; the last argument deletes that copy when the handler is replaced.
    // Installed before the monitor starts, so that no change slips by.
    gst_bus_set_sync_handler(
        bus.get(), &Watch::onMessage, new std::shared_ptr<Watch>(watch_),
        [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
    // The cameras present now come as "added" messages as well; the first reconcile finds
    // them listed already.
    if (!gst_device_monitor_start(monitor_.get()))
        qCInfo(lcCapture) << "the device monitor does not follow changes; cameras are listed once";

    // Runs before the extra sources are appended, which puts the cameras found at creation at the
    // lowest indexes.
    reconcile(true);
    for (const SourceSpec& s : extra)
        entries_.append({s.name, s.pipeline, {}, false, s.pipeline, true, {}});
    qCInfo(lcCapture) << "listed" << entries_.size() << "video sources";
}

VideoSourceList::~VideoSourceList() {
    {
        // Taking the lock waits for a handler that is using owner. It is let go before the monitor
        // stops, since stopping may wait for a thread that is itself waiting for this lock.
        std::lock_guard lock(watch_->mutex);
        watch_->owner = nullptr;
    }
    gst_device_monitor_stop(monitor_.get());
    GstHandle<GstBus> bus = take(gst_device_monitor_get_bus(monitor_.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

// One camera the monitor sees: the devices of its node (one per provider that offers it), or a
// device without a node.
struct VideoSourceList::Camera {
    QString identity;
    QString name;
    // One for each entry of devices, in the same order; an entry matches when its own signature is
    // among them.
    QStringList signatures;
    std::vector<GstHandle<GstDevice>> devices;

    bool holds(GstDevice* device) const {
        return std::any_of(devices.begin(), devices.end(),
                           [device](const GstHandle<GstDevice>& d) { return d.get() == device; });
    }
};

std::vector<VideoSourceList::Camera> VideoSourceList::presentCameras(bool logInfrared) const {
    std::vector<Camera> cameras;
    // The reference is not const because the loop moves the handles out of the probed vector.
    for (GstHandle<GstDevice>& device : probe()) {
        const GstHandle<GstCaps> deviceCaps = take(gst_device_get_caps(device.get()));
        if (isInfraredOnly(deviceCaps.get())) {
            if (logInfrared)
                qCInfo(lcCapture) << "left out infrared-only camera"
                                  << deviceDisplayName(device.get());
            continue;
        }
        const QString id = deviceIdentity(device.get());
        const QString signature = deviceSignature(device.get());
        // Two identical cameras without a node share one "name:" identity and must stay two, so
        // the merge asks for a "path:" identity.
        const auto sameNode = std::find_if(cameras.begin(), cameras.end(), [&](const Camera& c) {
            return id.startsWith(QLatin1String("path:")) && c.identity == id;
        });
        if (sameNode != cameras.end()) {  // the same node through another provider
            sameNode->signatures.append(signature);
            sameNode->devices.push_back(std::move(device));
            continue;
        }
        Camera camera{id, deviceDisplayName(device.get()), {signature}, {}};
        camera.devices.push_back(std::move(device));
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

std::vector<int> VideoSourceList::match(const std::vector<Camera>& present) const {
    std::vector<int> matched(size_t(count()), -1);
    // Marks cameras already given out, so no two entries stand for the same one.
    std::vector<bool> taken(present.size(), false);
    const auto assign = [&](int i, const auto& fits) {
        for (size_t k = 0; k < present.size(); ++k) {
            if (taken[k] || !fits(present[k])) continue;
            taken[k] = true;
            matched[size_t(i)] = int(k);
            return;
        }
    };
    // Runs over the whole list before any match by identity, so that an entry cannot take a camera
    // whose device another entry still holds.
    for (int i = 0; i < count(); ++i) {
        const Entry& entry = entries_[i];
        if (entry.object) assign(i, [&](const Camera& c) { return c.holds(entry.object.get()); });
    }
    // Say entries 0 and 1 are identical cameras without a node, 0 gone and 1 available, and one
    // new device object fits both. The first pass gives it to entry 1, whose object was replaced,
    // and entry 0 stays at -1.
    for (const bool wasAvailable : {true, false}) {
        for (int i = 0; i < count(); ++i) {
            const Entry& entry = entries_[i];
            if (!entry.device || matched[size_t(i)] >= 0 || entry.available != wasAvailable)
                continue;
            assign(i, [&](const Camera& c) {
                return c.identity == entry.identity && c.signatures.contains(entry.signature);
            });
        }
    }
    return matched;
}

void VideoSourceList::reconcile(bool atStart) {
    // Cleared before the probe: a change that comes in during it then queues another run, where
    // clearing afterwards could lose it.
    watch_->queued = false;
    const std::vector<Camera> present = presentCameras(atStart);
    const std::vector<int> matched = match(present);
    // The entries are brought up to date before anyone hears of it: a listener may wait, and
    // the next change come in meanwhile.
    std::vector<bool> taken(present.size(), false);
    QList<int> changed;
    for (int i = 0; i < count(); ++i) {
        Entry& entry = entries_[i];
        if (!entry.device) continue;
        const int k = matched[size_t(i)];
        const bool available = k >= 0;
        if (available) {
            taken[size_t(k)] = true;
            // Keeps the held device while the camera still has it. After a return the object is
            // null, which no camera holds, so the first device is taken.
            if (!present[size_t(k)].holds(entry.object.get()))
                entry.object = present[size_t(k)].devices.front();
        } else {
            // Without the object, the entry can be matched again through identity and signature
            // alone.
            entry.object.reset();
        }
        // A device replaced while the camera stayed available is swapped without a signal.
        if (available == entry.available) continue;
        entry.available = available;
        changed.append(i);
        qCInfo(lcCapture) << "source" << entry.name << (available ? "is back" : "is gone");
    }
    // Remembers where the new entries begin: with 3 listed and 1 plugged in, index 3 is announced.
    const int before = count();
    for (size_t k = 0; k < present.size(); ++k) {
        if (taken[k]) continue;
        const Camera& camera = present[k];
        entries_.append({camera.name,
                         camera.identity,
                         camera.signatures.front(),
                         true,
                         {},
                         true,
                         camera.devices.front()});
        if (!atStart) qCInfo(lcCapture) << "camera plugged in:" << camera.name;
    }
    if (atStart) return;  // no one listens yet
    // Sends the entry's state at the moment of the signal, as a listener that waits may have let
    // another reconcile() change it.
    for (int i : changed) emit availabilityChanged(i, entries_[i].available);
    for (int i = before; i < count(); ++i) emit sourceAdded(i);
}

QString VideoSourceList::identityAt(int i) const {
    return i >= 0 && i < count() ? entries_[i].identity : QString();
}

int VideoSourceList::indexOfIdentity(const QString& identity) const {
    for (int i = 0; i < count(); ++i)
        if (entries_[i].identity == identity) return i;
    return -1;
}

std::vector<GstHandle<GstDevice>> VideoSourceList::probe() const {
    std::vector<GstHandle<GstDevice>> devices;
    GList* list = gst_device_monitor_get_devices(monitor_.get());
    // The caller owns both the list and a reference to each device; take() adopts the references,
    // so g_list_free() has just the links to free.
    for (GList* l = list; l; l = l->next) devices.push_back(take(GST_DEVICE(l->data)));
    g_list_free(list);
    return devices;
}

QString VideoSourceList::displayName(int i) const {
    if (i < 0 || i >= count()) return {};
    return text::cutToBytes(entries_[i].name, kMaxNameBytes);
}

std::optional<VideoSource> VideoSourceList::sourceAt(int i) const {
    if (i < 0 || i >= count()) return std::nullopt;
    const Entry& entry = entries_[i];
    if (!entry.device) return VideoSource::configured(entry.name, entry.pipeline);
    // Looked up now: the monitor's change may not have been taken in yet.
    const std::vector<Camera> present =
        entry.available ? presentCameras(false) : std::vector<Camera>{};
    // Matches the whole list, not entry i alone, so a camera that belongs to another entry is not
    // handed out for this one. An unavailable entry is not looked up at all; it has to be marked
    // available by reconcile() first.
    const int k = entry.available ? match(present)[size_t(i)] : -1;
    if (k < 0) {
        qCInfo(lcCapture) << "source" << entry.name << "is gone";
        return std::nullopt;
    }
    const Camera& camera = present[size_t(k)];
    VideoSource m;
    m.name_ = entry.name;
    m.identity_ = entry.identity;
    // The held device wins where the camera still has it; otherwise its object was replaced and
    // reconcile() has not run yet, so the camera's first device stands in.
    m.device_ = camera.holds(entry.object.get()) ? entry.object : camera.devices.front();
    m.wantedMode_ = wantedMode_;
    return m;
}

}  // namespace vantrel::capture
