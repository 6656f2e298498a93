// SPDX-License-Identifier: MIT
#include "settings/dialogs/network_dialog.h"

#include <QKeyEvent>
#include <QProxyStyle>

#include "base/error.h"

namespace vantrel::settings {
namespace {

// The password edits mask with '*'. A style sheet would say the same, but its style is built
// and polishes every control before the first window shows.
class PasswordMaskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

NetworkDialog::NetworkDialog(QWidget* parent, const Deployment& defaults,
                             UserSettings& userSettings)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings_(userSettings) {
    setupUi(this);
    // Made after the edits, so the dialog deletes it after them.
    auto* mask = new PasswordMaskStyle;
    mask->setParent(this);
    Edit2->setStyle(mask);
    Edit3->setStyle(mask);
    // A form holds font sizes in points; the design's face is 13 pixels high.
    QFont face = font();
    face.setPixelSize(13);
    setFont(face);
    setBackgroundRole(QPalette::Button);
    Edit1->setText(defaults.server);
    Edit2->setText(defaults.user);
    Edit3->setText(defaults.password);
    Edit1->setFocus();

    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { storeAndClose(); }); });
    connect(BitBtn2, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { closeWithoutStoring(); }); });
}

void NetworkDialog::storeAndClose() {
    settings_.server = Edit1->text();
    settings_.user = Edit2->text();
    settings_.setPassword(Edit3->text());
    writeUserSettings(settings_);
    accept();
}

void NetworkDialog::closeWithoutStoring() { reject(); }

// Centred on the main window the first time (QDialog's own placement), then where it was last
// closed: QDialog would centre it again unless it was moved by the program. The focus stays
// with the control that had it, as Qt keeps a hidden window's focus widget.
void NetworkDialog::setVisible(bool visible) {
    if (visible && closedOnce_) move(lastPos_);
    QDialog::setVisible(visible);
}

void NetworkDialog::hideEvent(QHideEvent* event) {
    closedOnce_ = true;
    lastPos_ = pos();
    QDialog::hideEvent(event);
}

// Esc does not close the dialog and Enter presses nothing.
void NetworkDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vantrel::settings
