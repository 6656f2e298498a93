#include "message_boxes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "app/application.h"

namespace vantrel::app {
namespace {

// Messages are centred on the screen, not on a window.
void centreOnScreen(QMessageBox& box) {
    box.adjustSize();
    if (QScreen* screen = box.screen()) {
        QRect area = screen->availableGeometry();
        box.move(area.center() - box.rect().center());
    }
}

// Tells the box's own close button apart from "&No" (which Qt also picks on a close).
class ConfirmBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedByCloseButton = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!clickedButton()) closedByCloseButton = true;
        QMessageBox::closeEvent(event);
    }
};

}  // namespace

QString standardErrorText(const QString& text) {
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

void showStandardError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, standardErrorText(text),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    centreOnScreen(box);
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
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), message,
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    centreOnScreen(box);
    box.exec();
}

void showInformation(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text,
                    QMessageBox::NoButton, parent);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    centreOnScreen(box);
    box.exec();
}

bool confirm(QWidget* parent, const QString& text) {
    ConfirmBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::NoButton,
                   parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    centreOnScreen(box);
    box.exec();
    return box.closedByCloseButton || box.clickedButton() != no;
}

}  // namespace vantrel::app
