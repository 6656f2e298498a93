#include "main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <limits>

#include "app/controls.h"
#include "app/message_boxes.h"
#include "app/upload_dialog.h"
#include "app/video_window.h"
#include "capture/devices.h"
#include "capture/filtergraph.h"
#include "capture/fit.h"
#include "capture/grabbed_frame.h"
#include "clipboard/clipboardwatch.h"
#include "photo/save.h"
#include "photo/take.h"
#include "settings/folder.h"
#include "settings/net.h"
#include "settings/pub.h"
#include "text/codepage.h"
#include "text/error.h"

Q_LOGGING_CATEGORY(lcApp, "vantrel.app")

namespace vantrel::app {
namespace {

// The system colours of the design.
const QColor kScrollBarColour(200, 200, 200);
const QColor kPhotoFrameColour(150, 150, 150);
const QColor kCream(255, 251, 240);

QFont designFont(const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

TMain::TMain(const settings::Deployment& deployment)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      deployment_(deployment),
      FilterGraph(std::make_unique<capture::FilterGraph>()),
      dpiY_(QGuiApplication::primaryScreen()->logicalDotsPerInchY()) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(kMainCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/window-72.png")));
    setFont(designFont(QStringLiteral("MS Sans Serif"), 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    createMenu();
    createControls();
    // The video window shows the graph's display frames, made for its visible part.
    connect(FilterGraph.get(), &capture::FilterGraph::displayFrame, AVCapture1,
            &VideoWindow::setFrame);
    connect(AVCapture1, &VideoWindow::displayAreaChanged, FilterGraph.get(),
            &capture::FilterGraph::setDisplayArea);
    FilterGraph->setDisplayArea(AVCapture1->size(), AVCapture1->visiblePart());
    resize(kOuterSize);
    FormCreate();
}

TMain::~TMain() = default;

void TMain::createMenu() {
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    Devices = menuBar()->addMenu(QStringLiteral("视频来源"));
    Devices->setObjectName(QStringLiteral("Devices"));
    N5 = menuBar()->addMenu(QStringLiteral("设置"));
    N5->setObjectName(QStringLiteral("N5"));
    N2 = N5->addAction(QStringLiteral("文件保存路径"));
    N4 = N5->addAction(QStringLiteral("照片标记"));
    N1 = N5->addSeparator();
    N3 = N5->addAction(QStringLiteral("网络参数设置"));
    N2->setObjectName(QStringLiteral("N2"));
    N4->setObjectName(QStringLiteral("N4"));
    N1->setObjectName(QStringLiteral("N1"));
    N3->setObjectName(QStringLiteral("N3"));
    // In an exclusive group of one, triggering the checked item keeps it checked: the item
    // never clears its own check mark.
    N4->setCheckable(true);
    auto* group = new QActionGroup(this);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    group->addAction(N4);
    connect(N2, &QAction::triggered, this, [this] { handlerBoundary([this] { N2Click(); }); });
    connect(N4, &QAction::triggered, this, [this] { handlerBoundary([this] { N4Click(); }); });
    connect(N3, &QAction::triggered, this, [this] { handlerBoundary([this] { N3Click(); }); });
}

void TMain::createControls() {
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidgetResizable(true);
    surface_ = new QWidget;
    surface_->setObjectName(QStringLiteral("Surface"));
    surface_->setMinimumSize(kLayoutSize);
    surface_->setMouseTracking(true);
    surface_->installEventFilter(this);
    scrollArea_->setWidget(surface_);
    setCentralWidget(scrollArea_);

    auto place = [](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(left, top, width, height);
        return w;
    };
    auto line = [&](QWidget* parent, const char* name, QRect r, const QColor& colour) {
        auto* l = new LinePanel(parent, colour);
        place(l, name, r.x(), r.y(), r.width(), r.height());
        return l;
    };
    auto facePanel = [&](const char* name, QRect r) {
        auto* p = new QWidget(surface_);
        p->setAutoFillBackground(true);
        p->setAttribute(Qt::WA_NoMousePropagation);
        place(p, name, r.x(), r.y(), r.width(), r.height());
        return p;
    };

    const QFont songti14 = designFont(QStringLiteral("宋体"), 14);

    Label1 = new QLabel(QStringLiteral("文件名称"), surface_);
    place(Label1, "Label1", 6, 325, 59, 14);
    Label1->setFont(songti14);

    PhotoPanel = facePanel("PhotoPanel", {248, 0, 228, 315});
    Image1 = new PictureBox(PhotoPanel);
    place(Image1, "Image1", 0, 8, 228, 303);
    Panel1 = new QFrame(PhotoPanel);
    place(Panel1, "Panel1", 24, 40, 185, 113);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Image2 = new PictureBox(Panel1);
    place(Image2, "Image2", 80, 8, 105, 105);
    Panel1->hide();

    VideoPanel = facePanel("VideoPanel", {8, 0, 228, 316});
    AVCapture1 = new VideoWindow(VideoPanel);
    place(AVCapture1, "AVCapture1", -8, 8, 404, 303);
    const QColor white(Qt::white);
    PL = line(VideoPanel, "PL", {114, 90, 1, 95}, white);
    PR = line(VideoPanel, "PR", {6, 230, 215, 1}, white);
    PT = line(VideoPanel, "PT", {31, 23, 166, 1}, white);
    PB = line(VideoPanel, "PB", {50, 120, 129, 1}, kCream);
    Pb1 = line(VideoPanel, "Pb1", {50, 160, 129, 1}, kCream);
    Pl1 = line(VideoPanel, "Pl1", {85, 110, 1, 25}, white);
    Pl2 = line(VideoPanel, "Pl2", {143, 110, 1, 25}, white);
    for (QWidget* g : guides()) g->hide();

    auto button = [&](const char* name, const QString& caption, const char* glyph, QRect r) {
        auto* b = new QPushButton(QIcon(QString::fromLatin1(glyph)), caption, surface_);
        place(b, name, r.x(), r.y(), r.width(), r.height());
        b->setIconSize({16, 16});
        b->setFont(songti14);
        b->setAutoDefault(false);
        return b;
    };
    BitBtn1 = button("BitBtn1", QStringLiteral("拍照"), ":/icons/take.png", {248, 320, 67, 25});
    BitBtn2 = button("BitBtn2", QStringLiteral("保存"), ":/icons/save.png", {320, 320, 70, 25});
    BitBtn3 = button("BitBtn3", QStringLiteral("退出"), ":/icons/exit.png", {400, 320, 70, 25});
    BitBtn1->setEnabled(false);
    BitBtn2->setEnabled(false);
    BitBtn1->setMouseTracking(true);
    BitBtn1->installEventFilter(this);
    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { BitBtn2Click(); }); });
    connect(BitBtn3, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { BitBtn3Click(); }); });

