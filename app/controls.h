// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>

// The plain controls of the main window that Qt has no exact counterpart for; the form
// (main_window.ui) promotes its widgets to these.
namespace vantrel::app {

// A face of the design at its size in pixels (a form holds font sizes in points).
QFont pixelFont(const QString& family, int pixelSize);
// The main window's own face, which its controls inherit unless they have their own.
QFont formFont();

// The scroll box's surface, on which the controls stand. The form makes it before it puts it
// in the scroll box, so it has the window's face from the start: each control made on it would
// otherwise lay its text out in the application's face first, a face loaded for nothing.
class FormSurface : public QWidget {
    Q_OBJECT
public:
    explicit FormSurface(QWidget* parent = nullptr);
};

// A borderless panel filled with one colour: the window's button face unless it is given one.
// The photo and video panels are these, and so are the frame lines and aiming guides (panels
// one pixel wide or high). Mouse events stay with the panel, as with the design's panels.
class Panel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor colour READ colour WRITE setColour)
public:
    explicit Panel(QWidget* parent = nullptr);
    void setColour(const QColor& colour);
    QColor colour() const;
};

// An image control: shows its picture stretched nearest-neighbour to its own size, each pixel
// the one under its centre as a save stretches it (the photo), or keeps it unseen (the frame
// picture inside the hidden panel). Nothing drawn when the picture is empty.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);
    QImage& picture() { return picture_; }
    const QImage& picture() const { return picture_; }
    void setPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
    QImage shown_;  // the picture as last painted, at the control's size
};

}  // namespace vantrel::app
