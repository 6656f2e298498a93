// SPDX-License-Identifier: MIT
#include "capture/preview_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <mutex>

#include "base/bounded_wait.h"
#include "base/error.h"
#include "capture/frame_tap.h"
#include "capture/gst_errors.h"
#include "capture/log.h"
#include "capture/state_thread.h"

namespace vantrel::capture {
namespace {

// The decoder's pad, once it knows the stream: video goes on to the format converter; anything
// else is the negotiation problem a source without convertible video is.
void linkDecoded(GstElement* decoder, GstPad* pad, gpointer next) {
    const GstHandle<GstPad> sink = take(gst_element_get_static_pad(GST_ELEMENT(next), "sink"));
    if (gst_pad_is_linked(sink.get())) return;
    if (GST_PAD_LINK_FAILED(gst_pad_link(pad, sink.get())))
        GST_ELEMENT_ERROR(decoder, CORE, NEGOTIATION, (nullptr), ("the source delivers no video"));
}

// What a source's pad can give, asked before anything is linked or running.
bool deliversRawVideo(GstElement* source) {
    const GstHandle<GstPad> pad = take(gst_element_get_static_pad(source, "src"));
    if (!pad) return true;
    const GstHandle<GstCaps> offered = take(gst_pad_query_caps(pad.get(), nullptr));
    const GstHandle<GstCaps> raw = take(gst_caps_new_empty_simple("video/x-raw"));
    return !offered || gst_caps_can_intersect(offered.get(), raw.get());
}

// Whether everything element's output pad can give lies within accepted.
bool offersOnly(GstElement* element, const GstCaps* accepted) {
    const GstHandle<GstPad> pad = take(gst_element_get_static_pad(element, "src"));
    if (!pad) return false;
    const GstHandle<GstCaps> offered = take(gst_pad_query_caps(pad.get(), nullptr));
    return offered && !gst_caps_is_empty(offered.get()) &&
           gst_caps_is_subset(offered.get(), accepted);
}

// The formats the sinks take: those of which the converter reads any rectangle right (it
// misplaces rectangles of the 64-bit RGB formats and of packed pixel groups such as v210),
// cameras' own among them. A source that may deliver any other is brought into one of them by a
// videoconvert ahead of the tee.
constexpr const char* kSinkCaps =
    "video/x-raw, format=(string){ I420, YV12, NV12, NV21, YUY2, UYVY, YVYU, Y42B, Y444, AYUV, "
    "BGRx, RGBx, xRGB, xBGR, BGRA, RGBA, ARGB, ABGR, BGR, RGB, GRAY8 }";

GstHandle<GstCaps> sinkCaps() { return take(gst_caps_from_string(kSinkCaps)); }

// Runs step(from, to) on each neighbouring pair of chain, in order, until one gives false;
// whether none did. The links of the source's chain are made and undone through it.
template <typename Step>
bool eachLink(const QList<GstElement*>& chain, Step step) {
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        if (!step(chain[i], chain[i + 1])) return false;
    return true;
}

}  // namespace

// The source's colour balance as the state thread found it on opening the source.
struct OpenedControls {
    std::mutex mutex;
    GstHandle<GstElement> balance;
    QList<PictureChannel> channels;
};

struct PreviewPipeline::Pipeline {
    quint64 id;  // one per pipeline of the run: an address may come again, an id does not
    std::shared_ptr<FrameTap> tap;  // outlives the pipeline, whose callbacks use it
    GstHandle<GstElement> element;  // the GstPipeline
    GstElement* source = nullptr;   // the elements below belong to the pipeline
    GstHandle<GError> sourceError;
    QList<GstElement*> inserted;  // by linkSource, in the chain's order; taken out by stopAndUnlink
    GstElement* tee = nullptr;    // what the source's chain links to
    GstElement* grabSink = nullptr;
    GstElement* displaySink = nullptr;
    bool connected = false;
    bool running = false;
    bool displayed = false;                     // a display frame was handed out since start began
    QString identity;                           // the source's, as listed
    std::shared_ptr<OpenedControls> opened;     // with picture controls on and a source
    std::shared_ptr<PictureControls> controls;  // while running, where the source has them
    std::unique_ptr<StateThread> states;        // destroyed first, before the pipeline and the tap
};

PreviewPipeline::PreviewPipeline(QObject* parent) : QObject(parent) {}

// Without waiting: the state thread takes the pipeline down by itself.
PreviewPipeline::~PreviewPipeline() {
    if (pipeline_) pipeline_->tap->detach();
}

PreviewPipeline::State PreviewPipeline::state() const {
    if (!pipeline_) return State::None;
    return pipeline_->running ? State::Running : State::Built;
}

std::shared_ptr<PictureControls> PreviewPipeline::pictureControls() const {
    return pipeline_ && pipeline_->running ? pipeline_->controls : nullptr;
}

QString PreviewPipeline::name() const { return pipeline_ ? nameOf(*pipeline_) : QString(); }

QString PreviewPipeline::nameOf(const Pipeline& g) {
    return QString::fromUtf8(take(gst_object_get_name(GST_OBJECT(g.element.get()))).get());
}

bool PreviewPipeline::startPreview(const VideoSourceList* sources, int tag) {
    // A choice made while this one waits runs inside the wait and does all the steps itself;
    // this one then stops where it is.
    const quint64 choice = ++choices_;
    stopAndUnlink();
    if (choices_ != choice) return false;
    release();
    if (choices_ != choice) return false;
    chooseSource(sources ? sources->sourceAt(tag) : std::nullopt);
    build();
    linkSource();
    return start();
}

void PreviewPipeline::chooseSource(std::optional<VideoSource> source) {
    chosenSource_ = std::move(source);
}

bool PreviewPipeline::isCurrent(quint64 id) const { return pipeline_ && pipeline_->id == id; }

std::optional<bool> PreviewPipeline::changeState(GstState target) {
    const quint64 id = pipeline_->id;
    const std::uint64_t n = pipeline_->states->request(target);
    std::optional<bool> succeeded;
    const bool settled = waitBounded(kStateChangeTimeout, [&] {
        if (!isCurrent(id)) return true;
        succeeded = pipeline_->states->outcome(n);
        return succeeded.has_value();
    });
    if (!settled) {
        qCWarning(lcCapture) << name() << "did not reach" << gst_element_state_get_name(target)
                             << "within" << kStateChangeTimeout.count() << "ms";
    }
    return succeeded;
}

void PreviewPipeline::abandonPipeline() {
    qCWarning(lcCapture) << "let go of" << name() << "with its state change under way";
    if (displayTarget_) displayTarget_->renew();
    emit displayFrame({});
    pipeline_->tap->detach();
    pipeline_.reset();
}

void PreviewPipeline::stopAndUnlink() {
    if (!pipeline_) return;
    const quint64 id = pipeline_->id;
    const bool wasRunning = std::exchange(pipeline_->running, false);
    pipeline_->controls.reset();
    if (wasRunning) emit runningSourceChanged();
    if (!isCurrent(id)) return;  // torn down by a later choice in a handler of the signal
    const std::optional<bool> stopped = changeState(GST_STATE_NULL);
    if (!isCurrent(id)) return;  // torn down meanwhile by a later choice
    if (!stopped) {
        // Stuck in an earlier change: nothing of it can be taken apart here.
        abandonPipeline();
        return;
    }
    if (!*stopped) raiseGstError(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    Pipeline& g = *pipeline_;
    QList<GstElement*> chain = g.inserted;
    if (g.source) chain.prepend(g.source);
    chain.append(g.tee);
    eachLink(chain, [](GstElement* from, GstElement* to) {
        gst_element_unlink(from, to);
        return true;
    });
    for (GstElement* e : g.inserted) gst_bin_remove(GST_BIN(g.element.get()), e);
    g.inserted.clear();
    gst_element_unlink(g.tee, g.grabSink);
    gst_element_unlink(g.tee, g.displaySink);
    g.connected = false;
    g.tap->clear();
}

void PreviewPipeline::release() {
    if (!pipeline_) return;
    const std::unique_ptr<Pipeline> old = std::move(pipeline_);
    if (displayTarget_) displayTarget_->renew();
    emit displayFrame({});
    qCInfo(lcCapture) << "released" << nameOf(*old);
    if (old->running) emit runningSourceChanged();
    // The thread stops the pipeline (stopAndUnlink normally has) and drops it.
    old->states->release();
    waitBounded(kStateChangeTimeout, [&] { return old->states->ended(); });
    old->tap->detach();
}

void PreviewPipeline::build() {
    if (pipeline_) return;
    std::unique_ptr<Pipeline> g = createPipeline();
    addSource(*g);
    addGrabBranch(*g);
    addDisplayBranch(*g);
    const std::shared_ptr<FrameTap> tap = g->tap;
    GstElement* displaySink = g->displaySink;
    std::function<void()> opened;
    if (pictureControlsEnabled_ && g->source) {
        g->identity = chosenSource_->identity();
        g->opened = std::make_shared<OpenedControls>();
        opened = [controls = g->opened, source = addRef(g->source), identity = g->identity,
                  kept = keptControlsOf(g->identity)] {
            // A camera's controls are there only once it is open, and are set before its first
            // frame.
            GstHandle<GstElement> balance = findColourBalance(source.get());
            if (!balance) return;
            QList<PictureChannel> channels = applyKeptControls(balance.get(), identity, kept);
            std::lock_guard lock(controls->mutex);
            controls->balance = std::move(balance);
            controls->channels = std::move(channels);
        };
    }
    g->states = std::make_unique<StateThread>(
        g->element,
        StateThread::Hooks{std::move(opened),
                           // A live source paces itself: its frames are shown as they come, not
                           // held to the clock.
                           [displaySink] { g_object_set(displaySink, "sync", FALSE, nullptr); },
                           [tap] { tap->wake(); }});
    pipeline_ = std::move(g);
    qCInfo(lcCapture) << "built" << name();
}

std::unique_ptr<PreviewPipeline::Pipeline> PreviewPipeline::createPipeline() {
    auto g = std::make_unique<Pipeline>();
    g->id = ++pipelinesBuilt_;
    g->element = take(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    // The name GStreamer's messages and dot files show for the preview.
    const QString pipelineName = QString::asprintf(
        "FilterGraph %08llX pid %X", qulonglong(quintptr(g->element.get())), uint(getpid()));
    gst_object_set_name(GST_OBJECT(g->element.get()), pipelineName.toUtf8().constData());

    g->tap = FrameTap::create(
        this, {[this](const std::shared_ptr<FrameTap>& tap) { wake(tap); },
               [this](const std::shared_ptr<FrameTap>& tap) { deliverDisplayFrame(tap); }});
    g->tap->displaySize = displaySize_;
    g->tap->visible = visible_;
    g->tap->target = displayTarget_;
    g->tap->observer = frameObserver_;
    if (displayTarget_) g->tap->ticket = displayTarget_->renew();
    const GstHandle<GstBus> bus = take(gst_pipeline_get_bus(GST_PIPELINE(g->element.get())));
    gst_bus_set_sync_handler(bus.get(), FrameTap::onBusMessage, g->tap.get(), nullptr);
    return g;
}

void PreviewPipeline::addSource(Pipeline& g) {
    if (!chosenSource_) return;
    g.source = chosenSource_->createElement(g.sourceError.out());
    if (!g.source) {
        qCWarning(lcCapture) << "no source for" << chosenSource_->name() << ":"
                             << (g.sourceError ? g.sourceError.get()->message : "");
        return;
    }
    // The element names below are the ones the pipeline's messages and dot files show.
    gst_element_set_name(g.source, "Filter");
    gst_bin_add(GST_BIN(g.element.get()), g.source);
}

// Both branches take raw video as it comes (see kSinkCaps) and run in the source's streaming
// thread, without queues: the grab branch only swaps a reference and the display branch converts
// only the part of the picture that shows, a fraction of a frame's time, so a thread hop each
// would only delay the first frame. Neither sink changes state asynchronously: without queues,
// waiting for both to preroll would never end, the first one holding the tee until the pipeline
// plays.
GstElement* PreviewPipeline::addRawSink(Pipeline& g, const char* name,
                                        GstFlowReturn (*onSample)(GstAppSink*, gpointer)) {
    GstElement* sink = makeElement("appsink", name);
    g_object_set(sink, "caps", sinkCaps().get(), "max-buffers", 1, "drop", TRUE, "async", FALSE,
                 "enable-last-sample", FALSE, nullptr);
    gst_bin_add(GST_BIN(g.element.get()), sink);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, g.tap.get(), nullptr);
    return sink;
}

void PreviewPipeline::addGrabBranch(Pipeline& g) {
    g.tee = makeElement("tee", "Tee");  // named as messages and dot files show it
    gst_bin_add(GST_BIN(g.element.get()), g.tee);
    g.grabSink = addRawSink(g, "SampleGrabber", FrameTap::onGrabSample);  // as messages show it
    g_object_set(g.grabSink, "sync", FALSE, nullptr);
}

// Frames are shown on time (a live source turns this off, see the state thread's hooks).
void PreviewPipeline::addDisplayBranch(Pipeline& g) {
    g.displaySink = addRawSink(g, "AVCapture1", FrameTap::onDisplaySample);  // as messages show it
    g_object_set(g.displaySink, "sync", TRUE, "qos", TRUE, nullptr);
}

void PreviewPipeline::linkSource() {
    if (!pipeline_ || !pipeline_->source) {
        if (pipeline_ && pipeline_->sourceError) raiseGstError(pipeline_->sourceError.get());
        raiseGstError(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND);
    }
    Pipeline& g = *pipeline_;
    GstBin* bin = GST_BIN(g.element.get());
    if (const GstHandle<GstCaps> caps =
            chosenSource_ ? chosenSource_->preferredCaps() : GstHandle<GstCaps>{}) {
        GstElement* filter = makeElement("capsfilter");
        g_object_set(filter, "caps", caps.get(), nullptr);
        g.inserted.append(filter);
        if (gst_structure_has_name(gst_caps_get_structure(caps.get(), 0), "image/jpeg"))
            g.inserted.append(makeElement("jpegdec"));
        for (GstElement* e : g.inserted) gst_bin_add(bin, e);
    }
    GstElement* decoder = nullptr;
    if (chosenSource_ && !chosenSource_->isDevice() && !deliversRawVideo(g.source)) {
        // A configured source that delivers anything else (JPEG, a network camera's stream)
        // is decoded; the decoder's pad appears once it knows the stream.
        decoder = makeElement("decodebin");
        gst_bin_add(bin, decoder);
        g.inserted.append(decoder);
    }
    bool linked = eachLink(QList<GstElement*>{g.source} + g.inserted, gst_element_link);
    GstElement* upstream = g.inserted.isEmpty() ? g.source : g.inserted.last();
    // The format converter only where the chain may deliver a format the sinks do not take:
    // its share of the negotiation costs more than the rest of the first frame's way.
    if (decoder || (linked && !offersOnly(upstream, sinkCaps().get()))) {
        // Named as the pipeline's messages and dot files show it.
        GstElement* convert = makeElement("videoconvert", "SampleGrabberConvert");
        gst_bin_add(bin, convert);
        g.inserted.append(convert);
        if (decoder)
            g_signal_connect(decoder, "pad-added", G_CALLBACK(linkDecoded), convert);
        else
            linked = linked && gst_element_link(upstream, convert);
        upstream = convert;
    }
    // The tee takes any format and the chain delivers only what the sinks take: no caps
    // queries for these links.
    const auto linkOnward = [](GstElement* from, const char* pad, GstElement* to) {
        return gst_element_link_pads_full(from, pad, to, "sink", GST_PAD_LINK_CHECK_HIERARCHY);
    };
    linked = linked && linkOnward(upstream, "src", g.tee);
    linked = linked && linkOnward(g.tee, "src_%u", g.grabSink);
    linked = linked && linkOnward(g.tee, "src_%u", g.displaySink);
    g.connected = linked;
    if (!linked) qCWarning(lcCapture) << "could not link the source of" << name();
}

bool PreviewPipeline::start() {
    if (!pipeline_) raiseGstError(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    if (!pipeline_->connected) raiseGstError(GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION);

    Pipeline* const g = pipeline_.get();
    const quint64 choice = choices_;
    const quint64 id = g->id;
    // Once true, g may be gone.
    const auto superseded = [&] { return choices_ != choice || !isCurrent(id); };
    g->displayed = false;
    const std::uint64_t start = g->states->request(GST_STATE_PLAYING);
    std::optional<bool> started;
    const auto failedOrRunning = [&] {
        started = g->states->outcome(start);
        std::lock_guard lock(g->tap->mutex);
        return g->tap->error || started == false || g->tap->firstFrame;
    };
    // The first frame or an error ends the wait.
    waitBounded(kFirstFrameTimeout, [&] { return superseded() || failedOrRunning(); });
    if (superseded()) return false;
    failedOrRunning();
    {
        std::lock_guard lock(g->tap->mutex);
        if (g->tap->error) raiseGstError(g->tap->error.get());
    }
    if (started == false) raiseGstError(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE);
    if (!g->tap->firstFrame) {
        if (!started) {
            // The source blocks in its start (a pipe without a writer, a camera that does not
            // answer); its thread frees the pipeline whenever that returns.
            abandonPipeline();
            raiseGstError(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ);
        }
        qCWarning(lcCapture) << name() << "delivered no frame within" << kFirstFrameTimeout.count()
                             << "ms";
        raiseGstError(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ);
    }
    g->running = true;
    qCInfo(lcCapture) << "running" << name();
    if (g->opened) {
        std::lock_guard lock(g->opened->mutex);
        if (g->opened->balance)
            g->controls = std::make_shared<PictureControls>(g->opened->balance, g->identity,
                                                            g->opened->channels);
    }
    emit runningSourceChanged();
    if (superseded()) return false;

    // The display branch is a conversion behind the grab: let its first frame be handed out
    // now, so the picture is up while the click's handler goes on.
    if (!visible_.isEmpty())
        waitBounded(kFirstPaintWait, [&] { return superseded() || g->displayed; });
    return !superseded();
}

void PreviewPipeline::wake(const std::shared_ptr<FrameTap>&) { wakeBoundedWaits(); }

void PreviewPipeline::deliverDisplayFrame(const std::shared_ptr<FrameTap>& tap) {
    tap->displayQueued = false;
    QImage frame;
    {
        std::lock_guard lock(tap->mutex);
        frame = std::move(tap->display);
    }
    if (frame.isNull() || !pipeline_ || pipeline_->tap != tap) return;
    pipeline_->displayed = true;
    emit displayFrame(frame);
    wakeBoundedWaits();
}

void PreviewPipeline::setDisplayArea(QSize size, QRect visible) {
    displaySize_ = size;
    visible_ = visible & QRect(QPoint(0, 0), size);
    if (!pipeline_) return;
    std::lock_guard lock(pipeline_->tap->mutex);
    pipeline_->tap->displaySize = displaySize_;
    pipeline_->tap->visible = visible_;
}

void PreviewPipeline::setDisplayTarget(std::shared_ptr<DisplayTarget> target) {
    displayTarget_ = std::move(target);
}

bool PreviewPipeline::grabFrame(GrabbedFrame& bitmap) {
    if (!pipeline_) return false;
    const GstHandle<GstPad> pad = take(gst_element_get_static_pad(pipeline_->grabSink, "sink"));
    const GstHandle<GstCaps> caps = take(gst_pad_get_current_caps(pad.get()));
    GstVideoInfo connected;
    if (!caps || !gst_video_info_from_caps(&connected, caps.get())) return false;

    GstHandle<GstSample> latest;
    {
        std::lock_guard lock(pipeline_->tap->mutex);
        latest = pipeline_->tap->latest;
    }
    GstVideoInfo in;
    if (latest && (!gst_video_info_from_caps(&in, gst_sample_get_caps(latest.get())) ||
                   in.width != connected.width || in.height != connected.height))
        latest.reset();  // from before a change of format
    bitmap.hold(QSize(connected.width, connected.height), std::move(latest));
    return bitmap.holdsFrame();
}

QString PreviewPipeline::releaseGoneSource() {
    GstHandle<GError> reported;
    if (pipeline_) {
        std::lock_guard lock(pipeline_->tap->mutex);
        reported = std::move(pipeline_->tap->error);
    }
    stopAndUnlink();
    release();
    if (reported) return gstErrorText(reported.get());
    return gstErrorText(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND);
}

}  // namespace vantrel::capture
