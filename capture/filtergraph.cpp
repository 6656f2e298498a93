#include "capture/filtergraph.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "capture/log.h"
#include "capture/videowindow.h"
#include "text/error.h"

namespace vantrel::capture {
namespace {

QString errorText(const QString& message, gint code) {
    return QStringLiteral("%1 ($%2).").arg(message, QString::number(uint(code), 16).toUpper());
}

[[noreturn]] void raise(const GError* error) {
    throw Error(errorText(QString::fromUtf8(error->message), error->code));
}

// A failure GStreamer reports no error of its own for: its catalogue text for the code.
[[noreturn]] void raise(GQuark domain, gint code) {
    gchar* message = gst_error_get_message(domain, code);
    const QString text = errorText(QString::fromUtf8(message), code);
    g_free(message);
    throw Error(text);
}

GstElement* make(const char* factory, const char* name = nullptr) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e) raise(GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN);
    return e;
}

constexpr GstVideoFormat kDisplayFormat =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;

}  // namespace

void initialise() {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        GstHandle<GError> owned = adopt(error);
        raise(error);
    }
    for (const char* factory :
         {"appsink", "videoconvert", "videoscale", "videoconvertscale", "tee"}) {
        GstElementFactory* f = gst_element_factory_find(factory);
        if (f) {
            gst_object_unref(f);
            continue;
        }
        if (qstrcmp(factory, "appsink") == 0)
            throw Error(
                QStringLiteral("The SampleGrabber Filter is not available on this system."));
        throw Error(QStringLiteral("The GStreamer element \"%1\" is not available on this system.")
                        .arg(QLatin1String(factory)));
    }
}

// What the streaming threads share with the GUI thread: the latest grab sample, the display
// sample not yet shown, the first error of the bus. Queued calls hold it, so a call arriving
// after the graph has gone finds its own stale tap and does nothing.
struct FilterGraph::Tap {
    FilterGraph* owner;
    std::mutex mutex;
    GstHandle<GstSample> latest;
    GstHandle<GstSample> display;
    GstHandle<GError> error;
    std::atomic<bool> displayQueued{false};
    std::atomic<bool> firstFrame{false};
    std::weak_ptr<Tap> self;

    void post(void (FilterGraph::*call)(const std::shared_ptr<Tap>&)) {
        QMetaObject::invokeMethod(
            owner, [owner = owner, call, tap = self.lock()] { (owner->*call)(tap); },
            Qt::QueuedConnection);
    }
};

struct FilterGraph::Graph {
    std::shared_ptr<Tap> tap;  // outlives the pipeline, whose callbacks use it
    GstHandle<GstElement> pipeline;
    GstElement* source = nullptr;  // the elements below belong to the pipeline
    GstHandle<GError> sourceError;
    QList<GstElement*> inserted;  // by RenderStream, taken out by ResetGraph
    GstElement* tee = nullptr;
    GstElement* grabSink = nullptr;
    GstElement* displayScale = nullptr;
    GstElement* displayCaps = nullptr;
    GstElement* displaySink = nullptr;
    bool connected = false;
    bool running = false;
};

struct FilterGraph::Converter {
    GstVideoInfo in;
    GstVideoInfo out;
    GstVideoConverter* convert;
    ~Converter() { gst_video_converter_free(convert); }
};

FilterGraph::FilterGraph(QObject* parent) : QObject(parent) {}

FilterGraph::~FilterGraph() {
    try {
        ResetGraph();
    } catch (const Error& e) {
        qCWarning(lcCapture) << "teardown:" << e.text();
    }
    setActive(false);
}

FilterGraph::State FilterGraph::state() const {
    if (!graph_) return State::None;
    return graph_->running ? State::Running : State::Built;
}

QString FilterGraph::name() const {
    if (!graph_) return {};
    gchar* n = gst_object_get_name(GST_OBJECT(graph_->pipeline.get()));
    const QString s = QString::fromUtf8(n);
    g_free(n);
    return s;
}

void FilterGraph::setBaseFilter(std::optional<SourceMoniker> moniker) {
    baseFilter_ = std::move(moniker);
}

