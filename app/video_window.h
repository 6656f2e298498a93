#pragma once

#include <QImage>
#include <QWidget>

namespace vantrel::app {

// The video window (AVCapture1): shows the preview's latest display frame, scaled to its
// rectangle; blue where there is none. The preview makes its frames at the window's size, so
// painting is a blit.
class VideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoWindow(QWidget* parent = nullptr);

    // A null image shows blue again. The first frame after none is painted at once, so the
    // picture is up while the handler that started the preview goes on.
    void setFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }

signals:
    void resized(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage frame_;
};

}  // namespace vantrel::app
