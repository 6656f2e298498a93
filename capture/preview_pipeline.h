// SPDX-License-Identifier: MIT
#pragma once

#include <gst/app/gstappsink.h>

#include <QImage>
#include <QObject>
#include <QSize>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "capture/display_target.h"
#include "capture/frame_observer.h"
#include "capture/grabbed_frame.h"
#include "capture/picture_controls.h"
#include "capture/video_sources.h"

namespace vantrel::capture {

struct FrameTap;

// How long start() waits for the first frame or an error.
inline constexpr std::chrono::milliseconds kFirstFrameTimeout{5000};
// How long a teardown waits for the pipeline to stop.
inline constexpr std::chrono::milliseconds kStateChangeTimeout{5000};
// How much longer start() waits for the first frame to be handed out for display as well.
inline constexpr std::chrono::milliseconds kFirstPaintWait{200};

// The preview pipeline: one GstPipeline named "FilterGraph <address> pid <pid>" (the name the
// log and dot files have always shown) holding the source (element "Filter"), a videoconvert
// where the source may deliver a format the sinks do not take (cameras' own they take as they
// come), a tee, the grab branch (element "SampleGrabber": an appsink keeping the latest sample
// unconverted) and the display branch (element "AVCapture1": an appsink whose frames are
// converted, only as far as they show, for the display area it is told and handed out as
// displayFrame). Every call runs on the GUI thread, the pipeline's state changes on a thread of
// the pipeline's own, waited for with a bound; errors raise vantrel::Error with "<GStreamer's
// message> ($<code in upper-case hex>)."
class PreviewPipeline : public QObject {
    Q_OBJECT
public:
    enum class State { None, Built, Running };

    explicit PreviewPipeline(QObject* parent = nullptr);
    ~PreviewPipeline() override;

    // A choice of the source menu: stopAndUnlink, release, the chosen source := the list's
    // source at tag (none without a list), build, linkSource, start. An error in a step
    // abandons the steps after it and leaves the pipeline as far as it got. False when a later
    // choice, made while this one waited, has taken over: it tore this one's pipeline down
    // completely before building its own.
    bool startPreview(const VideoSourceList* sources, int tag);

    // Stops the pipeline and takes out what linkSource linked or inserted; the elements of
    // the pipeline stay (Built). Without a pipeline it does nothing. A pipeline that does not
    // stop within kStateChangeTimeout (stuck in an earlier change) is let go of (None).
    void stopAndUnlink();
    // Whether a pipeline is built (Built or Running).
    bool hasPipeline() const { return pipeline_ != nullptr; }
    // Builds the pipeline with the chosen source (state Built, nothing linked); with one built
    // already it does nothing.
    void build();
    // Releases the pipeline, the source and the frame buffer (state None), waiting at most
    // kStateChangeTimeout for the state thread to end; without a pipeline it does nothing.
    void release();
    // Puts the latest frame into frame, unconverted, and returns whether it now holds one.
    // No pipeline or nothing connected: false, frame unchanged; connected without a frame yet:
    // false, frame of the connected size without a frame.
    bool grabFrame(GrabbedFrame& frame);
    // The running preview's source has gone (a camera unplugged): the pipeline is released and
    // the platform's error text for it returned, for the caller to show: the pipeline's own
    // when it reported one, else "Resource not found. ($3).". Raises only when the pipeline
    // fails to stop.
    [[nodiscard]] QString releaseGoneSource();

    // Where frames are shown: the picture is scaled to size, of which only the visible
    // rectangle shows. A change reaches the next frame.
    void setDisplayArea(QSize size, QRect visible);
    // Where the display streaming thread puts the frames itself, when it can, before they are
    // handed out: from the next pipeline on.
    void setDisplayTarget(std::shared_ptr<DisplayTarget> target);
    // Who is offered each frame on the grab streaming thread: from the next pipeline on.
    void setFrameObserver(std::shared_ptr<FrameObserver> observer) {
        frameObserver_ = std::move(observer);
    }

    State state() const;
    QString name() const;

    // With picture controls on, each source's kept values (controls.json) are applied as it is
    // opened, before its first frame, and the running source's controls are offered. From the
    // next pipeline on.
    void setPictureControlsEnabled(bool on) { pictureControlsEnabled_ = on; }
    // The running source's picture controls; none while nothing runs, with picture controls
    // off, or for a source without a colour balance.
    std::shared_ptr<PictureControls> pictureControls() const;

signals:
    // The running source has changed: one started, or the one running stopped or went.
    void runningSourceChanged();
    // The visible rectangle of the latest frame scaled to the display size (Format_RGB32, the
    // visible rectangle's size); a null image once the pipeline is gone.
    void displayFrame(const QImage& frame);

private:
    struct Pipeline;

    // The source the next build creates; none leaves the pipeline without a source.
    void chooseSource(std::optional<VideoSource> source);
    // Links the source, through decoding where it delivers MJPEG, to the grab and display
    // branches. A link that fails leaves the pipeline unconnected (start() reports it); a pipeline
    // without a source is an error.
    void linkSource();
    // Starts the pipeline, then waits, with the windows kept painted, until the first frame
    // reached the grab branch, an error came from the pipeline, or kFirstFrameTimeout passed.
    // A pipeline still inside its start then is let go of (None) with "Could not open resource
    // for reading. ($5)."; one that started without a frame stays Built. False when a later
    // choice took over meanwhile.
    bool start();
    // Asks the state thread for target and waits for the outcome: none when the bound passed
    // first or the pipeline was torn down meanwhile.
    std::optional<bool> changeState(GstState target);
    // Lets go of a pipeline whose state thread is stuck; the thread frees it when it can.
    void abandonPipeline();

    // The steps of build().
    std::unique_ptr<Pipeline> createPipeline();
    void addSource(Pipeline& g);
    void addGrabBranch(Pipeline& g);
    void addDisplayBranch(Pipeline& g);
    GstElement* addRawSink(Pipeline& g, const char* name,
                           GstFlowReturn (*onSample)(GstAppSink*, gpointer));

    void deliverDisplayFrame(const std::shared_ptr<FrameTap>& tap);
    void wake(const std::shared_ptr<FrameTap>& tap);
    static QString nameOf(const Pipeline& g);
    bool isCurrent(quint64 id) const;

    std::optional<VideoSource> chosenSource_;
    std::unique_ptr<Pipeline> pipeline_;
    quint64 pipelinesBuilt_ = 0;  // built so far
    quint64 choices_ = 0;         // started so far
    QSize displaySize_;
    QRect visible_;
    std::shared_ptr<DisplayTarget> displayTarget_;
    std::shared_ptr<FrameObserver> frameObserver_;
    bool pictureControlsEnabled_ = false;
};

}  // namespace vantrel::capture
