/*
 * Builds the network settings dialog by hand at fixed pixel positions and copies its edits into
 * the caller's record when the set button is clicked. The constructor fills the edits once, and
 * hiding the dialog keeps both their texts and its position for the next opening. hideEvent saves
 * the position that setVisible restores.
 */
#include "settings/net.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "text/error.h"

namespace vantrel::settings {
namespace {

// The parent given here owns the widget and deletes it, as with the two helpers below. The
// geometry is relative to that parent: Edit1 at 88, 16 in a group box at 8, 8 lies at 96, 24 in
// the dialog.
QLineEdit* makeEdit(QWidget* parent, const QRect& geometry, const QString& text, bool masked) {
    auto* edit = new QLineEdit(text, parent);
    edit->setGeometry(geometry);
    // Masking changes only the display; text() still returns what was typed, which BitBtn1Click
    // relies on.
    if (masked) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    }
    return edit;
}

QLabel* makeLabel(QWidget* parent, const QRect& geometry, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    return label;
}

QPushButton* makeButton(QWidget* parent, const QRect& geometry, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    // Neither button reacts to Enter: no default button in this dialog.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

// userInfo is kept by reference and must outlive the dialog, while defaults is read only during
// construction.
TNetForm::TNetForm(QWidget* parent, const Deployment& defaults, TUserInfo& userInfo)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      userInfo_(userInfo) {
    setObjectName(QStringLiteral("NetForm"));
    setWindowTitle(QStringLiteral("网络设置"));
    QFont face(QStringLiteral("宋体"));
    // Sized in pixels to fit the fixed layout: the label widths are 13 per character, such as 65
    // for five and 26 for two.
    face.setPixelSize(13);
    setFont(face);
    setBackgroundRole(QPalette::Button);
    setFixedSize(368, 130);

    GroupBox1 = new QGroupBox(QStringLiteral("网络参数"), this);
    GroupBox1->setGeometry(8, 8, 353, 81);
    Label1 = makeLabel(GroupBox1, {16, 20, 65, 13}, QStringLiteral("服务器地址"));
    Label2 = makeLabel(GroupBox1, {40, 52, 39, 13}, QStringLiteral("用户名"));
    Label3 = makeLabel(GroupBox1, {216, 52, 26, 13}, QStringLiteral("密码"));
    Edit1 = makeEdit(GroupBox1, {88, 16, 249, 21}, defaults.server, false);
    Edit2 = makeEdit(GroupBox1, {88, 48, 105, 21}, defaults.user, true);
    Edit3 = makeEdit(GroupBox1, {248, 48, 89, 21}, defaults.password, true);
    BitBtn1 = makeButton(this, {8, 96, 75, 25}, QStringLiteral("设置"));
    BitBtn2 = makeButton(this, {88, 96, 75, 25}, QStringLiteral("返回"));

    const std::pair<QWidget*, const char*> names[] = {
        {GroupBox1, "GroupBox1"}, {Label1, "Label1"},   {Label2, "Label2"},
        {Label3, "Label3"},       {Edit1, "Edit1"},     {Edit2, "Edit2"},
        {Edit3, "Edit3"},         {BitBtn1, "BitBtn1"}, {BitBtn2, "BitBtn2"}};
    for (const auto& [widget, name] : names) widget->setObjectName(QLatin1String(name));
    // Each call links one pair, so the calls must run in chain order to give Edit1, Edit2, Edit3,
    // BitBtn1, BitBtn2.
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    Edit1->setFocus();

    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this,
            [this] { handlerBoundary([this] { BitBtn2Click(); }); });
}

void TNetForm::BitBtn1Click() {
    userInfo_.fip = Edit1->text();
    userInfo_.fuser = Edit2->text();
    userInfo_.fpassword = Edit3->text();
    // Stores before accept(), so an exception skips the closing and leaves the dialog open with
    // the typed texts.
    WriteUserInfo(userInfo_);
    accept();
}

void TNetForm::BitBtn2Click() { reject(); }

// Centred on the main window the first time (QDialog's own placement), then where it was last
// closed: QDialog would centre it again unless it was moved by the program. The focus stays
// with the control that had it, as Qt keeps a hidden window's focus widget.
void TNetForm::setVisible(bool visible) {
    // The move has to precede showing. closedOnce_ guards the first opening, when lastPos_ is
    // still 0, 0 and would send the dialog to the screen's corner.
    if (visible && closedOnce_) move(lastPos_);
    QDialog::setVisible(visible);
}

void TNetForm::hideEvent(QHideEvent* event) {
    closedOnce_ = true;
    // Runs however the dialog gets hidden, so both buttons and the close box save the position.
    lastPos_ = pos();
    QDialog::hideEvent(event);
}

// Esc does not close the dialog and Enter presses nothing.
void TNetForm::keyPressEvent(QKeyEvent* event) {
    // Accepting the event stops it here; passed on, QDialog would answer a plain Esc with
    // reject().
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vantrel::settings
