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

#include "capture/devices.h"
#include "capture/display_target.h"
#include "capture/grabbed_frame.h"

namespace vantrel::capture {

// gst_init and the elements every preview needs (appsink, videoconvert, tee). Raises
// vantrel::Error naming the first one missing; a missing appsink, the grab element, gives "The
// SampleGrabber Filter is not available on this system."
void initialise();

// How long RunGraph waits for the first frame or an error.
inline constexpr std::chrono::milliseconds kFirstFrameTimeout{5000};
// How long a teardown waits for the pipeline to stop.
inline constexpr std::chrono::milliseconds kStateChangeTimeout{5000};
// How much longer RunGraph waits for the first frame to be handed out for display as well.
inline constexpr std::chrono::milliseconds kFirstPaintWait{200};

// The preview graph: one GstPipeline named "FilterGraph <address> pid <pid>" holding the
// source (Filter), a videoconvert where the source may deliver a format the sinks do not take
// (cameras' own they take as they come), a tee, the grab branch (SampleGrabber: an appsink
// keeping the latest sample unconverted) and the display branch (AVCapture1: an appsink whose
// frames are converted, only as far as they show, for the display area it is told and handed
// out as displayFrame). Every call runs on the GUI thread, the pipeline's state changes on a
// thread of the graph's own, waited for with a bound; errors raise vantrel::Error with
// "<GStreamer's message> ($<code in upper-case hex>)."
class FilterGraph : public QObject {
    Q_OBJECT
public:
    enum class State { None, Built, Running };

    explicit FilterGraph(QObject* parent = nullptr);
    ~FilterGraph() override;

    // A choice of the source menu: ResetGraph, Active := false, the base filter := the list's
    // source at tag (none without a list), Active := true, RenderStream, RunGraph. An error in
    // a step abandons the steps after it and leaves the graph as far as it got. False when a
    // later choice, made while this one waited, has taken over: it tore this one's graph
    // down completely before building its own.
    bool startPreview(const VideoDeviceList* devices, int tag);

    // Stops the graph and takes out what RenderStream linked or inserted; the elements of
    // the graph stay (Built). Without a graph it does nothing. A graph that does not stop
    // within kStateChangeTimeout (stuck in an earlier change) is let go of (None).
    void ResetGraph();
    bool Active() const { return graph_ != nullptr; }
    // True builds the pipeline with the source from the base filter (state Built, nothing
    // linked); false releases the pipeline, the source and the frame buffer (state None).
    void setActive(bool active);
    // Puts the latest frame into bitmap, unconverted, and returns whether it now holds one.
    // No graph or nothing connected: false, bitmap unchanged; connected without a frame yet:
    // false, bitmap of the connected size without a frame.
    bool GrabFrame(GrabbedFrame& bitmap);
    // The running preview's source has gone (a camera unplugged): the graph is released and the
    // platform's error for it raised, the pipeline's own when it reported one, else "Resource
    // not found. ($3).".
    [[noreturn]] void sourceGone();

    // Where frames are shown: the picture is scaled to size, of which only the visible
    // rectangle shows. A change reaches the next frame.
    void setDisplayArea(QSize size, QRect visible);
    // Where the display streaming thread puts the frames itself, when it can, before they are
    // handed out: from the next graph on.
    void setDisplayTarget(std::shared_ptr<DisplayTarget> target);

    State state() const;
    QString name() const;

signals:
    // The visible rectangle of the latest frame scaled to the display size (Format_RGB32, the
    // visible rectangle's size); a null image once the graph is gone.
    void displayFrame(const QImage& frame);

private:
    struct Graph;
    struct Tap;

    // The source the next activation creates; none leaves the graph without a source.
    void setBaseFilter(std::optional<SourceMoniker> moniker);
    // Links the source, through decoding where it delivers MJPEG, to the grab and display
    // branches. A link that fails leaves the graph unconnected (RunGraph reports it); a graph
    // without a source is an error.
    void RenderStream();
    // Starts the pipeline, then waits, with the windows kept painted, until the first frame
    // reached the grab branch, an error came from the pipeline, or kFirstFrameTimeout passed.
    // A pipeline still inside its start then is let go of (None) with "Could not open resource
    // for reading. ($5)."; one that started without a frame stays Built. False when a later
    // choice took over meanwhile.
    bool RunGraph();
    // Asks the state thread for target and waits for the outcome: none when the bound passed
    // first or the graph was torn down meanwhile.
    std::optional<bool> changeState(GstState target);
    // Lets go of a graph whose state thread is stuck; the thread frees it when it can.
    void abandonGraph();

    // The steps of setActive(true).
    std::unique_ptr<Graph> createPipeline();
    void addSource(Graph& g);
    void addGrabBranch(Graph& g);
    void addDisplayBranch(Graph& g);
    GstElement* addRawSink(Graph& g, const char* name,
                           GstFlowReturn (*onSample)(GstAppSink*, gpointer));
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    void deliverDisplayFrame(const std::shared_ptr<Tap>& tap);
    void wake(const std::shared_ptr<Tap>& tap);
    static QString nameOf(const Graph& g);
    bool isCurrent(quint64 id) const;
    static GstFlowReturn onGrabSample(GstAppSink* sink, gpointer data);
    static GstFlowReturn onDisplaySample(GstAppSink* sink, gpointer data);

    std::optional<SourceMoniker> baseFilter_;
    std::unique_ptr<Graph> graph_;
    quint64 graphs_ = 0;   // built so far
    quint64 choices_ = 0;  // started so far
    QSize displaySize_;
    QRect visible_;
    std::shared_ptr<DisplayTarget> displayTarget_;
};

}  // namespace vantrel::capture