    Edit1 = new QLineEdit(surface_);
    place(Edit1, "Edit1", 72, 320, 166, 24);
    Edit1->setFont(designFont(QStringLiteral("宋体"), 16));
    Edit1->setMaxLength(std::numeric_limits<int>::max());
    QPalette editPalette = Edit1->palette();
    editPalette.setColor(QPalette::Text, Qt::blue);
    Edit1->setPalette(editPalette);

    VideoL = line(surface_, "VideoL", {6, 5, 1, 308}, kScrollBarColour);
    VideoB = line(surface_, "VideoB", {7, 312, 230, 1}, kScrollBarColour);
    VideoR = line(surface_, "VideoR", {237, 5, 1, 308}, kScrollBarColour);
    VideoT = line(surface_, "VideoT", {7, 5, 230, 1}, kScrollBarColour);
    PhotoT = line(surface_, "PhotoT", {247, 5, 230, 1}, kScrollBarColour);
    PhotoR = line(surface_, "PhotoR", {477, 5, 1, 308}, kScrollBarColour);
    PhotoL = line(surface_, "PhotoL", {246, 5, 1, 308}, kScrollBarColour);
    PhotoB = line(surface_, "PhotoB", {247, 312, 230, 1}, kScrollBarColour);

    // Only these take the focus, in this order.
    for (QWidget* w : surface_->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
    AVCapture1->setFocusPolicy(Qt::StrongFocus);
    for (QWidget* w : {static_cast<QWidget*>(BitBtn1), static_cast<QWidget*>(BitBtn2),
                       static_cast<QWidget*>(BitBtn3)})
        w->setFocusPolicy(Qt::StrongFocus);
    Edit1->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(AVCapture1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, Edit1);
}

QList<QWidget*> TMain::guides() const { return {PB, Pb1, PL, Pl1, Pl2, PR, PT}; }

void TMain::FormCreate() {
    // An error in a step skips the steps after it.
    handlerBoundary([this] {
        listDevices();
        FrameBitmap = std::make_unique<capture::GrabbedFrame>();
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
        connect(item, &QAction::triggered, this,
                [this, item] { handlerBoundary([this, item] { DeviceMenuClick(item); }); });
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
    for (LinePanel* l : {PhotoL, PhotoR, PhotoT, PhotoB}) l->setColour(kPhotoFrameColour);
    N4->setChecked(true);
    handlerBoundary([this] { settings::SettingsStep(settings::UserInfo, PhotoDir, deployment_); });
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
    // A handler waiting in a loop of its own (a source starting, an upload) is not a state the
    // window can close from; the operator closes it again once the handler has ended.
    if (busy_ > 0) {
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
        } else if (watched == surface_) {
            auto* move = static_cast<QMouseEvent*>(event);
            if (!surface_->childAt(move->position().toPoint())) FormMouseMove();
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
    if (!Image2Bitmap) Image2Bitmap = std::make_unique<capture::GrabbedFrame>();
    FilterGraph->GrabFrame(*Image2Bitmap);
    const QSize frame = Image2Bitmap->size();
    const std::optional<photo::CutGeometry> cut = photo::cutGeometry(frame.width(), frame.height());
    if (!cut) {
        showInformation(this, QStringLiteral("分辨率低于303*228！不能截取照片"));
        return;
    }
    // Only the cut is converted, straight from the grabbed frame into the photo, which Image1
    // then holds alone: the strip is drawn into it without a copy. The grabbed sample stays as
    // it was, so no working copy is needed.
    Image1->setPicture(Image2Bitmap->copyColumns(cut->cropLeft, cut->width, Qt::white));
    if (N4->isChecked()) {
        photo::drawNameStrip(Image1->picture(), Edit1->text(), dpiY_);
        Image1->update();
    }
    BitBtn2->setEnabled(true);
}

void TMain::BitBtn2Click() {
    const Busy busy(busy_);
    const QString name = photo::trimName(Edit1->text());
    if (!photo::isAcceptableName(name)) {
        showInformation(this, QStringLiteral("请输入文件名称！"));
        return;
    }
    PhotoFileName = photo::photoFileName(PhotoDir, name);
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
    request.host = text::toCodePage(settings::UserInfo.fip);
    request.user = text::toCodePage(settings::UserInfo.fuser);
    request.password = text::toCodePage(settings::UserInfo.fpassword);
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

QString TMain::BrowseForFolder(const QString& title) {
    return settings::BrowseForFolder(this, title);
}

void TMain::N2Click() {
    settings::ApplyPhotoFolder(BrowseForFolder(QStringLiteral("请选择照片路径")),
                               settings::UserInfo, PhotoDir);
}

void TMain::N3Click() {
    if (NetForm) NetForm->exec();
}

void TMain::N4Click() {}

}  // namespace vantrel::app
