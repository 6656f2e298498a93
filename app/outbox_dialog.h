// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QPushButton;
class QTreeWidget;

namespace vantrel::outbox {
class Outbox;
}

namespace vantrel::app {

// "待上传照片": the photos waiting in the outbox, with the time each was saved, its tries and
// its last failure, kept up to date while the worker retries. "立即重试" tries them all now,
// "移除" takes the selected ones out (the files stay in the photo folder).
class OutboxDialog : public QDialog {
    Q_OBJECT
public:
    OutboxDialog(QWidget* parent, outbox::Outbox& outbox);

private:
    void refresh();
    void removeSelected();

    outbox::Outbox& outbox_;
    QTreeWidget* list_;
    QPushButton* retry_;
    QPushButton* remove_;
};

}  // namespace vantrel::app
