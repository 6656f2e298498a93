#pragma once

#include <QImage>
#include <QMainWindow>
#include <memory>

#include "settings/deployment.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;

namespace vantrel::capture {
class FilterGraph;
class GrabbedFrame;
class VideoDeviceList;
}  // namespace vantrel::capture
namespace vantrel::clipboard {
class ClipboardWatch;
}
namespace vantrel::settings {
class TNetForm;
}

namespace vantrel::app {

class LinePanel;
class PictureBox;
class VideoWindow;

inline const QString kMainCaption = QStringLiteral("Vantrel V11年6月15日  ");
inline constexpr QSize kOuterSize{493, 406};
// The extent of the fixed layout; a smaller window scrolls.
inline constexpr QSize kLayoutSize{478, 345};

// The main window. Controls and handlers keep their designer names; the state that lives for
// the whole run is kept here.
class TMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TMain(const settings::Deployment& deployment);
    ~TMain() override;

    void setNetForm(settings::TNetForm* netForm) { NetForm = netForm; }

    // Controls, in creation order.
    QLabel* Label1;
    QWidget* PhotoPanel;
    PictureBox* Image1;
    QFrame* Panel1;
    PictureBox* Image2;
    QWidget* VideoPanel;
    VideoWindow* AVCapture1;
    LinePanel *PL, *PR, *PT, *PB, *Pb1, *Pl1, *Pl2;
    QPushButton *BitBtn1, *BitBtn2, *BitBtn3;
    QLineEdit* Edit1;
    LinePanel *VideoL, *VideoB, *VideoR, *VideoT, *PhotoT, *PhotoR, *PhotoL, *PhotoB;
    QMenu* Devices;
    QMenu* N5;
    QAction *N2, *N4, *N1, *N3;

    // State of the run.
    QString PhotoDir;
    QString PhotoFileName;
    std::unique_ptr<capture::VideoDeviceList> VideoDevices;
    std::unique_ptr<capture::GrabbedFrame> FrameBitmap;
    // The bitmap of Image2's picture: the frame of the last take, as grabbed. A take converts
    // only its cut from it.
    std::unique_ptr<capture::GrabbedFrame> Image2Bitmap;

    capture::FilterGraph& filterGraph() { return *FilterGraph; }
    QWidget* surface() const { return surface_; }
    // The aiming guides in the order in which they are shown and hidden.
    QList<QWidget*> guides() const;

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose(QCloseEvent* event);
    void BitBtn1MouseMove();
    void FormMouseMove();
    void DeviceMenuClick(QAction* sender);
    void FitVideoWindow();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void N2Click();
    void N3Click();
    void N4Click();
    QString BrowseForFolder(const QString& title);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createMenu();
    void listDevices();
    void uploadPhoto(const QString& name);
    void applyOuterSize();
    void centreOnVirtualDesktop();

    const settings::Deployment deployment_;
    QScrollArea* scrollArea_;
    QWidget* surface_;
    std::unique_ptr<capture::FilterGraph> FilterGraph;
    std::unique_ptr<clipboard::ClipboardWatch> clipboardWatch_;
    settings::TNetForm* NetForm = nullptr;
    bool shown_ = false;
    bool outerSizeSet_ = false;
    // Handlers under way that wait in an event loop of their own.
    int busy_ = 0;
    struct Busy {
        int& count;
        explicit Busy(int& c) : count(++c) {}
        ~Busy() { --count; }
    };
    // The screen's vertical resolution, read at start-up; sizes the name strip's font.
    const qreal dpiY_;
};

}  // namespace vantrel::app
