#pragma once

#include <QDialog>
#include <QPoint>

#include "settings/deployment.h"
#include "settings/pub.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantrel::settings {

// The network settings dialog "网络设置". One instance lives for the whole run and keeps the texts
// of its edits between openings; they start as the deployment's defaults and are never loaded
// from the stored settings. The main window shows it with exec().
class TNetForm : public QDialog {
public:
    TNetForm(QWidget* parent, const Deployment& defaults, TUserInfo& userInfo = UserInfo);

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* Edit1;      // server address
    QLineEdit* Edit2;      // user name, masked
    QLineEdit* Edit3;      // password, masked
    QPushButton* BitBtn1;  // "设置"
    QPushButton* BitBtn2;  // "返回"

    // "设置": the three texts into the record, the whole record stored, then closed. A store
    // failure raises with the record already changed and the dialog still open.
    void BitBtn1Click();
    // "返回" and the close box: close, storing nothing.
    void BitBtn2Click();

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TUserInfo& userInfo_;
    bool closedOnce_ = false;
    QPoint lastPos_;
};

}  // namespace vantrel::settings
