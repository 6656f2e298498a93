#include "capture/devices.h"

#include <QSet>

#include "capture/log.h"
#include "text/codepage.h"

namespace vantrel::capture {
namespace {

constexpr qsizetype kMaxNameBytes = 255;

bool isGreyFormat(const gchar* format) {
    static const char* const kGrey[] = {"GRAY8", "GRAY16_LE", "GRAY16_BE", "GRAY10_LE32"};
    for (const char* g : kGrey)
        if (g_strcmp0(format, g) == 0) return true;
    return false;
}

// Every value of a format field (a string or a list of them) is grey.
bool onlyGrey(const GValue* format) {
    if (!format) return false;
    if (G_VALUE_HOLDS_STRING(format)) return isGreyFormat(g_value_get_string(format));
    if (GST_VALUE_HOLDS_LIST(format)) {
        for (guint i = 0; i < gst_value_list_get_size(format); ++i)
            if (!onlyGrey(gst_value_list_get_value(format, i))) return false;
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
        if (path.startsWith(QLatin1String("v4l2:"))) path = path.mid(5);
    }
    if (!path.isEmpty()) return QStringLiteral("path:") + path;

    const GstHandle<GstCaps> caps = take(gst_device_get_caps(device));
    const GstHandle<gchar> capsText = take(caps ? gst_caps_to_string(caps.get()) : nullptr);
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
    return gst_parse_bin_from_description_full(description.constData(), TRUE, nullptr,
                                               GST_PARSE_FLAG_FATAL_ERRORS, error);
}

GstHandle<GstCaps> SourceMoniker::preferredCaps() const {
    if (!device_) return {};
    const GstHandle<GstCaps> offered = take(gst_device_get_caps(device_.get()));
    for (const char* media : {"video/x-raw", "image/jpeg"}) {
        GstHandle<GstCaps> wanted = take(gst_caps_new_empty_simple(media));
        if (!offered || gst_caps_can_intersect(offered.get(), wanted.get())) return wanted;
    }
    return {};
}

VideoDeviceList::VideoDeviceList(const QList<SourceSpec>& extra)
    : monitor_(take(gst_device_monitor_new())) {
    const GstHandle<GstCaps> caps = take(gst_caps_from_string("video/x-raw; image/jpeg"));
    gst_device_monitor_add_filter(monitor_.get(), "Video/Source", caps.get());

    QSet<QString> seen;
    QHash<QString, int> occurrences;
    for (const auto& device : probe()) {
        const GstHandle<GstCaps> deviceCaps = take(gst_device_get_caps(device.get()));
        const QString name = displayName(device.get());
        if (isInfraredOnly(deviceCaps.get())) {
            qCInfo(lcCapture) << "left out infrared-only camera" << name;
            continue;
        }
        const QString id = deviceIdentity(device.get());
        const bool byPath = id.startsWith(QLatin1String("path:"));
        if (byPath && seen.contains(id)) continue;  // the same node through another provider
        seen.insert(id);
        entries_.append({name, id, occurrences[id]++, true, {}});
    }
    for (const SourceSpec& s : extra) entries_.append({s.name, s.pipeline, 0, false, s.pipeline});
    qCInfo(lcCapture) << "listed" << entries_.size() << "video sources";
}

VideoDeviceList::~VideoDeviceList() = default;

std::vector<GstHandle<GstDevice>> VideoDeviceList::probe() const {
    std::vector<GstHandle<GstDevice>> devices;
    GList* list = gst_device_monitor_get_devices(monitor_.get());
    for (GList* l = list; l; l = l->next) devices.push_back(take(GST_DEVICE(l->data)));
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

    int occurrence = 0;
    for (GstHandle<GstDevice>& device : probe()) {
        if (deviceIdentity(device.get()) != entry.identity || occurrence++ != entry.occurrence)
            continue;
        SourceMoniker m;
        m.name_ = entry.name;
        m.identity_ = entry.identity;
        m.device_ = std::move(device);
        return m;
    }
    qCInfo(lcCapture) << "source" << entry.name << "is gone";
    return std::nullopt;
}

}  // namespace vantrel::capture
