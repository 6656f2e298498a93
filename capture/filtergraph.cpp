#include "capture/filtergraph.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <QThread>
#include <mutex>

#include "capture/log.h"
#include "text/bounded_wait.h"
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
    const GstHandle<gchar> message = take(gst_error_get_message(domain, code));
    throw Error(errorText(QString::fromUtf8(message.get()), code));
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
    GstHandle<GError> error;
    if (!gst_init_check(nullptr, nullptr, error.out())) raise(error.get());
    for (const char* factory :
         {"appsink", "videoconvert", "videoscale", "videoconvertscale", "tee"}) {
        if (take(gst_element_factory_find(factory))) continue;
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
    bool displayed = false;  // a display frame was handed out since RunGraph started
};

struct FilterGraph::Converter {
    GstVideoInfo in;
    GstVideoInfo out;
    GstHandle<GstVideoConverter> convert;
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
    return QString::fromUtf8(take(gst_object_get_name(GST_OBJECT(graph_->pipeline.get()))).get());
}

void FilterGraph::startPreview(const VideoDeviceList* devices, int tag) {
    ResetGraph();
    setActive(false);
    setBaseFilter(devices ? devices->MonikerAt(tag) : std::nullopt);
    setActive(true);
    RenderStream();
    RunGraph();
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
        emit displayFrame({});
        gst_element_set_state(graph_->pipeline.get(), GST_STATE_NULL);
        qCInfo(lcCapture) << "released" << name();
        graph_.reset();
        converter_.reset();
        return;
    }
    std::unique_ptr<Graph> g = createPipeline();
    addSource(*g);
    addGrabBranch(*g);
    addDisplayBranch(*g);
    graph_ = std::move(g);
    updateDisplaySize();
    qCInfo(lcCapture) << "built" << name();
}

std::unique_ptr<FilterGraph::Graph> FilterGraph::createPipeline() {
    auto g = std::make_unique<Graph>();
    g->pipeline = take(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    const QString pipelineName = QString::asprintf(
        "FilterGraph %08llX pid %X", qulonglong(quintptr(g->pipeline.get())), uint(getpid()));
    gst_object_set_name(GST_OBJECT(g->pipeline.get()), pipelineName.toUtf8().constData());

    g->tap = std::make_shared<Tap>();
    g->tap->owner = this;
    g->tap->self = g->tap;
    const GstHandle<GstBus> bus = take(gst_pipeline_get_bus(GST_PIPELINE(g->pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), onBusMessage, g->tap.get(), nullptr);
    return g;
}

// Runs in the thread that posts the message. The first error is kept for RunGraph, which it
// wakes; the rest and the warnings only go to the log.
GstBusSyncReply FilterGraph::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* tap = static_cast<Tap*>(data);
    GstHandle<GError> error;
    GstHandle<gchar> debug;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, error.out(), debug.out());
        qCWarning(lcCapture) << "pipeline error:" << error.get()->message << debug.get();
        std::lock_guard lock(tap->mutex);
        if (!tap->error) {
            tap->error = std::move(error);
            tap->post(&FilterGraph::wake);
        }
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        gst_message_parse_warning(message, error.out(), debug.out());
        qCWarning(lcCapture) << "pipeline warning:" << error.get()->message << debug.get();
    }
    return GST_BUS_DROP;
}

void FilterGraph::addSource(Graph& g) {
    if (!baseFilter_) return;
    g.source = baseFilter_->createElement(g.sourceError.out());
    if (!g.source) {
        qCWarning(lcCapture) << "no source for" << baseFilter_->name() << ":"
                             << (g.sourceError ? g.sourceError.get()->message : "");
        return;
    }
    gst_element_set_name(g.source, "Filter");
    gst_bin_add(GST_BIN(g.pipeline.get()), g.source);
}

// Both branches run in the source's streaming thread, without queues: the grab branch only
// swaps a reference and the display branch's scaling costs a fraction of a frame's time, so a
// thread hop each would only delay the first frame. Neither sink changes state asynchronously:
// without queues, waiting for both to preroll would never end, the first one holding the tee
// until the pipeline plays.
void FilterGraph::addGrabBranch(Graph& g) {
    g.tee = make("tee", "Tee");
    g.grabSink = make("appsink", "SampleGrabber");
    const GstHandle<GstCaps> raw = take(gst_caps_new_empty_simple("video/x-raw"));
    g_object_set(g.grabSink, "caps", raw.get(), "max-buffers", 1, "drop", TRUE, "sync", FALSE,
                 "async", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(g.pipeline.get()), g.tee, g.grabSink, nullptr);
    GstAppSinkCallbacks grab{};
    grab.new_sample = onGrabSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(g.grabSink), &grab, g.tap.get(), nullptr);
}

