// SPDX-License-Identifier: MIT
#include "app/controls.h"

#include <QPainter>

#include "photo/stretch.h"

namespace vantrel::app {

QFont pixelFont(const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

QFont formFont() { return pixelFont(QStringLiteral("MS Sans Serif"), 11); }

FormSurface::FormSurface(QWidget* parent) : QWidget(parent) { setFont(formFont()); }

Panel::Panel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setAttribute(Qt::WA_NoMousePropagation);
}

void Panel::setColour(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

QColor Panel::colour() const { return palette().color(QPalette::Window); }

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoMousePropagation);
}

void PictureBox::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    // Stretched here into the window's own pixel format, which the painter then copies as it
    // is: a scaled draw of the 24-bit photo costs several times as much.
    if (shown_.size() != size()) shown_ = QImage(size(), QImage::Format_RGB32);
    if (shown_.isNull()) return;
    photo::stretchNearest(picture_, shown_);
    QPainter painter(this);
    painter.drawImage(0, 0, shown_);
}

}  // namespace vantrel::app
