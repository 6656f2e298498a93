#pragma once

#include <gst/app/gstappsink.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "capture/devices.h"

class QEventLoop;

namespace vantrel::capture {

class VideoWindow;

// gst_init and the elements every preview needs (appsink, videoconvert, videoscale, tee). Raises
// vantrel::Error naming the first one missing; a missing appsink, the grab element, gives "The
// SampleGrabber Filter is not available on this system."
void initialise();

// How long RunGraph waits for the first frame or an error.
inline constexpr std::chrono::milliseconds kFirstFrameTimeout{5000};
// How much longer RunGraph waits for the first frame to reach the video window as well.
inline constexpr std::chrono::milliseconds kFirstPaintWait{200};

// The preview graph: one GstPipeline named "FilterGraph <address> pid <pid>" holding the
// source (Filter), a tee, the grab branch (SampleGrabber: an appsink keeping the latest sample
// in its native format) and the display branch (scaled and converted to the video window's
// size, handed to AVCapture1). Every call runs on the GUI thread; errors raise vantrel::Error
// with "<GStreamer's message> ($<code in upper-case hex>)."
class FilterGraph : public QObject {
    Q_OBJECT
public:
    enum class State { None, Built, Running };

    explicit FilterGraph(QObject* parent = nullptr);
    ~FilterGraph() override;

    // Stops the graph and takes out what RenderStream linked or inserted; the elements of
    // the graph stay (Built). Without a graph it does nothing.
    void ResetGraph();
    bool Active() const { return graph_ != nullptr; }
    // True builds the pipeline with the source from the base filter (state Built, nothing
    // linked); false releases the pipeline, the source and the frame buffer (state None).
    void setActive(bool active);
    // The source the next activation creates; none leaves the graph without a source.
    void setBaseFilter(std::optional<SourceMoniker> moniker);
    // Links the source, through decoding where it delivers MJPEG, to the grab and display
    // branches. A link that fails leaves the graph unconnected (RunGraph reports it); a graph
    // without a source is an error.
    void RenderStream();
    // Attaches the display branch to the window and starts the pipeline, then waits, with the
    // window kept painted, until the first frame reached the grab branch, an error came from
    // the pipeline, or kFirstFrameTimeout passed.
    void RunGraph(VideoWindow* window);
    // Converts the latest frame into bitmap as 24-bit blue-green-red rows (Format_BGR888) and
    // returns whether it now holds one. No graph or nothing connected: false, bitmap unchanged;
    // connected without a frame yet: false, bitmap of the connected size.
    bool GrabFrame(QImage& bitmap);

    State state() const;
    QString name() const;

private:
    struct Graph;
    struct Tap;
    void deliverDisplayFrame(const std::shared_ptr<Tap>& tap);
    void wake(const std::shared_ptr<Tap>& tap);
    void updateDisplaySize();
    void detachWindow();
    static GstFlowReturn keepSample(GstAppSink* sink, Tap* tap, GstHandle<GstSample> Tap::*slot,
                                    std::atomic<bool> Tap::*posted,
                                    void (FilterGraph::*call)(const std::shared_ptr<Tap>&));
    static GstFlowReturn onGrabSample(GstAppSink* sink, gpointer data);
    static GstFlowReturn onDisplaySample(GstAppSink* sink, gpointer data);

    std::optional<SourceMoniker> baseFilter_;
    std::unique_ptr<Graph> graph_;
    QPointer<VideoWindow> window_;
    QMetaObject::Connection resizeConnection_;
    // Runs an event loop without user input until done() or the limit; wake() ends a round.
    void waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done);
    QEventLoop* waitLoop_ = nullptr;
    bool displayed_ = false;  // a frame reached the video window since the last RunGraph
    struct Converter;
    std::unique_ptr<Converter> converter_;
};

}  // namespace vantrel::capture
