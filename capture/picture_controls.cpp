// SPDX-License-Identifier: MIT
#include "capture/picture_controls.h"

#include <gst/video/colorbalance.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "capture/log.h"
#include "files/durable_file.h"

namespace vantrel::capture {
namespace {

// A few hundred bytes a camera: far beyond what a station keeps.
constexpr qint64 kLargestFile = 4 << 20;

// Unreadable files already reported (when moving one aside failed, it stays in place).
std::mutex g_reportedMutex;
// Holds paths, not cameras, so a second failure on the same file stays silent for the rest of the
// run.
QSet<QString> g_reported;

// All four fields must be numbers, or the channel counts as not kept. A value that is no object
// turns into an empty one here and fails the same test.
std::optional<KeptChannel> keptChannel(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    for (const char* field : {"value", "default", "min", "max"})
        if (!o.value(QLatin1String(field)).isDouble()) return std::nullopt;
    // toInt gives 0 for a number that is not whole, so 12.5 is read as 0.
    const auto number = [&](const char* field) { return o.value(QLatin1String(field)).toInt(); };
    return KeptChannel{number("value"), number("default"), number("min"), number("max")};
}

// The cameras of the file, or none with *why set; a missing file holds none.
std::optional<QJsonObject> readCameras(QString* why) {
    bool missing = false;
    const std::optional<QJsonDocument> document =
        files::readJsonFile(controlsFilePath(), kLargestFile, why, &missing);
    // Tested before the document, since a missing file gives no document either, yet counts as an
    // empty store and not as an error.
    if (missing) return QJsonObject{};
    if (!document) return std::nullopt;
    // On a document that is no object, object() is empty and the lookup gives an undefined value,
    // so this may run ahead of the check below.
    const QJsonValue cameras = document->object().value(QLatin1String("cameras"));
    if (!document->isObject() || !cameras.isObject()) {
        *why = QStringLiteral("not a file of picture controls");
        return std::nullopt;
    }
    return cameras.toObject();
}

// The file's cameras; an unreadable file is moved aside and holds none, or, where that fails,
// stays and is never written over (none).
std::optional<QJsonObject> readOrSetAside() {
    QString why;
    if (std::optional<QJsonObject> cameras = readCameras(&why)) return cameras;
    const QString file = controlsFilePath();
    QString error;
    if (const std::optional<QString> aside =
            files::setAside(file, QStringLiteral("controls"), &error)) {
        qCWarning(lcCapture).noquote() << "cannot read the picture controls file" << file << "("
                                       << why << "); it was moved to" << *aside;
        // Empty rather than none: the path is free again, so keepControls may start a new file
        // there.
        return QJsonObject{};
    }
    const std::lock_guard lock(g_reportedMutex);
    if (!g_reported.contains(file)) {
        g_reported.insert(file);
        qCWarning(lcCapture).noquote()
            << "cannot read the picture controls file" << file << "(" << why
            << "), nor move it aside (" << error << "); no picture controls are kept";
    }
    // None, unlike an empty object, tells keepControls that the file still holds something it must
    // not replace.
    return std::nullopt;
}

// Looks the channel up by label at each use, as PictureChannel carries no pointer to it. The list
// and its channels belong to the element: the result is borrowed and must not be freed or
// unreferenced.
GstColorBalanceChannel* channelOf(GstElement* balance, const QString& label) {
    const QByteArray name = label.toUtf8();
    for (const GList* l = gst_color_balance_list_channels(GST_COLOR_BALANCE(balance)); l;
         l = l->next) {
        auto* channel = GST_COLOR_BALANCE_CHANNEL(l->data);
        if (name == channel->label) return channel;
    }
    return nullptr;
}

}  // namespace

QString controlsFilePath() { return files::stateFolder() + QStringLiteral("/controls.json"); }

// A file that cannot be read, an identity without an entry and an entry without usable channels
// all give an empty result. One malformed channel is skipped without losing the others.
KeptControls keptControlsOf(const QString& identity) {
    const std::optional<QJsonObject> cameras = readOrSetAside();
    KeptControls kept;
    if (!cameras) return kept;
    const QJsonObject camera = cameras->value(identity).toObject();
    for (auto i = camera.begin(); i != camera.end(); ++i)
        if (const std::optional<KeptChannel> channel = keptChannel(i.value()))
            kept.insert(i.key(), *channel);
    return kept;
}

// Reads the whole file, replaces one camera's entry and writes everything back, so the other
// cameras' entries survive.
std::optional<QString> keepControls(const QString& identity,
                                    const QList<PictureChannel>& channels) {
    // Logs the reason and hands it back, so that each failing step can return it directly.
    const auto failed = [](const QString& why) {
        qCWarning(lcCapture).noquote() << "cannot keep the picture controls:" << why;
        return why;
    };
    if (const auto error = files::ensurePrivateFolder(files::stateFolder())) return failed(*error);
    std::optional<QJsonObject> cameras = readOrSetAside();
    if (!cameras)
        return failed(QStringLiteral("the file %1 cannot be read and is not written over")
                          .arg(controlsFilePath()));
    QJsonObject camera;
    for (const PictureChannel& c : channels) {
        camera.insert(c.label, QJsonObject{{QLatin1String("value"), c.value},
                                           {QLatin1String("default"), c.defaultValue},
                                           {QLatin1String("min"), c.min},
                                           {QLatin1String("max"), c.max}});
    }
    // Replaces the entry as a whole: a channel kept earlier but absent from channels is gone
    // afterwards.
    cameras->insert(identity, camera);
    const QByteArray data =
        QJsonDocument(QJsonObject{{QLatin1String("cameras"), *cameras}}).toJson();
    // 0600 lets only the file's owner read and write it.
    if (const auto error = files::writeDurably(controlsFilePath(), data, 0600))
        return failed(*error);
    return std::nullopt;
}

GstHandle<GstElement> findColourBalance(GstElement* source) {
    if (!source) return {};
    // The caller only lends source, so a reference is added for the handle returned. The bin
    // lookup below already returns one of its own, which take adopts.
    if (GST_IS_COLOR_BALANCE(source)) return addRef(source);
    if (!GST_IS_BIN(source)) return {};
    return take(gst_bin_get_by_interface(GST_BIN(source), GST_TYPE_COLOR_BALANCE));
}

QList<PictureChannel> readChannels(GstElement* balance) {
    QList<PictureChannel> channels;
    for (const GList* l = gst_color_balance_list_channels(GST_COLOR_BALANCE(balance)); l;
         l = l->next) {
        auto* channel = GST_COLOR_BALANCE_CHANNEL(l->data);
        // A channel without a label could not be found again, and one whose range is a single
        // point (10..10) has nothing to set. This also gives setValue the ordered bounds
        // std::clamp requires.
        if (!channel->label || channel->min_value >= channel->max_value) continue;
        const int value = gst_color_balance_get_value(GST_COLOR_BALANCE(balance), channel);
        channels.append({QString::fromUtf8(channel->label), channel->min_value, channel->max_value,
                         value, value});
    }
    return channels;
}

// Starts from a copy of atOpen and changes only values and defaults, so order and length stay the
// same; applyKeptControls pairs the two lists by index.
FittedControls fitKeptControls(const QList<PictureChannel>& atOpen, const KeptControls& kept) {
    FittedControls fitted{atOpen, {}};
    QSet<QString> offered;
    for (PictureChannel& c : fitted.channels) {
        offered.insert(c.label);
        const auto k = kept.constFind(c.label);
        if (k == kept.cend()) continue;
        // Say a camera opened at 128 was set to 180 and kept. Reopened, it may report 180 as both
        // value and default; with the range unchanged, the kept 128 becomes the default again.
        if (k->min == c.min && k->max == c.max) c.defaultValue = k->defaultValue;
        if (k->value >= c.min && k->value <= c.max) {
            c.value = k->value;
        } else {
            // The channel stays at its value from opening. A kept 200 on a range of 0..100 is
            // reported as "200 (outside 0..100)".
            fitted.dropped.append(QStringLiteral("%1 %2 (outside %3..%4)")
                                      .arg(c.label)
                                      .arg(k->value)
                                      .arg(c.min)
                                      .arg(c.max));
        }
    }
    // The loop above sees only offered channels, so kept ones the source lacks are collected here.
    for (auto k = kept.cbegin(); k != kept.cend(); ++k)
        if (!offered.contains(k.key()))
            fitted.dropped.append(QStringLiteral("%1 %2 (not offered)").arg(k.key()).arg(k->value));
    return fitted;
}

QList<PictureChannel> applyKeptControls(GstElement* balance, const QString& identity,
                                        const KeptControls& kept) {
    const QList<PictureChannel> atOpen = readChannels(balance);
    // With nothing kept, the values read at opening also serve as the defaults.
    if (kept.isEmpty()) return atOpen;
    FittedControls fitted = fitKeptControls(atOpen, kept);
    for (qsizetype i = 0; i < fitted.channels.size(); ++i) {
        const PictureChannel& c = fitted.channels[i];
        // Spares the driver a call where the value is already in place.
        if (c.value == atOpen[i].value) continue;
        if (GstColorBalanceChannel* channel = channelOf(balance, c.label))
            gst_color_balance_set_value(GST_COLOR_BALANCE(balance), channel, c.value);
    }
    if (!fitted.dropped.isEmpty())
        qCWarning(lcCapture).noquote()
            << "kept picture controls of" << identity
            << "that no longer fit, not applied:" << fitted.dropped.join(QStringLiteral(", "));
    qCInfo(lcCapture).noquote() << "kept picture controls applied to" << identity;
    return fitted.channels;
}

PictureControls::PictureControls(GstHandle<GstElement> balance, QString identity,
                                 QList<PictureChannel> atStart)
    : balance_(std::move(balance)), identity_(std::move(identity)), atStart_(std::move(atStart)) {}

// Ranges and defaults come from atStart_; only the value is read afresh. A channel no longer found
// keeps its value from the start.
QList<PictureChannel> PictureControls::channels() const {
    QList<PictureChannel> now = atStart_;
    for (PictureChannel& c : now)
        if (GstColorBalanceChannel* channel = channelOf(balance_.get(), c.label))
            c.value = gst_color_balance_get_value(GST_COLOR_BALANCE(balance_.get()), channel);
    return now;
}

// Clamps instead of refusing: 300 on a range of 0..255 sets 255 and gives true.
bool PictureControls::setValue(const QString& label, int value) {
    for (const PictureChannel& c : atStart_) {
        if (c.label != label) continue;
        GstColorBalanceChannel* channel = channelOf(balance_.get(), label);
        if (!channel) return false;
        gst_color_balance_set_value(GST_COLOR_BALANCE(balance_.get()), channel,
                                    std::clamp(value, c.min, c.max));
        return true;
    }
    return false;
}

void PictureControls::restoreDefaults() {
    for (const PictureChannel& c : atStart_) setValue(c.label, c.defaultValue);
}

// Stores the defaults along with the current values, which is what lets fitKeptControls bring them
// back at the next start.
std::optional<QString> PictureControls::keep() const { return keepControls(identity_, channels()); }

}  // namespace vantrel::capture
