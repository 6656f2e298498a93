// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <memory>

class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace vantrel::capture {
class PictureControls;
class PreviewPipeline;
}  // namespace vantrel::capture

namespace vantrel::app {

// "图像调节", beside the window: one slider per picture control of the running source, each
// labelled with the control's name (its accessible name too), over the control's range. A move
// changes the live picture at once; the values are kept for the source when a slider is let go
// (or moved by keyboard or wheel). "恢复默认" puts the source's defaults back and keeps them.
// Without a running source, or for one without controls, a line says so. It follows the running
// source while open.
class PictureControlsDialog : public QDialog {
    Q_OBJECT
public:
    PictureControlsDialog(QWidget* parent, capture::PreviewPipeline& pipeline);
    ~PictureControlsDialog() override;

    // Shown when nothing runs, and for a source without controls.
    static const QString kNoSource;
    static const QString kNoControls;

private:
    // The running source's controls, shown afresh.
    void showRunningSource();
    void keep();
    void restoreDefaults();

    capture::PreviewPipeline& pipeline_;
    std::shared_ptr<capture::PictureControls> controls_;
    QLabel* note_;
    QWidget* channels_;
    QGridLayout* grid_;
    QPushButton* restore_;
    QList<QSlider*> sliders_;
};

}  // namespace vantrel::app
