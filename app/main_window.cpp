#include "main_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/application.h"
#include "app/connect_handler.h"
#include "app/controls.h"
#include "app/log.h"
#include "app/message_boxes.h"
#include "app/upload_dialog.h"
#include "app/video_window.h"
#include "capture/devices.h"
#include "capture/filtergraph.h"
#include "capture/fit.h"
#include "clipboard/clipboardwatch.h"
#include "photo/save.h"
#include "photo/take.h"
#include "settings/dialogs/folder_chooser.h"
#include "settings/dialogs/net_form.h"
#include "settings/photo_folder.h"
#include "settings/pub.h"
#include "text/bounded_wait.h"
#include "text/codepage.h"
#include "text/error.h"

namespace vantrel::app {
namespace {

// The colour of the photo frame's lines from the first show on.
const QColor kPhotoFrameColour(150, 150, 150);

QFont designFont(const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

TMain::TMain(const settings::Deployment& deployment, settings::TUserInfo& userInfo)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      deployment_(deployment),
      userInfo_(userInfo),
      FilterGraph(std::make_unique<capture::FilterGraph>()),
      // The physical DPI: under high-DPI scaling Qt reports 96 and puts the rest in the ratio.
      dpiY_(QGuiApplication::primaryScreen()->logicalDotsPerInchY() *
            QGuiApplication::primaryScreen()->devicePixelRatio()) {
    // What a form cannot hold: a font in pixels, and the system's button face as the colour.
    setFont(designFont(QStringLiteral("MS Sans Serif"), 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setupUi(this);
    setWindowTitle(mainCaption());
    connectControls();
    // The video window shows the graph's display frames, made at the window's size.
    connect(FilterGraph.get(), &capture::FilterGraph::displayFrame, AVCapture1,
            &VideoWindow::setFrame);
    connect(AVCapture1, &VideoWindow::resized, FilterGraph.get(),
            &capture::FilterGraph::setDisplaySize);
    FilterGraph->setDisplaySize(AVCapture1->size());
    resize(kOuterSize);
    FormCreate();
}

TMain::~TMain() = default;

void TMain::connectControls() {
    connectHandler(N2, &QAction::triggered, this, &TMain::N2Click);
    connectHandler(N4, &QAction::triggered, this, &TMain::N4Click);
    connectHandler(N3, &QAction::triggered, this, &TMain::N3Click);
    connectHandler(BitBtn1, &QPushButton::clicked, this, &TMain::BitBtn1Click);
    connectHandler(BitBtn2, &QPushButton::clicked, this, &TMain::BitBtn2Click);
    connectHandler(BitBtn3, &QPushButton::clicked, this, &TMain::BitBtn3Click);
    Surface->installEventFilter(this);
    BitBtn1->installEventFilter(this);
}

QList<QWidget*> TMain::guides() const { return {PB, Pb1, PL, Pl1, Pl2, PR, PT}; }

void TMain::FormCreate() {
    // An error in a step skips the steps after it.
    handlerBoundary([this] {
        listDevices();
        FrameBitmap = std::make_unique<QImage>();
        clipboardWatch_ = std::make_unique<clipboard::ClipboardWatch>();
        connect(clipboardWatch_.get(), &clipboard::ClipboardWatch::nameHandedOver, Edit1,
                &QLineEdit::setText);
        clipboardWatch_->start();
    });
}

void TMain::listDevices() {
    QList<capture::SourceSpec> extra;
    for (const auto& [name, pipeline] : deployment_.sources) extra.append({name, pipeline});
    VideoDevices = std::make_unique<capture::VideoDeviceList>(extra);
    for (int i = 0; i < VideoDevices->count(); ++i) {
        QAction* item = Devices->addAction(VideoDevices->FriendlyName(i));
        item->setData(i);  // the item's Tag
        connectHandler(item, &QAction::triggered, this, [this, item] { DeviceMenuClick(item); });
    }
}

void TMain::showEvent(QShowEvent* event) {
    if (!shown_) {
        shown_ = true;
        FormShow();
        applyOuterSize();
        centreOnVirtualDesktop();
        AVCapture1->setFocus();
        // X11 has no notice for the frame's arrival: look for it for a short while.
        auto* frameWatch = new QTimer(this);
        frameWatch->setInterval(50);
        connect(frameWatch, &QTimer::timeout, this, [this, frameWatch, ticks = 0]() mutable {
            applyOuterSize();
            if (outerSizeSet_ || ++ticks >= 60) frameWatch->deleteLater();
        });
        frameWatch->start();
    }
    QMainWindow::showEvent(event);
}

void TMain::FormShow() {
    for (Panel* l : {PhotoL, PhotoR, PhotoT, PhotoB}) l->setColour(kPhotoFrameColour);
    N4->setChecked(true);
    handlerBoundary([this] { settings::SettingsStep(userInfo_, PhotoDir, deployment_); });
}

// The window manager's frame is known only some time after the window is mapped; the outer
// size and the centring are set again for it, once.
void TMain::applyOuterSize() {
    if (!shown_ || outerSizeSet_) return;
    const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    resize(kOuterSize.width() - m.left() - m.right(), kOuterSize.height() - m.top() - m.bottom());
    if (m.isNull()) return;
    outerSizeSet_ = true;
    centreOnVirtualDesktop();
}

void TMain::centreOnVirtualDesktop() {
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    const int left = std::max(0, (desktop.width() - kOuterSize.width()) / 2);
    const int top = std::max(0, (desktop.height() - kOuterSize.height()) / 2);
    move(desktop.x() + left, desktop.y() + top);
}

void TMain::closeEvent(QCloseEvent* event) {
    // A handler waiting (a source starting, an upload) is not a state the window can close
    // from; the operator closes it again once the handler has ended. The source menu's handler
    // still waits in capture's own loop, hence busy_ beside the bounded waits.
    if (boundedWaitActive() || busy_ > 0) {
        event->ignore();
        return;
    }
    FormClose(event);
    if (event->isAccepted()) QMainWindow::closeEvent(event);
}

void TMain::FormClose(QCloseEvent* event) {
    try {
        VideoDevices.reset();
        FilterGraph->ResetGraph();
        FilterGraph->setActive(false);
        if (clipboardWatch_) clipboardWatch_->stop();
    } catch (const Error& e) {
        // The close is abandoned; the device list is gone, so its items can no longer open
        // anything.
        event->ignore();
        for (QAction* item : Devices->actions()) item->setEnabled(false);
        reportError(e.text());
    }
}

void TMain::BitBtn3Click() { close(); }

bool TMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        if (watched == BitBtn1 && BitBtn1->isEnabled()) {
            BitBtn1MouseMove();
        } else if (watched == Surface) {
            auto* move = static_cast<QMouseEvent*>(event);
            if (!Surface->childAt(move->position().toPoint())) FormMouseMove();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMain::BitBtn1MouseMove() {
    for (QWidget* g : guides()) g->show();
}

void TMain::FormMouseMove() {
    for (QWidget* g : guides()) g->hide();
}

void TMain::DeviceMenuClick(QAction* sender) {
    const Busy busy(busy_);
    // A later choice, made while this one waited, has done the rest.
    if (!FilterGraph->startPreview(VideoDevices.get(), sender->data().toInt())) return;
    BitBtn1->setEnabled(true);
    if (FrameBitmap) FilterGraph->GrabFrame(*FrameBitmap);
    FitVideoWindow();
}

void TMain::FitVideoWindow() {
    if (!FrameBitmap) return;
    const QSize video = FrameBitmap->size();
    const std::optional<capture::VideoFit> fit =
        capture::fitVideoWindow(video.width(), video.height());
    if (!fit) return;
    AVCapture1->setGeometry(fit->left, AVCapture1->y(), fit->width, capture::kPortraitHeight);
    Image2->resize(video);
}

void TMain::BitBtn1Click() {
    FilterGraph->GrabFrame(Image2->picture());
    const QImage working = Image2->picture().copy();
    const std::optional<photo::CutGeometry> cut =
        photo::cutGeometry(working.width(), working.height());
    if (!cut) {
        showInformation(this, QStringLiteral("分辨率低于303*228！不能截取照片"));
        return;
    }
    CropLeft = cut->cropLeft;
    Image1->setPicture(photo::cutPortrait(working, *cut));
    if (N4->isChecked()) {
        photo::drawNameStrip(Image1->picture(), Edit1->text(), dpiY_);
        Image1->update();
    }
    BitBtn2->setEnabled(true);
}

void TMain::BitBtn2Click() {
    const QString name = photo::trimName(Edit1->text());
    if (!photo::isAcceptableName(name)) {
        showInformation(this, QStringLiteral("请输入文件名称！"));
        return;
    }
    PhotoFileName = photo::photoFileName(settings::photoFolder(PhotoDir), name);
    const QFileInfo existing(PhotoFileName);
    if (existing.exists() && !existing.isDir() &&
        !confirm(this,
                 QStringLiteral("文件【") + PhotoFileName + QStringLiteral("】已存在，是否覆盖?")))
        return;
    bool written = false;
    try {
        photo::savePhoto(Image1->picture(), PhotoFileName);
        written = true;
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "saving" << PhotoFileName << "failed:" << e.what();
        showInformation(this, QStringLiteral("保存照片失败!"));
    }
    if (written) uploadPhoto(name);
    BitBtn2->setEnabled(false);
}

void TMain::uploadPhoto(const QString& name) {
    upload::UploadRequest request;
    request.host = text::toCodePage(userInfo_.fip);
    request.user = text::toCodePage(userInfo_.fuser);
    request.password = text::toCodePage(userInfo_.fpassword);
    request.port = deployment_.ftpPort;
    request.localFile = PhotoFileName;
    request.remoteName = text::toCodePage(name + QStringLiteral(".jpg"));
    switch (UploadDialog::run(this, request)) {
        case upload::UploadOutcome::Success:
            break;
        case upload::UploadOutcome::FileMissing:
            showInformation(this, QStringLiteral("照片文件不存在!"));
            break;
        case upload::UploadOutcome::Failed:
            showInformation(this, QStringLiteral("上传失败!"));
            break;
    }
}

void TMain::N2Click() { settings::ChoosePhotoFolder(this, userInfo_, PhotoDir); }

void TMain::N3Click() {
    if (NetForm) NetForm->exec();
}

void TMain::N4Click() {}

}  // namespace vantrel::app
