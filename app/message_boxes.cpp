// SPDX-License-Identifier: MIT
#include "message_boxes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "app/application.h"
#include "app/window_placement.h"

namespace vantrel::app {
namespace {

// A message box centred on the screen, not on a window, from its final size: QMessageBox wraps
// its text and sizes itself only as it is shown.
class Box : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (QScreen* s = screen()) centreOn(this, s->availableGeometry());
    }
};

// Tells the box's own close button apart from "&No" (which Qt also picks on a close).
class ConfirmBox : public Box {
public:
    using Box::Box;
    bool closedByCloseButton = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!clickedButton()) closedByCloseButton = true;
        Box::closeEvent(event);
    }
};

}  // namespace

QString standardErrorText(const QString& text) {
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

void showStandardError(const QString& text) {
    Box box(QMessageBox::Critical, kApplicationTitle, standardErrorText(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString applicationErrorText(const QString& className, const void* address, const QString& text) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString body = text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(className, module,
             QStringLiteral("%1")
                 .arg(reinterpret_cast<quintptr>(address), 8, 16, QLatin1Char('0'))
                 .toUpper(),
             body);
}

void showApplicationError(const QString& className, const void* address, const QString& text) {
    const QString message = applicationErrorText(className, address, text);
    // Also for whoever started the program from a shell or a service manager.
    qCritical().noquote() << message;
    Box box(QMessageBox::Critical, QStringLiteral("Application Error"), message, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void showInformation(QWidget* parent, const QString& text) {
    Box box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::NoButton,
            parent);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool confirm(QWidget* parent, const QString& text) {
    ConfirmBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::NoButton,
                   parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.closedByCloseButton || box.clickedButton() != no;
}

}  // namespace vantrel::app
