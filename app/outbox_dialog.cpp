// SPDX-License-Identifier: MIT
#include "app/outbox_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/connect_handler.h"
#include "outbox/outbox.h"

namespace vantrel::app {

namespace {
// Shows the outbox's waiting photos as rows and passes the operator's clicks on to it. The outbox
// holds the real list: the rows are thrown away and rebuilt from its entries at construction and
// at its change signal, so neither button edits the tree itself. The id stored in column 0 under
// this role ties a row to its entry, both to carry the selection across a rebuild and to name what
// to remove.
constexpr int kIdRole = Qt::UserRole;
}

OutboxDialog::OutboxDialog(QWidget* parent, outbox::Outbox& outbox)
    : QDialog(parent),
      outbox_(outbox),
      list_(new QTreeWidget(this)),
      retry_(new QPushButton(QStringLiteral("立即重试"), this)),
      remove_(new QPushButton(QStringLiteral("移除"), this)) {
    setWindowTitle(QStringLiteral("待上传照片"));
    setModal(true);
    list_->setObjectName(QStringLiteral("PhotoList"));
    retry_->setObjectName(QStringLiteral("RetryNow"));
    remove_->setObjectName(QStringLiteral("Remove"));
    list_->setHeaderLabels({QStringLiteral("照片名称"), QStringLiteral("保存时间"),
                            QStringLiteral("尝试次数"), QStringLiteral("上次失败原因")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setStretchLastSection(true);
    // Otherwise Enter in the list could press one of them, as push buttons in a QDialog are
    // auto-default.
    for (QPushButton* b : {retry_, remove_}) b->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(retry_);
    buttons->addWidget(remove_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    resize(640, 320);

    connectHandler(retry_, &QPushButton::clicked, this, [this] { outbox_.retryNow(); });
    connectHandler(remove_, &QPushButton::clicked, this, &OutboxDialog::removeSelected);
    connectHandler(list_, &QTreeWidget::itemSelectionChanged, this,
                   [this] { remove_->setEnabled(!list_->selectedItems().isEmpty()); });
    // Queued from the worker's thread: the list follows every retry.
    connectHandler(&outbox_, &outbox::Outbox::changed, this, &OutboxDialog::refresh);
    // A photo deleted from the folder is not shown as waiting.
    outbox_.dropMissing();
    refresh();
}

// Items do not survive a rebuild, so the selection is remembered by id and put back on the new
// items. With 4 and 7 selected and 4 gone from the entries, only 7 is selected afterwards.
void OutboxDialog::refresh() {
    QSet<quint64> selected;
    for (const QTreeWidgetItem* item : list_->selectedItems())
        selected.insert(item->data(0, kIdRole).toULongLong());
    list_->clear();
    for (const outbox::Entry& e : outbox_.entries()) {
        auto* item = new QTreeWidgetItem(
            list_,
            {e.photo.name, e.saved.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             QString::number(e.tries),
             // Not in the outbox file: not uploaded after the program ends.
             e.recorded
                 ? e.lastFailure
                 : QStringLiteral("（未能记入待上传列表，仅在本次运行中重试）") + e.lastFailure});
        item->setData(0, kIdRole, e.id);
        item->setToolTip(0, e.photo.path);
        // Works only because the item was built inside list_: an item outside a tree has no
        // selection to set.
        item->setSelected(selected.contains(e.id));
    }
    // The fourth column, the failure text, stretches over the rest.
    for (int column = 0; column < 3; ++column) list_->resizeColumnToContents(column);
    retry_->setEnabled(list_->topLevelItemCount() > 0);
    remove_->setEnabled(!list_->selectedItems().isEmpty());
}

void OutboxDialog::removeSelected() {
    // Each removal refreshes the list: the ids are taken first.
    QList<quint64> ids;
    for (const QTreeWidgetItem* item : list_->selectedItems())
        ids.append(item->data(0, kIdRole).toULongLong());
    // A removal can bring refresh() in, which deletes the items: only the copied ids may be used
    // here.
    for (const quint64 id : ids) outbox_.remove(id);
}

}  // namespace vantrel::app
