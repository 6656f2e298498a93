// SPDX-License-Identifier: MIT
#include "capture/camera_mode.h"

#include <vector>

namespace vantrel::capture {
namespace {

// Picks the mode a camera is read in from the caps it offers, and turns that mode into caps for
// the source. offeredModes flattens the caps into plain modes, with sizeCandidates and
// rateCandidates reducing each range to a single value so that the product of widths, heights and
// rates stays small. chooseCameraMode searches that list, first for the wanted mode and then by
// the minimums below. modeCaps puts back the formats that the flattened mode leaves out. Nothing
// is kept between calls.
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 480;
constexpr int kMinFps = 25;

// The values a field allows that matter for the choice: each listed value, and for a range the
// smallest value at or above the bound (a camera's range offers every step in it).
std::vector<int> sizeCandidates(const GValue* v, int bound) {
    std::vector<int> out;
    if (!v) return out;
    if (G_VALUE_HOLDS_INT(v)) {
        out.push_back(g_value_get_int(v));
    } else if (GST_VALUE_HOLDS_INT_RANGE(v)) {
        const int lo = gst_value_get_int_range_min(v);
        const int hi = gst_value_get_int_range_max(v);
        const int step = std::max(1, gst_value_get_int_range_step(v));
        int pick = std::max(lo, bound);
        // Rounds up to a value the range can reach from lo: with lo 50, step 100 and bound 640,
        // (590 + 99) / 100 * 100 is 600, so pick becomes 650.
        pick = lo + (pick - lo + step - 1) / step * step;
        // A range that ends below the bound still gives its top value; the default search drops
        // it, but a wanted mode may match it.
        out.push_back(pick <= hi ? pick : hi);
    } else if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            for (int c : sizeCandidates(gst_value_list_get_value(v, i), bound)) out.push_back(c);
        }
    }
    return out;
}

struct Fraction {
    int num;
    int den;
    double value() const { return double(num) / den; }
};

std::vector<Fraction> rateCandidates(const GValue* v) {
    std::vector<Fraction> out;
    if (!v) return out;
    if (GST_VALUE_HOLDS_FRACTION(v)) {
        out.push_back({gst_value_get_fraction_numerator(v), gst_value_get_fraction_denominator(v)});
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
        const GValue* lo = gst_value_get_fraction_range_min(v);
        const GValue* hi = gst_value_get_fraction_range_max(v);
        const Fraction min{gst_value_get_fraction_numerator(lo),
                           gst_value_get_fraction_denominator(lo)};
        const Fraction max{gst_value_get_fraction_numerator(hi),
                           gst_value_get_fraction_denominator(hi)};
        // 30/1 to 60/1 gives 30/1, 5/1 to 30/1 gives 25/1, and 1/1 to 15/1 gives 15/1, which is
        // too slow for the default search.
        if (min.value() >= kMinFps)
            out.push_back(min);
        else if (max.value() >= kMinFps)
            out.push_back({kMinFps, 1});
        else
            out.push_back(max);
    } else if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            for (Fraction f : rateCandidates(gst_value_list_get_value(v, i))) out.push_back(f);
        }
    }
    return out;
}

// Every mode the caps offer, as far as the choice needs them.
std::vector<CameraMode> offeredModes(const GstCaps* caps) {
    std::vector<CameraMode> modes;
    if (!caps || gst_caps_is_any(caps)) return modes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const QString media = QString::fromUtf8(gst_structure_get_name(s));
        if (media != QLatin1String("video/x-raw") && media != QLatin1String("image/jpeg")) continue;
        // A field the structure lacks reads as null and has no candidates, so that structure adds
        // no modes.
        for (int w : sizeCandidates(gst_structure_get_value(s, "width"), kMinWidth)) {
            for (int h : sizeCandidates(gst_structure_get_value(s, "height"), kMinHeight)) {
                for (Fraction f : rateCandidates(gst_structure_get_value(s, "framerate"))) {
                    // A zero denominator would make fps() divide by zero.
                    if (f.den > 0) modes.push_back({media, w, h, f.num, f.den});
                }
            }
        }
    }
    return modes;
}

// Cross-multiplying compares rates without rounding, so 60/2 equals 30/1, and qint64 keeps the
// products from overflowing int. The media type is not compared; the caller picks it.
bool sameMode(const CameraMode& a, const CameraMode& b) {
    return a.width == b.width && a.height == b.height &&
           qint64(a.fpsNumerator) * b.fpsDenominator == qint64(b.fpsNumerator) * a.fpsDenominator;
}

}  // namespace

QString CameraMode::toString() const {
    const QString rate = fpsDenominator == 1
                             ? QString::number(fpsNumerator)
                             : QStringLiteral("%1/%2").arg(fpsNumerator).arg(fpsDenominator);
    return QStringLiteral("%1 %2x%3@%4").arg(media).arg(width).arg(height).arg(rate);
}

std::optional<CameraMode> chooseCameraMode(const GstCaps* offered,
                                           const std::optional<CameraMode>& wanted) {
    const std::vector<CameraMode> modes = offeredModes(offered);
    if (wanted) {
        // Raw before MJPEG for the same size and rate: no decoding needed.
        for (const char* media : {"video/x-raw", "image/jpeg"}) {
            // The minimum size and rate are not applied here, so a wanted mode may lie below them.
            for (const CameraMode& m : modes) {
                if (m.media == QLatin1String(media) && sameMode(m, *wanted)) return m;
            }
        }
    }
    // MJPEG is considered only after no raw mode has passed: raw 1280x720@10 fails on its rate, so
    // image/jpeg 640x480@30 is taken.
    for (const char* media : {"video/x-raw", "image/jpeg"}) {
        const CameraMode* best = nullptr;
        for (const CameraMode& m : modes) {
            if (m.media != QLatin1String(media) || m.width < kMinWidth || m.height < kMinHeight ||
                m.fps() < kMinFps)
                continue;
            // 640x480@30 is 9,216,000 pixels a second and beats 1280x720@25 with 23,040,000. On a
            // tie the mode offered first stays.
            if (!best || m.pixelRate() < best->pixelRate()) best = &m;
        }
        if (best) return *best;
    }
    return std::nullopt;
}

GstHandle<GstCaps> modeCaps(const GstCaps* offered, const CameraMode& mode) {
    GstHandle<GstCaps> wanted =
        take(gst_caps_new_simple(mode.media.toUtf8().constData(), "width", G_TYPE_INT, mode.width,
                                 "height", G_TYPE_INT, mode.height, "framerate", GST_TYPE_FRACTION,
                                 mode.fpsNumerator, mode.fpsDenominator, nullptr));
    if (!offered) return wanted;
    // The intersection keeps the formats the camera offers at that mode.
    GstHandle<GstCaps> both = take(gst_caps_intersect(const_cast<GstCaps*>(offered), wanted.get()));
    // Empty caps could never link, so the plain mode is returned instead. A conditional expression
    // gets no implicit move, hence the explicit std::move.
    return gst_caps_is_empty(both.get()) ? std::move(wanted) : std::move(both);
}

}  // namespace vantrel::capture