void FilterGraph::ResetGraph() {
    if (!graph_) return;
    Graph& g = *graph_;
    g.running = false;
    if (gst_element_set_state(g.pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
        raise(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    if (g.source) gst_element_unlink(g.source, g.inserted.isEmpty() ? g.tee : g.inserted.first());
    for (int i = 0; i < g.inserted.size(); ++i) {
        gst_element_unlink(g.inserted[i], i + 1 < g.inserted.size() ? g.inserted[i + 1] : g.tee);
        gst_bin_remove(GST_BIN(g.pipeline.get()), g.inserted[i]);
    }
    g.inserted.clear();
    gst_element_unlink(g.tee, g.grabSink);
    gst_element_unlink(g.tee, g.displayScale);
    g.connected = false;
    std::lock_guard lock(g.tap->mutex);
    g.tap->latest.reset();
    g.tap->display.reset();
    g.tap->error.reset();
    g.tap->firstFrame = false;
}

void FilterGraph::setActive(bool active) {
    if (active == Active()) return;
    if (!active) {
        detachWindow();
        gst_element_set_state(graph_->pipeline.get(), GST_STATE_NULL);
        qCInfo(lcCapture) << "released" << name();
        graph_.reset();
        converter_.reset();
        return;
    }

    auto g = std::make_unique<Graph>();
    g->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    const QString pipelineName = QString::asprintf(
        "FilterGraph %08llX pid %X", qulonglong(quintptr(g->pipeline.get())), uint(getpid()));
    gst_object_set_name(GST_OBJECT(g->pipeline.get()), pipelineName.toUtf8().constData());

    g->tap = std::make_shared<Tap>();
    g->tap->owner = this;
    g->tap->self = g->tap;
    GstHandle<GstBus> bus = adopt(gst_pipeline_get_bus(GST_PIPELINE(g->pipeline.get())));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            auto* tap = static_cast<Tap*>(data);
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                gst_message_parse_error(message, &error, &debug);
                qCWarning(lcCapture) << "pipeline error:" << error->message << debug;
                std::lock_guard lock(tap->mutex);
                if (!tap->error) {
                    tap->error.reset(error);
                    error = nullptr;
                    tap->post(&FilterGraph::wake);
                }
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
                gst_message_parse_warning(message, &error, &debug);
                qCWarning(lcCapture) << "pipeline warning:" << error->message << debug;
            }
            if (error) g_error_free(error);
            g_free(debug);
            return GST_BUS_DROP;
        },
        g->tap.get(), nullptr);

    GstBin* bin = GST_BIN(g->pipeline.get());
    if (baseFilter_) {
        GError* error = nullptr;
        g->source = baseFilter_->createElement(&error);
        g->sourceError.reset(error);
        if (g->source) {
            gst_element_set_name(g->source, "Filter");
            gst_bin_add(bin, g->source);
        } else {
            qCWarning(lcCapture) << "no source for" << baseFilter_->name() << ":"
                                 << (error ? error->message : "");
        }
    }

    // Both branches run in the source's streaming thread, without queues: the grab branch only
    // swaps a reference and the display branch's scaling costs a fraction of a frame's
    // time, so a thread hop each would only delay the first frame. Neither sink changes state
    // asynchronously: without queues, waiting for both to preroll would never end, the first
    // one holding the tee until the pipeline plays.
    g->tee = make("tee", "Tee");
    g->grabSink = make("appsink", "SampleGrabber");
    GstHandle<GstCaps> raw = adopt(gst_caps_new_empty_simple("video/x-raw"));
    g_object_set(g->grabSink, "caps", raw.get(), "max-buffers", 1, "drop", TRUE, "sync", FALSE,
                 "async", FALSE, "enable-last-sample", FALSE, nullptr);

    // One pass scales and converts to the window's size, and renegotiates as a whole when
    // the window is resized. Nearest-neighbour stretching without chroma resampling or
    // dithering, like a plain video renderer's blit, keeps it cheap on full-size frames.
    GstElement* scale = g->displayScale = make("videoconvertscale", "AVCapture1Scale");
    gst_util_set_object_arg(G_OBJECT(scale), "method", "nearest-neighbour");
    gst_util_set_object_arg(G_OBJECT(scale), "dither", "none");
    gst_util_set_object_arg(G_OBJECT(scale), "chroma-mode", "none");
    g_object_set(scale, "add-borders", FALSE, nullptr);
    g->displayCaps = make("capsfilter", "AVCapture1Caps");
    GstElement* displaySink = g->displaySink = make("appsink", "AVCapture1");
    g_object_set(displaySink, "max-buffers", 1, "drop", TRUE, "sync", TRUE, "qos", TRUE, "async",
                 FALSE, "enable-last-sample", FALSE, nullptr);

    gst_bin_add_many(bin, g->tee, g->grabSink, scale, g->displayCaps, displaySink, nullptr);
    // Any raw video passes these links, so the caps checks of a plain link, costly through
    // the converter, are left out.
    gst_element_link_pads_full(scale, "src", g->displayCaps, "sink", GST_PAD_LINK_CHECK_NOTHING);
    gst_element_link_pads_full(g->displayCaps, "src", displaySink, "sink",
                               GST_PAD_LINK_CHECK_NOTHING);

    GstAppSinkCallbacks grab{};
    grab.new_sample = onGrabSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(g->grabSink), &grab, g->tap.get(), nullptr);
    GstAppSinkCallbacks display{};
    display.new_sample = onDisplaySample;
    gst_app_sink_set_callbacks(GST_APP_SINK(displaySink), &display, g->tap.get(), nullptr);

    graph_ = std::move(g);
    updateDisplaySize();
    qCInfo(lcCapture) << "built" << name();
}

