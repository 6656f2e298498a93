// SPDX-License-Identifier: MIT
#include "main_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <utility>

#include "app/application.h"
#include "app/controls.h"
#include "app/face_outline.h"
#include "app/log.h"
#include "app/message_boxes.h"
#include "app/outbox_dialog.h"
#include "app/picture_controls_dialog.h"
#include "app/ui_main_window.h"
#include "app/upload_dialog.h"
#include "app/video_window.h"
#include "app/window_placement.h"
#include "base/bounded_wait.h"
#include "base/codepage.h"
#include "base/connect_handler.h"
#include "base/error.h"
#include "capture/fit.h"
#include "capture/grabbed_frame.h"
#include "capture/last_source.h"
#include "capture/preview_pipeline.h"
#include "capture/video_sources.h"
#include "clipboard/bounded_paste.h"
#include "clipboard/clipboardwatch.h"
#include "face/framing.h"
#include "face/watch.h"
#include "outbox/journal.h"
#include "outbox/outbox.h"
#include "photo/save.h"
#include "photo/take.h"
#include "settings/dialogs/folder_chooser.h"
#include "settings/dialogs/network_dialog.h"
#include "settings/photo_folder.h"
#include "settings/user_settings.h"

namespace vantrel::app {
namespace {

// The colour of the photo frame's lines from the first show on.
const QColor kPhotoFrameColour(150, 150, 150);

}  // namespace

MainWindow::MainWindow(const settings::Deployment& deployment, settings::UserSettings& userSettings,
                       const std::function<void()>& captureReady)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::MainWindow>()),
      deployment_(deployment),
      settings_(userSettings),
      previewPipeline_(std::make_unique<capture::PreviewPipeline>()),
      // The physical DPI: under high-DPI scaling Qt reports 96 and puts the rest in the ratio.
      dpiY_(QGuiApplication::primaryScreen()->logicalDotsPerInchY() *
            QGuiApplication::primaryScreen()->devicePixelRatio()) {
    // What a form cannot hold: a font in pixels, and the system's button face as the colour.
    setFont(formFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    ui_->setupUi(this);
    // Set here, not by a style sheet, whose style would be built and polish every control.
    for (QWidget* w :
         std::initializer_list<QWidget*>{nameLabel(), takeButton(), saveButton(), exitButton()})
        w->setFont(pixelFont(QStringLiteral("宋体"), 14));
    nameBox()->setFont(pixelFont(QStringLiteral("宋体"), 16));
    // A paste into the name box must not wait on the clipboard's owner.
    new clipboard::BoundedPaste(nameBox());
    setWindowTitle(mainWindowCaption());
    connectControls();
    // The video window shows the pipeline's display frames, made for its visible part.
    connect(previewPipeline_.get(), &capture::PreviewPipeline::displayFrame, videoWindow(),
            &VideoWindow::setFrame);
    connect(videoWindow(), &VideoWindow::displayAreaChanged, previewPipeline_.get(),
            &capture::PreviewPipeline::setDisplayArea);
    previewPipeline_->setDisplayArea(videoWindow()->size(), videoWindow()->visiblePart());
    previewPipeline_->setDisplayTarget(videoWindow()->output());
    resize(kOuterSize);
    if (deployment_.pictureControls) {
        previewPipeline_->setPictureControlsEnabled(true);
        pictureControlsItem_ = settingsMenu()->addAction(QStringLiteral("图像调节"));
        pictureControlsItem_->setObjectName(QStringLiteral("N7"));
        connectHandler(pictureControlsItem_, &QAction::triggered, this,
                       &MainWindow::showPictureControls);
    }
    watchFaces();
    if (captureReady) captureReady();
    listSourcesAndWatchClipboard();
}

MainWindow::~MainWindow() = default;

void MainWindow::watchFaces() {
    if (deployment_.face == settings::FaceUse::Off) return;
    try {
        faceWatch_ = std::make_shared<face::FaceWatch>(
            deployment_.faceCascade.isEmpty() ? face::FaceDetector::defaultCascadePath()
                                              : deployment_.faceCascade);
    } catch (const Error& e) {
        qCWarning(lcApp).noquote() << "no face detection:" << e.text();
        faceWatchError_ = e.text();
        return;
    }
    previewPipeline_->setFrameObserver(std::make_shared<FaceFeed>(faceWatch_));
    // The portrait's top-left corner is the video window's top in the panel, at the panel's
    // left edge (the guides' own coordinates).
    faceOutline_ = std::make_unique<FaceOutline>(ui_->VideoPanel, QPoint(0, videoWindow()->y()));
    connect(faceWatch_.get(), &face::FaceWatch::detected, this, &MainWindow::showFace,
            Qt::QueuedConnection);
}

// A result of an earlier source's frames, or of one since stopped, is not shown.
void MainWindow::showFace(const face::FaceResult& result) {
    if (previewIndex_ < 0 || result.frameSize != previewFrameSize_) return;
    latestFace_ = result;
    const std::optional<QRect> cut = face::centredCut(result.frameSize);
    if (!result.face || !cut) {
        faceOutline_->hide();
        return;
    }
    faceOutline_->show(face::toPortrait(result.face->box, *cut),
                       face::faceOnGuides(*cut, *result.face));
}

void MainWindow::forgetFace() {
    if (!faceWatch_) return;
    faceWatch_->forget();
    latestFace_ = {};
    previewFrameSize_ = {};
    faceOutline_->hide();
}

void MainWindow::connectControls() {
    // "文件保存路径"
    connectHandler(ui_->N2, &QAction::triggered, this, &MainWindow::choosePhotoFolder);
    connectHandler(networkSettingsItem(), &QAction::triggered, this,
                   &MainWindow::openNetworkSettings);
    connectHandler(takeButton(), &QPushButton::clicked, this, &MainWindow::takePhoto);
    connectHandler(saveButton(), &QPushButton::clicked, this, &MainWindow::savePhoto);
    connectHandler(exitButton(), &QPushButton::clicked, this, &MainWindow::closeWindow);
    surface()->installEventFilter(this);
    takeButton()->installEventFilter(this);
}

// The form's controls under what they are.
QWidget* MainWindow::surface() const { return ui_->Surface; }
QLabel* MainWindow::nameLabel() const { return ui_->Label1; }
QLineEdit* MainWindow::nameBox() const { return ui_->Edit1; }
QPushButton* MainWindow::takeButton() const { return ui_->BitBtn1; }
QPushButton* MainWindow::saveButton() const { return ui_->BitBtn2; }
QPushButton* MainWindow::exitButton() const { return ui_->BitBtn3; }
VideoWindow* MainWindow::videoWindow() const { return ui_->AVCapture1; }
PictureBox* MainWindow::photoPicture() const { return ui_->Image1; }
PictureBox* MainWindow::framePicture() const { return ui_->Image2; }
QMenu* MainWindow::sourceMenu() const { return ui_->Devices; }
QMenu* MainWindow::settingsMenu() const { return ui_->N5; }
QAction* MainWindow::nameStripItem() const { return ui_->N4; }
QAction* MainWindow::networkSettingsItem() const { return ui_->N3; }

QList<QWidget*> MainWindow::guides() const {
    return {
        ui_->PB,   // the eye line (cream)
        ui_->Pb1,  // the second cream line, 40 rows lower
        ui_->PL,   // the centre line
        ui_->Pl1,  // the left of the two short marks across the eye line
        ui_->Pl2,  // the right one
        ui_->PR,   // the long bottom line, for the shoulders
        ui_->PT,   // the top line
    };
}

void MainWindow::listSourcesAndWatchClipboard() {
    // An error in a step skips the steps after it.
    handlerBoundary([this] {
        listSources();
        fitFrame_ = std::make_unique<capture::GrabbedFrame>();
        clipboardWatch_ = std::make_unique<clipboard::ClipboardWatch>();
        connect(clipboardWatch_.get(), &clipboard::ClipboardWatch::nameHandedOver, nameBox(),
                &QLineEdit::setText);
        clipboardWatch_->start();
    });
}

void MainWindow::listSources() {
    QList<capture::SourceSpec> extra;
    for (const auto& [name, pipeline] : deployment_.sources) extra.append({name, pipeline});
    std::optional<capture::CameraMode> mode;
    if (const auto& m = deployment_.captureMode)
        mode = capture::CameraMode{{}, m->width, m->height, m->fpsNumerator, m->fpsDenominator};
    sources_ = std::make_unique<capture::VideoSourceList>(extra, mode);
    for (int i = 0; i < sources_->count(); ++i) addSourceItem(i);
    connectHandler(sources_.get(), &capture::VideoSourceList::sourceAdded, this,
                   &MainWindow::addSourceItem);
    connectHandler(sources_.get(), &capture::VideoSourceList::availabilityChanged, this,
                   &MainWindow::sourceAvailabilityChanged);
}

// A camera plugged in later comes after the cameras and before the deployment's sources; every
// item keeps its place and its index.
QAction* MainWindow::addSourceItem(int index) {
    auto* item = new QAction(sources_->displayName(index), sourceMenu());
    item->setData(index);  // its index in the source list
    item->setEnabled(sources_->isAvailable(index));
    QAction* before = nullptr;
    if (sources_->isCamera(index)) {
        for (QAction* other : sourceMenu()->actions()) {
            if (!sources_->isCamera(other->data().toInt())) {
                before = other;
                break;
            }
        }
    }
    sourceMenu()->insertAction(before, item);
    connectHandler(item, &QAction::triggered, this, [this, item] { chooseSource(item); });
    return item;
}

QAction* MainWindow::sourceItem(int index) const {
    for (QAction* item : sourceMenu()->actions())
        if (item->data().toInt() == index) return item;
    return nullptr;
}

void MainWindow::sourceAvailabilityChanged(int index, bool available) {
    if (QAction* item = sourceItem(index)) item->setEnabled(available);
    if (available || index != previewIndex_) return;
    // The running preview's camera was unplugged: its error in the box, the photo already taken
    // stays.
    previewIndex_ = -1;
    forgetFace();
    takeButton()->setEnabled(false);
    videoWindow()->setFrame(QImage());
    reportError(previewPipeline_->releaseGoneSource());
}

// As if chosen from the menu, once the window is up; a source that is gone is no error here.
void MainWindow::startLastSource() {
    if (!deployment_.autostartLast || !sources_) return;
    const QString identity = capture::readLastSource();
    if (identity.isEmpty()) return;
    const int index = sources_->indexOfIdentity(identity);
    if (index < 0 || !sources_->isAvailable(index)) {
        qCInfo(lcApp) << "the last source is not there; nothing started";
        return;
    }
    if (QAction* item = sourceItem(index)) item->trigger();
}

void MainWindow::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        applySettingsOnFirstShow();
        // The design's outer size, centred on the whole virtual desktop; both again once the
        // window manager's frame is known.
        const auto place = [this] {
            resize(kOuterSize.shrunkBy(currentFrame(this)));
            placeCentred(this, QGuiApplication::primaryScreen()->virtualGeometry());
        };
        place();
        followFrame(this, place);
        QTimer::singleShot(0, this, [this] {
            if (!faceWatchError_.isEmpty()) reportError(faceWatchError_);
            handlerBoundary([this] { startLastSource(); });
        });
        videoWindow()->setFocus();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::applySettingsOnFirstShow() {
    // The photo's frame lines: left, right, top, bottom.
    for (Panel* l : {ui_->PhotoL, ui_->PhotoR, ui_->PhotoT, ui_->PhotoB})
        l->setColour(kPhotoFrameColour);
    nameStripItem()->setChecked(true);
    handlerBoundary([this] { settings::loadSettings(settings_, photoDir, deployment_); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A handler waiting (a source starting, an upload) is not a state the window can close
    // from; the operator closes it again once the handler has ended.
    if (boundedWaitActive()) {
        event->ignore();
        return;
    }
    confirmAndRelease(event);
    if (event->isAccepted()) QMainWindow::closeEvent(event);
}

void MainWindow::confirmAndRelease(QCloseEvent* event) {
    if (!confirmPendingPhotos()) {
        event->ignore();
        return;
    }
    try {
        sources_.reset();
        previewPipeline_->stopAndUnlink();
        previewPipeline_->release();
        if (clipboardWatch_) clipboardWatch_->stop();
    } catch (const Error& e) {
        // The close is abandoned; the device list is gone, so its items can no longer open
        // anything.
        event->ignore();
        for (QAction* item : sourceMenu()->actions()) item->setEnabled(false);
        reportError(e.text());
    }
}

void MainWindow::closeWindow() { close(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        if (watched == takeButton() && takeButton()->isEnabled()) {
            showGuides();
        } else if (watched == surface()) {
            auto* move = static_cast<QMouseEvent*>(event);
            if (!surface()->childAt(move->position().toPoint())) hideGuides();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showGuides() {
    for (QWidget* g : guides()) g->show();
}

void MainWindow::hideGuides() {
    for (QWidget* g : guides()) g->hide();
}

void MainWindow::chooseSource(QAction* item) {
    const int index = item->data().toInt();
    previewIndex_ = -1;
    forgetFace();
    // A later choice, made while this one waited, has done the rest.
    if (!previewPipeline_->startPreview(sources_.get(), index)) return;
    previewIndex_ = index;
    // Its camera went while it started, without a word from its element: unplugged now.
    if (sources_ && !sources_->isAvailable(index)) {
        sourceAvailabilityChanged(index, false);
        return;
    }
    if (deployment_.autostartLast && sources_)
        capture::rememberLastSource(sources_->identityAt(index));
    takeButton()->setEnabled(true);
    if (fitFrame_) {
        previewPipeline_->grabFrame(*fitFrame_);
        fitFrame_->releaseFrame();  // the fit needs only its size
        previewFrameSize_ = fitFrame_->size();
    }
    fitVideoWindow();
}

void MainWindow::fitVideoWindow() {
    if (!fitFrame_) return;
    const QSize video = fitFrame_->size();
    const std::optional<capture::VideoFit> fit =
        capture::fitVideoWindow(video.width(), video.height());
    if (!fit) return;
    videoWindow()->setGeometry(fit->left, videoWindow()->y(), fit->width, kPortraitHeight);
    framePicture()->resize(video);
}

void MainWindow::takePhoto() {
    if (!takenFrame_) takenFrame_ = std::make_unique<capture::GrabbedFrame>();
    previewPipeline_->grabFrame(*takenFrame_);
    const auto released = qScopeGuard([this] { takenFrame_->releaseFrame(); });
    const QSize frame = takenFrame_->size();
    const std::optional<photo::CutGeometry> cut = photo::cutGeometry(frame.width(), frame.height());
    const auto refuse = [this] {
        showInformation(this, QStringLiteral("分辨率低于303*228！不能截取照片"));
    };
    if (!cut) {
        refuse();
        return;
    }
    // Only the cut is converted, straight from the grabbed frame into the photo, which the photo
    // picture then holds alone: the strip is drawn into it without a copy, and the rows under it
    // are not converted at all. The grabbed sample stays as it was, so no working copy is needed,
    // and goes back to the pipeline once cut. The photo it replaces lends its memory; when the
    // grab found no new frame (a later source failed), that photo is the last frame's cut
    // again.
    const bool strip = nameStripItem()->isChecked();
    // Framed on the face: its columns converted, then its rows kept, at the frame's own grid
    // like the centred cut (the save scales both to 303 rows). cutOnFace logs why not.
    const std::optional<QRect> framed =
        deployment_.face == settings::FaceUse::Frame && faceWatch_
            ? face::cutOnFace(frame,
                              latestFace_.frameSize == frame ? latestFace_.face : std::nullopt)
            : std::nullopt;
    QImage taken;
    if (framed) {
        const QImage columns = takenFrame_->copyColumns(framed->x(), framed->width(), Qt::white);
        if (!columns.isNull())
            taken = columns.copy(0, framed->y(), framed->width(), framed->height());
    } else {
        taken =
            takenFrame_->copyColumns(cut->cropLeft, cut->width, Qt::white,
                                     photoPicture()->picture(), strip ? photo::kStripHeight : 0);
    }
    // No frame to cut: refused like a frame image without a picture, and the photo stays. A
    // photo the camera did not deliver is never made up.
    if (taken.isNull()) {
        refuse();
        return;
    }
    photoPicture()->setPicture(std::exchange(taken, QImage()));  // the picture's alone
    if (strip) {
        photo::drawNameStrip(photoPicture()->picture(), nameBox()->text(), dpiY_);
        photoPicture()->update();
    }
    saveButton()->setEnabled(true);
}

void MainWindow::savePhoto() {
    const QString name = photo::trimName(nameBox()->text());
    if (!photo::isAcceptableName(name)) {
        showInformation(this, QStringLiteral("请输入文件名称！"));
        return;
    }
    photoPath = photo::photoFileName(settings::photoFolder(photoDir), name);
    const QFileInfo existing(photoPath);
    if (existing.exists() && !existing.isDir() &&
        !confirm(this,
                 QStringLiteral("文件【") + photoPath + QStringLiteral("】已存在，是否覆盖?")))
        return;
    bool written = false;
    try {
        photo::savePhoto(photoPicture()->picture(), photoPath);
        written = true;
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "saving" << photoPath << "failed:" << e.what();
        showInformation(this, QStringLiteral("保存照片失败!"));
    }
    if (written) journalPhoto(outbox::Event::Saved, name);
    if (written) uploadPhoto(name);
    saveButton()->setEnabled(false);
}

upload::UploadRequest MainWindow::serverRequest() const {
    upload::UploadRequest request;
    request.host = text::toCodePage(settings_.server);
    request.user = text::toCodePage(settings_.user);
    request.password = text::toCodePage(settings_.password);
    request.port = deployment_.ftpPort;
    request.mode = deployment_.ftpPassive ? upload::FtpMode::Passive : upload::FtpMode::Active;
    request.tls = deployment_.ftpTls ? upload::FtpTls::Explicit : upload::FtpTls::Off;
    request.caFile = deployment_.ftpCaFile;
    request.verifySize = deployment_.uploadVerifySize;
    return request;
}

void MainWindow::uploadPhoto(const QString& name) {
    upload::UploadRequest request = serverRequest();
    request.localFile = photoPath;
    request.remoteName = text::toCodePage(name + QStringLiteral(".jpg"));
    if (outbox_) {
        outbox_->setPhotoFolder(settings::photoFolder(photoDir));
        outbox_->uploading({name, photoPath, request.remoteName});
    }
    const upload::UploadResult result =
        outbox_ ? uploadBeforeRetries(request) : UploadDialog::run(this, request);
    const std::optional<QString> notKept = recordUpload(name, request.remoteName, result);
    switch (result.outcome) {
        case upload::UploadOutcome::Success:
            break;
        case upload::UploadOutcome::FileMissing:
            showInformation(this, QStringLiteral("照片文件不存在!"));
            break;
        case upload::UploadOutcome::Failed:
            showInformation(this, QStringLiteral("上传失败!"));
            break;
    }
    if (notKept) {
        reportError(QStringLiteral("The photo %1 could not be kept for a later upload (%2); it is "
                                   "retried only while the program runs")
                        .arg(photoPath, *notKept));
    }
}

void MainWindow::choosePhotoFolder() {
    settings::choosePhotoFolder(this, settings_, photoDir);
    if (outbox_) outbox_->setPhotoFolder(settings::photoFolder(photoDir));
}

settings::NetworkDialog& MainWindow::networkDialog() {
    if (!networkDialog_)
        networkDialog_ = std::make_unique<settings::NetworkDialog>(this, deployment_, settings_);
    return *networkDialog_;
}

void MainWindow::openNetworkSettings() {
    settings::NetworkDialog& form = networkDialog();
    // Centred on the main window at its first opening; later openings are where it was closed.
    if (!networkDialogOpened_) {
        networkDialogOpened_ = true;
        centreOn(&form, frameGeometry());
    }
    form.exec();
    if (outbox_) outbox_->setServer(serverRequest());
}

// The outbox and the journal.

void MainWindow::setOutbox(outbox::Outbox* outbox, outbox::Journal* journal) {
    journal_ = journal;
    outbox_ = outbox;
    if (!outbox_) return;
    outboxItem_ = settingsMenu()->addAction(QStringLiteral("待上传照片"));
    outboxItem_->setObjectName(QStringLiteral("N6"));
    connectHandler(outboxItem_, &QAction::triggered, this, &MainWindow::showOutbox);
    // A retry that ends may be what the operator's own upload is waiting for.
    connect(outbox_, &outbox::Outbox::changed, this, [] { wakeBoundedWaits(); });
    outbox_->setPhotoFolder(settings::photoFolder(photoDir));
    outbox_->setServer(serverRequest());
    if (const std::optional<QString> error = outbox_->takeLoadError()) reportError(*error);
}

void MainWindow::showOutbox() {
    OutboxDialog dialog(this, *outbox_);
    dialog.exec();
}

// Beside the window, following the running source by itself.
void MainWindow::showPictureControls() {
    if (!pictureControlsDialog_)
        pictureControlsDialog_ = std::make_unique<PictureControlsDialog>(this, *previewPipeline_);
    pictureControlsDialog_->show();
    pictureControlsDialog_->raise();
    pictureControlsDialog_->activateWindow();
}

// The operator's upload comes first: no retry starts while it runs, and the hold stops one under
// way within moments. Only a name lookup can hold that retry up; past an upload's connect and
// first reply this one counts as failed (and goes to the outbox itself).
upload::UploadResult MainWindow::uploadBeforeRetries(const upload::UploadRequest& request) {
    outbox_->setServer(request);
    const outbox::Outbox::Hold hold(*outbox_);
    if (!waitBounded(request.timeouts.connect + request.timeouts.reply,
                     [this] { return outbox_->idle(); }))
        return {upload::UploadOutcome::Failed, QStringLiteral("a retry was still under way")};
    return UploadDialog::run(this, request);
}

std::optional<QString> MainWindow::recordUpload(const QString& name, const QByteArray& remoteName,
                                                const upload::UploadResult& result) {
    const bool uploaded = result.outcome == upload::UploadOutcome::Success;
    journalPhoto(uploaded ? outbox::Event::Uploaded : outbox::Event::UploadFailed, name,
                 result.reason);
    if (!outbox_) return std::nullopt;
    switch (result.outcome) {
        case upload::UploadOutcome::Success:
            outbox_->delivered(remoteName);
            break;
        case upload::UploadOutcome::FileMissing:
            outbox_->uploadEnded(remoteName);
            break;
        case upload::UploadOutcome::Failed:
            return outbox_->add({name, photoPath, remoteName}, result.reason);
    }
    return std::nullopt;
}

void MainWindow::journalPhoto(outbox::Event event, const QString& name, const QString& reason) {
    if (journal_) journal_->record(event, name, photoPath, reason);
}

// Photos left in the outbox are retried at the next start; the operator chooses.
bool MainWindow::confirmPendingPhotos() {
    if (!outbox_) return true;
    outbox_->dropMissing();
    // A photo the outbox file does not hold is not uploaded after the next start: the question
    // says so rather than count it as waiting.
    outbox_->flush();
    const qsizetype pending = outbox_->count();
    const qsizetype lost = outbox_->unrecorded();
    if (lost > 0) {
        return confirm(this, QStringLiteral("还有 %1 张照片未上传，其中 %2 "
                                            "张未能记入待上传列表，退出后不会再上传，是否退出?")
                                 .arg(pending)
                                 .arg(lost));
    }
    return pending == 0 ||
           confirm(this, QStringLiteral("还有 %1 张照片未上传，是否退出?").arg(pending));
}

}  // namespace vantrel::app
