// SPDX-License-Identifier: MIT
#include "capture/devices.h"

#include <mutex>

#include "capture/log.h"
#include "text/codepage.h"

namespace vantrel::capture {
namespace {

// Lists the video sources, follows cameras as they come and go, and hands out monikers from which
// a source element is made. A device message reaches Watch on a GStreamer thread, which queues
// reconcile on the list's thread; reconcile probes the monitor again and compares what it finds
// with the entries. Devices are matched by deviceIdentity plus an occurrence number, because two
// cameras of one model can share an identity. Entries are only appended, so an index stays valid
// for the life of the list. MonikerAt probes once more to find the device behind an entry.
constexpr qsizetype kMaxNameBytes = 255;

bool isGreyFormat(const gchar* format) {
    static const char* const kGrey[] = {"GRAY8", "GRAY16_LE", "GRAY16_BE", "GRAY10_LE32"};
    for (const char* g : kGrey)
        if (g_strcmp0(format, g) == 0) return true;
    return false;
}

// Every value of a format field (a string or a list of them) is grey.
bool onlyGrey(const GValue* format) {
    // A structure without a format says nothing about colour, so its camera is not taken for an
    // infrared one.
    if (!format) return false;
    if (G_VALUE_HOLDS_STRING(format)) return isGreyFormat(g_value_get_string(format));
    if (GST_VALUE_HOLDS_LIST(format)) {
        for (guint i = 0; i < gst_value_list_get_size(format); ++i)
            if (!onlyGrey(gst_value_list_get_value(format, i))) return false;
        // The loop passes trivially on an empty list, which must not count as grey.
        return gst_value_list_get_size(format) > 0;
    }
    return false;
}

QString structureString(const GstStructure* s, const char* field) {
    const gchar* v = s ? gst_structure_get_string(s, field) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

QString displayName(GstDevice* device) {
    return QString::fromUtf8(take(gst_device_get_display_name(device)).get());
}

}  // namespace

// One structure that is not raw, or that allows one colour format, is enough to keep the camera.
// Unknown, ANY and empty caps keep it too.
bool isInfraredOnly(const GstCaps* caps) {
    if (!caps || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return false;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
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
        // Dropping the prefix turns "v4l2:/dev/video0" into "/dev/video0", the form the other two
        // properties are used in, so the identities match across providers.
        if (path.startsWith(QLatin1String("v4l2:"))) path = path.mid(5);
    }
    if (!path.isEmpty()) return QStringLiteral("path:") + path;

    const GstHandle<GstCaps> caps = take(gst_device_get_caps(device));
    const GstHandle<gchar> capsText = take(caps ? gst_caps_to_string(caps.get()) : nullptr);
    // The two-argument arg() fills both places in one pass, so a "%2" inside a device name is left
    // as it is. Two cameras of one model can get the same text here; reconcile tells them apart by
    // occurrence.
    return QStringLiteral("name:%1|%2").arg(displayName(device), QString::fromUtf8(capsText.get()));
}

SourceMoniker SourceMoniker::configured(const QString& name, const QString& pipeline) {
    SourceMoniker m;
    m.name_ = name;
    m.identity_ = pipeline;
    return m;
}

GstElement* SourceMoniker::createElement(GError** error) const {
    if (device_) {
        GstElement* e = gst_device_create_element(device_.get(), nullptr);
        // gst_device_create_element reports no GError of its own, so one is set here to give the
        // caller a reason for the null result.
        if (!e) {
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
    // TRUE ghosts the unlinked pads, which gives the bin the capsfilter's source pad as its own.
    // The fatal flag turns recoverable parse problems into a failure instead of a partial bin.
    return gst_parse_bin_from_description_full(description.constData(), TRUE, nullptr,
                                               GST_PARSE_FLAG_FATAL_ERRORS, error);
}

GstHandle<GstCaps> SourceMoniker::preferredCaps() const {
    if (!device_) return {};
    const GstHandle<GstCaps> offered = take(gst_device_get_caps(device_.get()));
    if (const auto mode = chooseCameraMode(offered.get(), wantedMode_)) {
        qCInfo(lcCapture).noquote() << "reading" << name_ << "as" << mode->toString();
        return modeCaps(offered.get(), *mode);
    }
    qCInfo(lcCapture).noquote() << "reading" << name_ << "in its default mode";
    for (const char* media : {"video/x-raw", "image/jpeg"}) {
        GstHandle<GstCaps> wanted = take(gst_caps_new_empty_simple(media));
        // With the device's caps unknown, raw video is returned on the first pass.
        if (!offered || gst_caps_can_intersect(offered.get(), wanted.get())) return wanted;
    }
    return {};
}

// The monitor's bus is served on a GStreamer thread; each change is handed to the list on its
// own thread. The list clears owner before it goes, under the lock the handler holds.
struct VideoDeviceList::Watch {
    std::mutex mutex;
    VideoDeviceList* owner = nullptr;
    std::atomic<bool> queued{false};

    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* watch = static_cast<std::shared_ptr<Watch>*>(data)->get();
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_DEVICE_ADDED:
            case GST_MESSAGE_DEVICE_REMOVED:
            case GST_MESSAGE_DEVICE_CHANGED: {
                std::lock_guard lock(watch->mutex);
                // A burst of messages queues one reconcile, since later ones find queued already
                // set. Posting under the lock means the owner cannot be destroyed between the
                // check and the call.
                if (watch->owner && !watch->queued.exchange(true)) {
                    VideoDeviceList* owner = watch->owner;
                    QMetaObject::invokeMethod(
                        owner, [owner] { owner->reconcile(false); }, Qt::QueuedConnection);
                }
                break;
            }
            default:
                break;
        }
        // A handler that returns GST_BUS_DROP keeps the message's reference and has to release it.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
};

VideoDeviceList::VideoDeviceList(const QList<SourceSpec>& extra,
                                 std::optional<CameraMode> wantedMode)
    : monitor_(take(gst_device_monitor_new())),
      watch_(std::make_shared<Watch>()),
      wantedMode_(std::move(wantedMode)) {
    GstHandle<GstCaps> caps = take(gst_caps_from_string("video/x-raw; image/jpeg"));
    gst_device_monitor_add_filter(monitor_.get(), "Video/Source", caps.get());
    watch_->owner = this;
    GstHandle<GstBus> bus = take(gst_device_monitor_get_bus(monitor_.get()));
    // The handler gets its own heap-allocated shared_ptr, freed by the destroy callback, so Watch
    // lives as long as the bus may call it. It is installed before the monitor starts, so that no
    // change is missed.
    gst_bus_set_sync_handler(
        bus.get(), &Watch::onMessage, new std::shared_ptr<Watch>(watch_),
        [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
    // The cameras present now come as "added" messages as well; the first reconcile finds
    // them listed already.
    if (!gst_device_monitor_start(monitor_.get()))
        qCInfo(lcCapture) << "the device monitor does not follow changes; cameras are listed once";

    // Runs before the extra sources are appended, so the cameras present at creation take the
    // first indices. Cameras plugged in later follow the extras.
    reconcile(true);
    for (const SourceSpec& s : extra) entries_.append({s.name, s.pipeline, 0, false, s.pipeline});
    qCInfo(lcCapture) << "listed" << entries_.size() << "video sources";
}

VideoDeviceList::~VideoDeviceList() {
    {
        // Waits for a handler that is just posting; later messages find no owner. A reconcile
        // already queued is discarded by Qt along with the object.
        std::lock_guard lock(watch_->mutex);
        watch_->owner = nullptr;
    }
    gst_device_monitor_stop(monitor_.get());
    GstHandle<GstBus> bus = take(gst_device_monitor_get_bus(monitor_.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void VideoDeviceList::reconcile(bool atStart) {
    // Cleared before the probe: a change that arrives while this pass runs then queues another
    // one. Cleared at the end, it could be lost.
    watch_->queued = false;
    // How many cameras of each identity are there now, in the monitor's order.
    QHash<QString, int> present;
    QList<std::pair<QString, QString>> order;  // identity, name
    for (const auto& device : probe()) {
        const GstHandle<GstCaps> deviceCaps = take(gst_device_get_caps(device.get()));
        if (isInfraredOnly(deviceCaps.get())) {
            if (atStart)
                qCInfo(lcCapture) << "left out infrared-only camera" << displayName(device.get());
            continue;
        }
        const QString id = deviceIdentity(device.get());
        const bool byPath = id.startsWith(QLatin1String("path:"));
        // Only paths are merged. Equal "name:" identities may be two real cameras and are counted
        // separately.
        if (byPath && present.contains(id)) continue;  // the same node through another provider
        ++present[id];
        order.append({id, displayName(device.get())});
    }
    QHash<QString, int> listed;
    for (int i = 0; i < count(); ++i) {
        Entry& entry = entries_[i];
        if (!entry.device) continue;
        // Unavailable entries count as well, so a camera that returns takes its old entry back
        // instead of a new one.
        ++listed[entry.identity];
        // With two entries of one identity and one camera left, 0 < 1 keeps the first and 1 < 1
        // fails for the second, whichever of the two was unplugged.
        const bool available = entry.occurrence < present.value(entry.identity);
        if (available == entry.available) continue;
        entry.available = available;
        qCInfo(lcCapture) << "source" << entry.name << (available ? "is back" : "is gone");
        emit availabilityChanged(i, available);
    }
    QHash<QString, int> seenNow;
    for (const auto& [id, name] : order) {
        // Skips as many devices as have entries. With one listed and three present, the first is
        // skipped and the others are appended as occurrences 1 and 2; listed grows with each
        // append and stays in step with seenNow.
        if (++seenNow[id] <= listed.value(id)) continue;
        entries_.append({name, id, listed[id]++, true, {}});
        if (atStart) continue;  // no one listens yet
        qCInfo(lcCapture) << "camera plugged in:" << name;
        emit sourceAdded(count() - 1);
    }
}

QString VideoDeviceList::identityAt(int i) const {
    return i >= 0 && i < count() ? entries_[i].identity : QString();
}

// Of several entries sharing an identity the first is returned, even if it is unavailable.
int VideoDeviceList::indexOfIdentity(const QString& identity) const {
    for (int i = 0; i < count(); ++i)
        if (entries_[i].identity == identity) return i;
    return -1;
}

std::vector<GstHandle<GstDevice>> VideoDeviceList::probe() const {
    std::vector<GstHandle<GstDevice>> devices;
    GList* list = gst_device_monitor_get_devices(monitor_.get());
    for (GList* l = list; l; l = l->next) devices.push_back(take(GST_DEVICE(l->data)));
    // Each handle has taken over its device's reference, so only the list nodes are freed here.
    g_list_free(list);
    return devices;
}

QString VideoDeviceList::FriendlyName(int i) const {
    if (i < 0 || i >= count()) return {};
    return text::cutToBytes(entries_[i].name, kMaxNameBytes);
}

std::optional<SourceMoniker> VideoDeviceList::MonikerAt(int i) const {
    if (i < 0 || i >= count()) return std::nullopt;
    const Entry& entry = entries_[i];
    if (!entry.device) return SourceMoniker::configured(entry.name, entry.pipeline);
    if (!entry.available) {
        qCInfo(lcCapture) << "source" << entry.name << "is gone";
        return std::nullopt;
    }

    int occurrence = 0;
    for (GstHandle<GstDevice>& device : probe()) {
        // occurrence advances only on an identity match, because || stops at the first true
        // operand. For occurrence 1 among devices A, B, A, the first A is passed over, B is not
        // counted and the second A is taken.
        if (deviceIdentity(device.get()) != entry.identity || occurrence++ != entry.occurrence)
            continue;
        SourceMoniker m;
        m.name_ = entry.name;
        m.identity_ = entry.identity;
        m.device_ = std::move(device);
        m.wantedMode_ = wantedMode_;
        return m;
    }
    // Reached when the device left after the last reconcile, while the entry is still marked
    // available.
    qCInfo(lcCapture) << "source" << entry.name << "is gone";
    return std::nullopt;
}

}  // namespace vantrel::capture
