// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/ui_main_window.h"
#include "settings/deployment.h"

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

inline constexpr QSize kOuterSize{493, 406};

// The main window. Its controls come from the form (main_window.ui) with their designer names;
// the handlers keep theirs, and the state that lives for the whole run is kept here.
class MainWindow : public QMainWindow, public Ui::MainWindow {
    Q_OBJECT

public:
    // userSettings: the settings record of the run, owned by the caller. captureReady, if given, is
    // called before listSourcesAndWatchClipboard lists the sources, so that start-up can ready
    // GStreamer on a thread while the form is built; an error it raises ends the construction.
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
    QAction* N6 = nullptr;  // "待上传照片", only with an outbox

    // State of the run.
    QString photoDir;
    QString photoPath;

    capture::PreviewPipeline& previewPipeline() { return *previewPipeline_; }
    QWidget* surface() const { return Surface; }
    // The aiming guides in the order in which they are shown and hidden.
    QList<QWidget*> guides() const;

    // Handlers.
    void listSourcesAndWatchClipboard();
    void applySettingsOnFirstShow();
    void confirmAndRelease(QCloseEvent* event);
    void showGuides();
    void hideGuides();
    void chooseSource(QAction* sender);
    void fitVideoWindow();
    void takePhoto();
    void savePhoto();
    void closeWindow();
    void choosePhotoFolder();
    void openNetworkSettings();
    void N4Click();
    void showOutbox();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectControls();
    void listSources();
    QAction* addSourceItem(int tag);
    QAction* sourceItem(int tag) const;
    void sourceAvailabilityChanged(int tag, bool available);
    void startLastSource();
    void uploadPhoto(const QString& name);
    upload::UploadRequest serverRequest() const;
    upload::UploadResult uploadBeforeRetries(const upload::UploadRequest& request);
    // Journals the upload's end and queues a failed photo; why the photo could not be queued
    // durably.
    std::optional<QString> recordUpload(const QString& name, const QByteArray& remoteName,
                                        const upload::UploadResult& result);
    void journalPhoto(outbox::Event event, const QString& name, const QString& reason = {});
    bool confirmPendingPhotos();

    const settings::Deployment deployment_;
    settings::UserSettings& settings_;
    std::unique_ptr<capture::PreviewPipeline> previewPipeline_;
    std::unique_ptr<capture::VideoSourceList> sources_;  // the source menu's
    // The frame grabbed when a preview starts, of which the fit needs only the size.
    std::unique_ptr<capture::GrabbedFrame> fitFrame_;
    // Image2's picture: the frame of the last take, as grabbed. A take converts only its cut
    // from it.
    std::unique_ptr<capture::GrabbedFrame> takenFrame_;
    std::unique_ptr<clipboard::ClipboardWatch> clipboardWatch_;
    outbox::Outbox* outbox_ = nullptr;
    outbox::Journal* journal_ = nullptr;
    bool shown_ = false;
    bool networkDialogOpened_ = false;
    int previewTag_ = -1;  // the source whose preview runs
    // The screen's vertical resolution, read at start-up; sizes the name strip's font.
    const qreal dpiY_;
    // Last, so that it goes first: it is a child window of this one.
    std::unique_ptr<settings::NetworkDialog> networkDialog_;
};

}  // namespace vantrel::app
