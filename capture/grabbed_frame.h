// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <optional>

#include "capture/frame_converter.h"
#include "capture/gsthandle.h"

namespace vantrel::capture {

// What a grab gives (grabFrame): the size of the connected frame format and the latest frame as
// the grab branch holds it, not converted. Only what is asked for is ever converted, so a fit
// that needs the size converts nothing and a take converts only its cut.
class GrabbedFrame {
public:
    // Empty (0 x 0) until a grab finds a connected format.
    QSize size() const { return size_; }
    // False when the grab found the format connected but no frame yet.
    bool holdsFrame() const { return bool(sample_); }
    // Gives the frame back to the pipeline, whose source can then reuse its memory (a whole frame
    // held here is one more the source's pool must make); the size stays.
    void releaseFrame() { sample_.reset(); }

    // Frame columns left ... left + width - 1 of every row as a new image (Format_BGR888),
    // converted from the frame straight into it in one pass: pixel (x, y) is frame pixel
    // (left + x, y). Columns that lie outside the frame are `outside`. Null when there is no
    // frame or it cannot be converted: nothing is made up in its place. Raises vantrel::Error
    // when the image's memory cannot be had.
    QImage copyColumns(int left, int width, const QColor& outside);
    // The same, taking over the memory of `replaced` (left empty then) when it is the image this
    // frame made last, of the same size, and nothing else holds it: fresh memory of a 4K
    // photo's size costs a page fault for every 4 KiB the conversion writes. The bottom
    // `covered` rows are not converted but `outside`, for a caller that paints over them (and
    // nowhere else): its painting then finds them in this thread's cache, not in the converter
    // threads'.
    // With the frame given back, the same block again comes from `replaced` when it is the
    // image made last from that frame: its rows above the covered ones are still the block,
    // so a take that finds no new frame cuts the last one again without the frame being kept.
    // A null image otherwise, and `replaced` is left as it was.
    QImage copyColumns(int left, int width, const QColor& outside, QImage& replaced,
                       int covered = 0);

    // How many threads share a conversion.
    static unsigned threads();

private:
    friend class PreviewPipeline;

    // What a grab found: the connected size and the latest frame of it, if any. A new frame or
    // another size ends what the block made last stands for.
    void hold(QSize size, GstHandle<GstSample> sample);
    // An image of that size with room for the converter's columns before each row.
    QImage newImage(int width, int height);
    QImage blockAgain(int left, int width, const QColor& outside, QImage& replaced, int rows);

    // The block the image made last holds: its first `rows` rows came from the frame held.
    struct Block {
        int left;
        int width;
        QRgb outside;
        int rows;
    };

    QSize size_;
    GstHandle<GstSample> sample_;
    FrameConverter converter_{threads()};
    qint64 made_ = -1;  // the serial number of the image copyColumns last made
    std::optional<Block> madeBlock_;
};

}  // namespace vantrel::capture
