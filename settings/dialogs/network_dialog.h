// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QPoint>

#include "settings/deployment.h"
#include "settings/user_settings.h"
#include "ui_network_dialog.h"

namespace vantrel::settings {

// The network settings dialog "网络设置". One instance lives for the whole run and keeps the texts
// of its edits between openings; they start as the deployment's defaults and are never loaded
// from the stored settings. Its controls come from network_dialog.ui with the form's own object
// names (Edit1, BitBtn1, ...; the dialog's is "NetForm"), kept as the form has them. The main
// window shows it with exec(); "设置" stores into userSettings, which the caller owns.
class NetworkDialog : public QDialog, public Ui::NetworkDialog {
public:
    NetworkDialog(QWidget* parent, const Deployment& defaults, UserSettings& userSettings);

    // "设置": the three texts into the record (the password a new one), the whole record stored,
    // then closed. A store failure raises with the record already changed and the dialog open.
    void storeAndClose();
    // "返回" and the close box: close, storing nothing.
    void closeWithoutStoring();

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    UserSettings& settings_;
    bool closedOnce_ = false;
    QPoint lastPos_;
};

}  // namespace vantrel::settings
