// SPDX-License-Identifier: MIT
#include "settings/dialogs/net_form.h"

#include <QKeyEvent>
#include <QProxyStyle>

#include "text/error.h"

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

TNetForm::TNetForm(QWidget* parent, const Deployment& defaults, TUserInfo& userInfo)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      userInfo_(userInfo) {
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
            [this] { handlerBoundary([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { BitBtn2Click(); }); });
}

void TNetForm::BitBtn1Click() {
    userInfo_.fip = Edit1->text();
    userInfo_.fuser = Edit2->text();
    userInfo_.setPassword(Edit3->text());
    WriteUserInfo(userInfo_);
    accept();
}

void TNetForm::BitBtn2Click() { reject(); }

// Centred on the main window the first time (QDialog's own placement), then where it was last
// closed: QDialog would centre it again unless it was moved by the program. The focus stays
// with the control that had it, as Qt keeps a hidden window's focus widget.
void TNetForm::setVisible(bool visible) {
    if (visible && closedOnce_) move(lastPos_);
    QDialog::setVisible(visible);
}

void TNetForm::hideEvent(QHideEvent* event) {
    closedOnce_ = true;
    lastPos_ = pos();
    QDialog::hideEvent(event);
}

// Esc does not close the dialog and Enter presses nothing.
void TNetForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vantrel::settings