void FilterGraph::RenderStream() {
    if (!graph_ || !graph_->source) {
        if (graph_ && graph_->sourceError) raise(graph_->sourceError.get());
        raise(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND);
    }
    Graph& g = *graph_;
    GstBin* bin = GST_BIN(g.pipeline.get());
    if (GstHandle<GstCaps> caps =
            baseFilter_ ? baseFilter_->preferredCaps() : GstHandle<GstCaps>{}) {
        GstElement* filter = make("capsfilter");
        g_object_set(filter, "caps", caps.get(), nullptr);
        g.inserted.append(filter);
        if (gst_structure_has_name(gst_caps_get_structure(caps.get(), 0), "image/jpeg"))
            g.inserted.append(make("jpegdec"));
        for (GstElement* e : g.inserted) {
            gst_bin_add(bin, e);
            gst_element_sync_state_with_parent(e);
        }
    }
    bool linked = true;
    GstElement* upstream = g.source;
    for (GstElement* next : g.inserted) {
        linked = linked && gst_element_link(upstream, next);
        upstream = next;
    }
    linked = linked && gst_element_link(upstream, g.tee);
    linked = linked && gst_element_link(g.tee, g.grabSink);
    linked = linked && gst_element_link(g.tee, g.displayScale);
    g.connected = linked;
    if (!linked) qCWarning(lcCapture) << "could not link the source of" << name();
}

