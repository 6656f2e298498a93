// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

#include "face/face.h"
#include "settings/deployment.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace vantrel::capture {
class PreviewPipeline;
class GrabbedFrame;
class VideoSourceList;
}  // namespace vantrel::capture
namespace vantrel::clipboard {
class ClipboardWatch;
}
namespace vantrel::settings {
class NetworkDialog;
struct UserSettings;
}  // namespace vantrel::settings
namespace vantrel::face {
class FaceWatch;
}
namespace vantrel::outbox {
class Journal;
class Outbox;
enum class Event;
}  // namespace vantrel::outbox
namespace vantrel::upload {
struct UploadRequest;
struct UploadResult;
}  // namespace vantrel::upload

namespace vantrel::app {

namespace Ui {
class MainWindow;  // the form, main_window.ui
}
class FaceOutline;
class PictureBox;
class PictureControlsDialog;
class VideoWindow;

inline constexpr QSize kOuterSize{493, 406};

// The photo station's window. Its controls come from the form (main_window.ui), which keeps
// their object names; the window gives out the few that others read or press under what they
// are, and keeps the state that lives for the whole run.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // userSettings: the settings record of the run, owned by the caller. captureReady, if given, is
    // called before the sources are listed, so that start-up can ready GStreamer on a thread
    // while the form is built; an error it raises ends the construction.
    MainWindow(const settings::Deployment& deployment, settings::UserSettings& userSettings,
               const std::function<void()>& captureReady = {});
    ~MainWindow() override;

    // The network dialog "网络设置", made at its first opening: until then it would only hold the
    // deployment's defaults, with which it starts.
    settings::NetworkDialog& networkDialog();
    // With [upload] retry on: failed uploads go to the outbox, and "待上传照片" lists them.
    // With [upload] journal on: every photo event is journalled. Either may be null; neither
    // is owned. Any trouble the outbox had at start is shown here.
    void setOutbox(outbox::Outbox* outbox, outbox::Journal* journal);

    // State of the run: the chosen photo folder (empty for the default one) and the file of the
    // last save attempt.
    QString photoDir;
    QString photoPath;

    capture::PreviewPipeline& previewPipeline() { return *previewPipeline_; }

    // The controls.
    QWidget* surface() const;              // the bare surface under the controls
    QLabel* nameLabel() const;             // "文件名称"
    QLineEdit* nameBox() const;            // the name stamped on the photo and given to its file
    QPushButton* takeButton() const;       // "拍照"
    QPushButton* saveButton() const;       // "保存"
    QPushButton* exitButton() const;       // "退出"
    VideoWindow* videoWindow() const;      // the live preview
    PictureBox* photoPicture() const;      // the photo last taken
    PictureBox* framePicture() const;      // hidden; sized as the source's frames
    QMenu* sourceMenu() const;             // "视频来源"
    QMenu* settingsMenu() const;           // "设置"
    QAction* nameStripItem() const;        // "照片标记": checked, a take stamps the name strip
    QAction* networkSettingsItem() const;  // "网络参数设置"
    QAction* outboxItem() const { return outboxItem_; }  // "待上传照片", only with an outbox
    // "图像调节", only with [capture] controls on.
    QAction* pictureControlsItem() const { return pictureControlsItem_; }
    // The aiming guides in the order in which they are shown and hidden.
    QList<QWidget*> guides() const;
    // The found face's outline over the preview; none without [capture] face.
    const FaceOutline* faceOutline() const { return faceOutline_.get(); }

    // What the operator does.
    void chooseSource(QAction* item);  // an item of the source menu
    void takePhoto();
    void savePhoto();
    void closeWindow();
    void choosePhotoFolder();
    void openNetworkSettings();
    void showOutbox();
    void showPictureControls();
    void showGuides();  // the pointer over the enabled take button
    void hideGuides();  // the pointer over the bare surface

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectControls();
    // At construction; an error in a step skips the steps after it.
    void listSourcesAndWatchClipboard();
    void listSources();
    QAction* addSourceItem(int index);
    QAction* sourceItem(int index) const;
    void sourceAvailabilityChanged(int index, bool available);
    // At the first show.
    void applySettingsOnFirstShow();
    void startLastSource();
    // At a close: ignores the event when the operator keeps the window, or when a release fails.
    void confirmAndRelease(QCloseEvent* event);
    void fitVideoWindow();
    // The face watch and the outline, with [capture] face on; a missing cascade is reported
    // at the first show and leaves both out.
    void watchFaces();
    void showFace(const face::FaceResult& result);
    void forgetFace();
    void uploadPhoto(const QString& name);
    upload::UploadRequest serverRequest() const;
    upload::UploadResult uploadBeforeRetries(const upload::UploadRequest& request);
    // Journals the upload's end and queues a failed photo; why the photo could not be queued
    // durably.
    std::optional<QString> recordUpload(const QString& name, const QByteArray& remoteName,
                                        const upload::UploadResult& result);
    void journalPhoto(outbox::Event event, const QString& name, const QString& reason = {});
    bool confirmPendingPhotos();

    std::unique_ptr<Ui::MainWindow> ui_;
    QAction* outboxItem_ = nullptr;
    QAction* pictureControlsItem_ = nullptr;
    const settings::Deployment deployment_;
    settings::UserSettings& settings_;
    std::unique_ptr<capture::PreviewPipeline> previewPipeline_;
    std::unique_ptr<capture::VideoSourceList> sources_;  // the source menu's
    // The frame grabbed when a preview starts, of which the fit needs only the size.
    std::unique_ptr<capture::GrabbedFrame> fitFrame_;
    // The frame of the last take, as grabbed (framePicture() stands for it). A take converts
    // only its cut from it.
    std::unique_ptr<capture::GrabbedFrame> takenFrame_;
    std::unique_ptr<clipboard::ClipboardWatch> clipboardWatch_;
    std::shared_ptr<face::FaceWatch> faceWatch_;
    std::unique_ptr<FaceOutline> faceOutline_;
    QString faceWatchError_;
    // The running source's frame size, and the last face found in its frames.
    QSize previewFrameSize_;
    face::FaceResult latestFace_;
    outbox::Outbox* outbox_ = nullptr;
    outbox::Journal* journal_ = nullptr;
    bool shown_ = false;
    bool networkDialogOpened_ = false;
    int previewIndex_ = -1;  // the source whose preview runs
    // The screen's vertical resolution, read at start-up; sizes the name strip's font.
    const qreal dpiY_;
    // Made at its first opening; goes before the pipeline it shows.
    std::unique_ptr<PictureControlsDialog> pictureControlsDialog_;
    // Last, so that it goes first: it is a child window of this one.
    std::unique_ptr<settings::NetworkDialog> networkDialog_;
};

}  // namespace vantrel::app
