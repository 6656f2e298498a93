// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

#include "capture/camera_mode.h"
#include "capture/gsthandle.h"

namespace vantrel::capture {

// An extra source from the deployment file: display name = GStreamer description of a source
// (e.g. "videotestsrc pattern=smpte ! video/x-raw,width=640,height=480").
struct SourceSpec {
    QString name;
    QString pipeline;
};

// The persistent identity of a listed source: a monitor device (its device path where it has
// one) or a configured description. A source from VideoSourceList::sourceAt also holds the
// device found again under that identity, from which the source element is created.
class VideoSource {
public:
    static VideoSource configured(const QString& name, const QString& pipeline);

    QString name() const { return name_; }
    QString identity() const { return identity_; }
    bool isDevice() const { return bool(device_); }

    // A new, floating source element with one always source pad; none with *error set when the
    // description cannot be parsed or the device gives no element.
    GstElement* createElement(GError** error) const;
    // The caps the element is to be read in: the camera mode chosen for it (chooseCameraMode),
    // else raw video, else MJPEG; empty for configured ones.
    GstHandle<GstCaps> preferredCaps() const;

private:
    friend class VideoSourceList;
    QString name_;
    QString identity_;  // device: key, description: the description
    GstHandle<GstDevice> device_;
    std::optional<CameraMode> wantedMode_;
};

// The video sources of the run: the cameras a GstDeviceMonitor sees at creation (one entry per
// camera even when two providers offer it, infrared-only cameras left out), then the extra
// sources in file order. The monitor keeps running: a camera plugged in later is appended
// (sourceAdded), one unplugged becomes unavailable and available again when the same camera
// comes back: the same identity, name and formats (availabilityChanged); another camera at its
// device node is a new entry. Entries never move or go. An entry keeps the monitor's device it
// was matched to, which tells identical cameras apart for as long as they stay. A lookup finds
// an entry's own source again or none.
class VideoSourceList : public QObject {
    Q_OBJECT
public:
    // wantedMode: the installation's camera mode, chosen where a camera offers it.
    explicit VideoSourceList(const QList<SourceSpec>& extra,
                             std::optional<CameraMode> wantedMode = std::nullopt);
    ~VideoSourceList() override;

    int count() const { return int(entries_.size()); }
    // At most 255 bytes of the code page in force.
    QString displayName(int i) const;
    // The source listed at i, looked up again now by its identity; none when i is out of range
    // or the device has gone.
    std::optional<VideoSource> sourceAt(int i) const;
    bool isCamera(int i) const { return i >= 0 && i < count() && entries_[i].device; }
    bool isAvailable(int i) const { return i >= 0 && i < count() && entries_[i].available; }
    // The identity entry i was listed with, and the first entry listed with an identity (-1).
    QString identityAt(int i) const;
    int indexOfIdentity(const QString& identity) const;

signals:
    void sourceAdded(int index);
    void availabilityChanged(int index, bool available);

private:
    struct Entry {
        QString name;
        QString identity;
        QString signature;  // its name and formats as listed (deviceSignature)
        bool device;
        QString pipeline;
        bool available = true;
        GstHandle<GstDevice> object;  // the monitor's device it was matched to, while present
    };
    struct Camera;
    struct Watch;
    std::vector<GstHandle<GstDevice>> probe() const;
    // The cameras the monitor sees now, one for each device node; logInfrared says which are
    // left out.
    std::vector<Camera> presentCameras(bool logInfrared) const;
    // For each entry, the camera of `present` it stands for, or -1: first by the device it
    // holds, then by identity and signature, those that were available (their device replaced)
    // before those that were gone, each in list order.
    std::vector<int> match(const std::vector<Camera>& present) const;
    // Brings the entries in line with the cameras the monitor sees now; atStart lists them first.
    void reconcile(bool atStart);

    GstHandle<GstDeviceMonitor> monitor_;
    std::shared_ptr<Watch> watch_;
    std::optional<CameraMode> wantedMode_;
    QList<Entry> entries_;
};

// True for caps that offer only grey formats (the infrared sensor of a face-login camera).
bool isInfraredOnly(const GstCaps* caps);

// The identity of a monitor device: its device node where a provider tells it, so that one
// camera seen through two providers has one identity; else its name and caps.
QString deviceIdentity(GstDevice* device);
// What tells one camera at a node from another: its name and caps.
QString deviceSignature(GstDevice* device);

}  // namespace vantrel::capture