void FilterGraph::RunGraph(VideoWindow* window) {
    if (!graph_) raise(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    if (!graph_->connected) raise(GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION);
    detachWindow();
    window_ = window;
    if (window)
        resizeConnection_ = connect(window, &VideoWindow::resized, this,
                                    [this] { handlerBoundary([this] { updateDisplaySize(); }); });
    updateDisplaySize();

    const std::shared_ptr<Tap> tap = graph_->tap;
    auto pending = [&tap] {
        std::lock_guard lock(tap->mutex);
        if (tap->error) raise(tap->error.get());
        return !tap->firstFrame;
    };
    displayed_ = false;
    const GstStateChangeReturn paused =
        gst_element_set_state(graph_->pipeline.get(), GST_STATE_PAUSED);
    // A live source paces itself: its frames are shown as they come, not held to the clock.
    if (paused == GST_STATE_CHANGE_NO_PREROLL)
        g_object_set(graph_->displaySink, "sync", FALSE, nullptr);
    if (paused == GST_STATE_CHANGE_FAILURE ||
        gst_element_set_state(graph_->pipeline.get(), GST_STATE_PLAYING) ==
            GST_STATE_CHANGE_FAILURE) {
        pending();
        raise(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    }

    // The first frame or an error wakes the loop; it paints the window meanwhile but takes no
    // input, so the operator cannot start another choice inside this one.
    waitUntil(kFirstFrameTimeout, [&] { return !pending(); });

    if (!graph_ || graph_->tap != tap) raise(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    if (pending()) {
        qCWarning(lcCapture) << name() << "delivered no frame within" << kFirstFrameTimeout.count()
                             << "ms";
        raise(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ);
    }
    graph_->running = true;
    qCInfo(lcCapture) << "running" << name();

    // The display branch is a scale behind the grab: let its first frame arrive and put it on
    // the screen now, so the picture is up while the click's handler goes on.
    waitUntil(kFirstPaintWait, [&] { return displayed_ || !graph_ || graph_->tap != tap; });
    if (displayed_ && window_) window_->repaint();
}

void FilterGraph::waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(limit);
    // Cleared however the wait ends (done() may raise), so no wake reaches a finished loop.
    waitLoop_ = &loop;
    const auto clear = qScopeGuard([this] { waitLoop_ = nullptr; });
    while (!done() && deadline.isActive()) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void FilterGraph::wake(const std::shared_ptr<Tap>& tap) {
    if (waitLoop_ && graph_ && graph_->tap == tap) waitLoop_->quit();
}

void FilterGraph::deliverDisplayFrame(const std::shared_ptr<Tap>& tap) {
    tap->displayQueued = false;
    GstHandle<GstSample> sample;
    {
        std::lock_guard lock(tap->mutex);
        sample = std::move(tap->display);
    }
    if (!sample || !window_ || !graph_ || graph_->tap != tap) return;

    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return;
    auto* frame = new GstVideoFrame;
    if (!gst_video_frame_map(frame, &info, gst_sample_get_buffer(sample.get()), GST_MAP_READ)) {
        delete frame;
        return;
    }
    // The image shows the mapped buffer itself; unmapping waits for the image's last copy.
    QImage image(
        static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), info.width, info.height,
        GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGB32,
        [](void* p) {
            auto* f = static_cast<GstVideoFrame*>(p);
            gst_video_frame_unmap(f);
            delete f;
        },
        frame);
    window_->setFrame(std::move(image));
    displayed_ = true;
    if (waitLoop_) waitLoop_->quit();
}

void FilterGraph::updateDisplaySize() {
    if (!graph_) return;
    const QSize size = window_ ? window_->size().expandedTo(QSize(1, 1)) : QSize(1, 1);
    GstHandle<GstCaps> caps = adopt(gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(kDisplayFormat), "width",
        G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(), nullptr));
    g_object_set(graph_->displayCaps, "caps", caps.get(), nullptr);
}

void FilterGraph::detachWindow() {
    disconnect(resizeConnection_);
    if (window_) window_->setFrame({});
    window_ = nullptr;
}

bool FilterGraph::GrabFrame(QImage& bitmap) {
    if (!graph_) return false;
    GstHandle<GstPad> pad = adopt(gst_element_get_static_pad(graph_->grabSink, "sink"));
    GstHandle<GstCaps> caps = adopt(gst_pad_get_current_caps(pad.get()));
    GstVideoInfo connected;
    if (!caps || !gst_video_info_from_caps(&connected, caps.get())) return false;

    bitmap = QImage(connected.width, connected.height, QImage::Format_BGR888);
    if (bitmap.isNull()) return false;
    GstHandle<GstSample> sample;
    {
        std::lock_guard lock(graph_->tap->mutex);
        if (graph_->tap->latest) sample = adopt(gst_sample_ref(graph_->tap->latest.get()));
    }
    GstVideoInfo in;
    if (!sample || !gst_video_info_from_caps(&in, gst_sample_get_caps(sample.get())) ||
        in.width != connected.width || in.height != connected.height) {
        bitmap.fill(Qt::black);
        return false;
    }

    GstVideoInfo out;
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGR, in.width, in.height);
    out.fps_n = in.fps_n;
    out.fps_d = in.fps_d;
    out.stride[0] = int(bitmap.bytesPerLine());
    out.size = gsize(bitmap.sizeInBytes());
    if (!converter_ || !gst_video_info_is_equal(&converter_->in, &in) ||
        !gst_video_info_is_equal(&converter_->out, &out)) {
        const int threads = qBound(1, QThread::idealThreadCount(), 4);
        GstStructure* config = gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_THREADS,
                                                 G_TYPE_UINT, guint(threads), nullptr);
        converter_.reset();
        GstVideoConverter* c = gst_video_converter_new(&in, &out, config);
        if (!c) return false;
        converter_.reset(new Converter{in, out, c});
    }

    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &in, gst_sample_get_buffer(sample.get()), GST_MAP_READ))
        return false;
    GstBuffer* target = gst_buffer_new_wrapped_full(GstMemoryFlags(0), bitmap.bits(), out.size, 0,
                                                    out.size, nullptr, nullptr);
    GstVideoFrame dest;
    const bool mapped = gst_video_frame_map(&dest, &out, target, GST_MAP_WRITE);
    if (mapped) {
        gst_video_converter_frame(converter_->convert, &source, &dest);
        gst_video_frame_unmap(&dest);
    }
    gst_buffer_unref(target);
    gst_video_frame_unmap(&source);
    return mapped;
}

// The streaming thread only swaps a reference to the sample and, when no call is pending yet,
// posts one to the GUI thread.
GstFlowReturn FilterGraph::keepSample(GstAppSink* sink, Tap* tap, GstHandle<GstSample> Tap::*slot,
                                      std::atomic<bool> Tap::*posted,
                                      void (FilterGraph::*call)(const std::shared_ptr<Tap>&)) {
    GstHandle<GstSample> sample = adopt(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_EOS;
    std::lock_guard lock(tap->mutex);
    tap->*slot = std::move(sample);
    if (!(tap->*posted).exchange(true)) tap->post(call);
    return GST_FLOW_OK;
}

GstFlowReturn FilterGraph::onGrabSample(GstAppSink* sink, gpointer data) {
    return keepSample(sink, static_cast<Tap*>(data), &Tap::latest, &Tap::firstFrame,
                      &FilterGraph::wake);
}

GstFlowReturn FilterGraph::onDisplaySample(GstAppSink* sink, gpointer data) {
    return keepSample(sink, static_cast<Tap*>(data), &Tap::display, &Tap::displayQueued,
                      &FilterGraph::deliverDisplayFrame);
}

}  // namespace vantrel::capture
