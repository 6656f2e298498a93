// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "capture/gsthandle.h"

// The picture controls (brightness, contrast, ...) a source offers through GStreamer's colour
// balance interface, and the values kept for each source in $XDG_STATE_HOME/vantrel/controls.json.
namespace vantrel::capture {

// One channel of a source's colour balance.
struct PictureChannel {
    QString label;  // as the element names it ("BRIGHTNESS", a camera's "Brightness")
    int min = 0;
    int max = 0;
    int value = 0;
    // What "restore the defaults" puts back: the camera's own value, read when it was opened
    // before anything was applied (a driver keeps the last value set, so a kept default wins).
    int defaultValue = 0;
};

// What is kept for one channel of a source: the value, and the default and range it was kept
// with.
struct KeptChannel {
    int value = 0;
    int defaultValue = 0;
    int min = 0;
    int max = 0;
};
// By channel label.
using KeptControls = QMap<QString, KeptChannel>;

// The values kept for the source of identity; none kept: empty. A file that cannot be read is
// logged and moved aside (controls-unreadable-<date>-<time>.json beside it), once.
KeptControls keptControlsOf(const QString& identity);
// Keeps channels as the values of the source of identity, replacing what was kept for it,
// durably. The reason when it fails (also logged); an unreadable file is not written over.
std::optional<QString> keepControls(const QString& identity, const QList<PictureChannel>& channels);
// The file the values are kept in.
QString controlsFilePath();

// The colour balance of a source element: the element itself (v4l2src) or the first element
// inside it that has one (a videobalance in a configured description); none without one.
GstHandle<GstElement> findColourBalance(GstElement* source);

// The channels balance offers now, with their values; defaults as the values now.
QList<PictureChannel> readChannels(GstElement* balance);

// What fitting kept values to the channels a source offers gives.
struct FittedControls {
    QList<PictureChannel> channels;  // as they are to be: values set, defaults chosen
    QStringList dropped;             // "<label> <value>" and why, for the log
};
// atOpen: the channels as the source was opened, before anything was applied. A kept value is
// taken where its channel is offered and the value lies within the channel's range; a kept
// default only where the range is the one it was kept with.
FittedControls fitKeptControls(const QList<PictureChannel>& atOpen, const KeptControls& kept);

// Right after balance's source was opened (on the pipeline's state thread, before any frame):
// reads the channels, sets the kept values that fit, and logs those dropped. Returns the channels
// as set.
QList<PictureChannel> applyKeptControls(GstElement* balance, const QString& identity,
                                        const KeptControls& kept);

// The picture controls of a running source, used on the GUI thread. A camera's controls are
// its driver's calls, which the driver bounds.
class PictureControls {
public:
    PictureControls(GstHandle<GstElement> balance, QString identity, QList<PictureChannel> atStart);

    QString identity() const { return identity_; }
    // The channels with their values now.
    QList<PictureChannel> channels() const;
    // Sets the channel's value, within its range; false for a channel it does not offer.
    bool setValue(const QString& label, int value);
    // Sets every channel to its default.
    void restoreDefaults();
    // Keeps the values now for the next start of this source (keepControls).
    std::optional<QString> keep() const;

private:
    GstHandle<GstElement> balance_;
    QString identity_;
    QList<PictureChannel> atStart_;  // for the ranges and defaults
};

}  // namespace vantrel::capture
