#pragma once

#include <QImage>
#include <QWidget>

namespace vantrel::capture {

// The video window (AVCapture1): shows the latest display frame of the running preview,
// scaled to its rectangle; blue where there is none. The pipeline delivers frames already at
// the window's size, so painting is a blit.
class VideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoWindow(QWidget* parent = nullptr);

    // A null image shows blue again.
    void setFrame(QImage frame);
    const QImage& frame() const { return frame_; }

signals:
    void resized(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage frame_;
};

}  // namespace vantrel::capture
