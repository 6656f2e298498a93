#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// The plain controls of the main window that Qt has no exact counterpart for.
namespace vantrel::app {

// A borderless panel of one colour; the window's frame lines and aiming guides are these.
class LinePanel : public QWidget {
public:
    LinePanel(QWidget* parent, const QColor& colour);
    void setColour(const QColor& colour);
    QColor colour() const;
};

// An image control: shows its picture stretched to its own size (Image1), or keeps it unseen
// (Image2 inside the hidden panel). Nothing drawn when the picture is empty.
class PictureBox : public QWidget {
public:
    explicit PictureBox(QWidget* parent);
    QImage& picture() { return picture_; }
    const QImage& picture() const { return picture_; }
    void setPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
};

}  // namespace vantrel::app