// One pass scales and converts to the display size, and renegotiates as a whole when that
// changes. Nearest-neighbour stretching without chroma resampling or dithering, like a plain
// video renderer's blit, keeps it cheap on full-size frames.
void FilterGraph::addDisplayBranch(Graph& g) {
    GstElement* scale = g.displayScale = make("videoconvertscale", "AVCapture1Scale");
    gst_util_set_object_arg(G_OBJECT(scale), "method", "nearest-neighbour");
    gst_util_set_object_arg(G_OBJECT(scale), "dither", "none");
    gst_util_set_object_arg(G_OBJECT(scale), "chroma-mode", "none");
    g_object_set(scale, "add-borders", FALSE, nullptr);
    g.displayCaps = make("capsfilter", "AVCapture1Caps");
    g.displaySink = make("appsink", "AVCapture1");
    g_object_set(g.displaySink, "max-buffers", 1, "drop", TRUE, "sync", TRUE, "qos", TRUE, "async",
                 FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(g.pipeline.get()), scale, g.displayCaps, g.displaySink, nullptr);
    // Any raw video passes these links, so the caps checks of a plain link, costly through
    // the converter, are left out.
    gst_element_link_pads_full(scale, "src", g.displayCaps, "sink", GST_PAD_LINK_CHECK_NOTHING);
    gst_element_link_pads_full(g.displayCaps, "src", g.displaySink, "sink",
                               GST_PAD_LINK_CHECK_NOTHING);
    GstAppSinkCallbacks display{};
    display.new_sample = onDisplaySample;
    gst_app_sink_set_callbacks(GST_APP_SINK(g.displaySink), &display, g.tap.get(), nullptr);
}

void FilterGraph::RenderStream() {
    if (!graph_ || !graph_->source) {
        if (graph_ && graph_->sourceError) raise(graph_->sourceError.get());
        raise(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND);
    }
    Graph& g = *graph_;
    GstBin* bin = GST_BIN(g.pipeline.get());
    if (const GstHandle<GstCaps> caps =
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

void FilterGraph::RunGraph() {
    if (!graph_) raise(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    if (!graph_->connected) raise(GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION);
    updateDisplaySize();

    const std::shared_ptr<Tap> tap = graph_->tap;
    auto pending = [&tap] {
        std::lock_guard lock(tap->mutex);
        if (tap->error) raise(tap->error.get());
        return !tap->firstFrame;
    };
    graph_->displayed = false;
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

    // The first frame or an error ends the wait.
    const Graph* current = graph_.get();
    const auto gone = [&] { return graph_.get() != current; };
    waitBounded(kFirstFrameTimeout, [&] { return gone() || !pending(); });

    if (gone()) raise(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    if (pending()) {
        qCWarning(lcCapture) << name() << "delivered no frame within" << kFirstFrameTimeout.count()
                             << "ms";
        raise(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ);
    }
    graph_->running = true;
    qCInfo(lcCapture) << "running" << name();

    // The display branch is a scale behind the grab: let its first frame be handed out now,
    // so the picture is up while the click's handler goes on.
    waitBounded(kFirstPaintWait, [&] { return gone() || graph_->displayed; });
}

void FilterGraph::wake(const std::shared_ptr<Tap>&) { wakeBoundedWaits(); }

void FilterGraph::deliverDisplayFrame(const std::shared_ptr<Tap>& tap) {
    tap->displayQueued = false;
    GstHandle<GstSample> sample;
    {
        std::lock_guard lock(tap->mutex);
        sample = std::move(tap->display);
    }
    if (!sample || !graph_ || graph_->tap != tap) return;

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
    graph_->displayed = true;
    emit displayFrame(image);
    wakeBoundedWaits();
}

void FilterGraph::setDisplaySize(QSize size) {
    displaySize_ = size;
    updateDisplaySize();
}

void FilterGraph::updateDisplaySize() {
    if (!graph_) return;
    const QSize size = displaySize_.expandedTo(QSize(1, 1));
    const GstHandle<GstCaps> caps = take(gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(kDisplayFormat), "width",
        G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(), nullptr));
    g_object_set(graph_->displayCaps, "caps", caps.get(), nullptr);
}

bool FilterGraph::GrabFrame(QImage& bitmap) {
    if (!graph_) return false;
    const GstHandle<GstPad> pad = take(gst_element_get_static_pad(graph_->grabSink, "sink"));
    const GstHandle<GstCaps> caps = take(gst_pad_get_current_caps(pad.get()));
    GstVideoInfo connected;
    if (!caps || !gst_video_info_from_caps(&connected, caps.get())) return false;

    bitmap = QImage(connected.width, connected.height, QImage::Format_BGR888);
    if (bitmap.isNull()) return false;
    GstHandle<GstSample> sample;
    {
        std::lock_guard lock(graph_->tap->mutex);
        sample = graph_->tap->latest;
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
        // The converter takes over the configuration.
        GstHandle<GstVideoConverter> c = take(gst_video_converter_new(&in, &out, config));
        if (!c) return false;
        converter_.reset(new Converter{in, out, std::move(c)});
    }

    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &in, gst_sample_get_buffer(sample.get()), GST_MAP_READ))
        return false;
    const GstHandle<GstBuffer> target = take(gst_buffer_new_wrapped_full(
        GstMemoryFlags(0), bitmap.bits(), out.size, 0, out.size, nullptr, nullptr));
    GstVideoFrame dest;
    const bool mapped = gst_video_frame_map(&dest, &out, target.get(), GST_MAP_WRITE);
    if (mapped) {
        gst_video_converter_frame(converter_->convert.get(), &source, &dest);
        gst_video_frame_unmap(&dest);
    }
    gst_video_frame_unmap(&source);
    return mapped;
}

// The streaming thread only swaps a reference to the sample and, when no call is pending yet,
// posts one to the GUI thread.
GstFlowReturn FilterGraph::keepSample(GstAppSink* sink, Tap* tap, GstHandle<GstSample> Tap::*slot,
                                      std::atomic<bool> Tap::*posted,
                                      void (FilterGraph::*call)(const std::shared_ptr<Tap>&)) {
    GstHandle<GstSample> sample = take(gst_app_sink_pull_sample(sink));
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
