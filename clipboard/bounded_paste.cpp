// SPDX-License-Identifier: MIT
#include "clipboard/bounded_paste.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyleHints>

#include "clipboard/log.h"

namespace vantrel::clipboard {
namespace {

// The edit's own menu entry: its translated text, its keys and its theme icon.
QAction* addEntry(QMenu& menu, const char* text, std::optional<QKeySequence::StandardKey> keys,
                  const QString& icon, bool enabled) {
    QString label = QLineEdit::tr(text);
    if (keys && QGuiApplication::styleHints()->showShortcutsInContextMenus())
        label += u'\t' + QKeySequence(*keys).toString(QKeySequence::NativeText);
    QAction* action = menu.addAction(label);
    if (const QIcon themed = QIcon::fromTheme(icon); !themed.isNull()) action->setIcon(themed);
    action->setEnabled(enabled);
    return action;
}

}  // namespace

BoundedPaste::BoundedPaste(QLineEdit* edit) : QObject(edit), edit_(edit) {
    edit_->installEventFilter(this);
}

BoundedPaste::~BoundedPaste() = default;

void BoundedPaste::paste(Selection selection) {
    if (edit_->isReadOnly()) return;
    const quint64 paste = ++pastes_;
    reader_.reset();
    reader_ = std::make_unique<SelectionReader>(
        selection, [this, paste](const std::optional<QString>& text) {
            // On the reader's thread: the text goes to the edit's thread.
            QMetaObject::invokeMethod(
                this, [this, paste, text] { arrived(paste, text); }, Qt::QueuedConnection);
        });
}

void BoundedPaste::arrived(quint64 paste, const std::optional<QString>& text) {
    if (paste != pastes_) return;
    reader_.reset();
    if (!text) {
        qCDebug(lcClipboard) << "nothing to paste";
        return;
    }
    if (edit_->isReadOnly() || (text->isEmpty() && !edit_->hasSelectedText())) return;
    edit_->insert(*text);
}

bool BoundedPaste::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_) return false;
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!key->matches(QKeySequence::Paste) || edit_->isReadOnly()) return false;
            // The X11 keys paste the mouse selection with Ctrl+Shift+Insert.
            const bool primary = key->key() == Qt::Key_Insert &&
                                 key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
            paste(primary ? Selection::Primary : Selection::Clipboard);
            key->accept();
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::MiddleButton || edit_->isReadOnly() ||
                !QGuiApplication::clipboard()->supportsSelection())
                return false;
            edit_->deselect();
            paste(Selection::Primary);
            return true;
        }
        case QEvent::ContextMenu:
            // The edit's own menu asks the clipboard for its text before it opens.
            showContextMenu(*static_cast<QContextMenuEvent*>(event));
            return true;
        default:
            return false;
    }
}

void BoundedPaste::showContextMenu(const QContextMenuEvent& event) {
    auto* menu = new QMenu(edit_);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool writable = !edit_->isReadOnly();
    const bool copyable = edit_->hasSelectedText() && edit_->echoMode() == QLineEdit::Normal;
    if (writable) {
        connect(addEntry(*menu, "&Undo", QKeySequence::Undo, QStringLiteral("edit-undo"),
                         edit_->isUndoAvailable()),
                &QAction::triggered, edit_, &QLineEdit::undo);
        connect(addEntry(*menu, "&Redo", QKeySequence::Redo, QStringLiteral("edit-redo"),
                         edit_->isRedoAvailable()),
                &QAction::triggered, edit_, &QLineEdit::redo);
        menu->addSeparator();
        connect(addEntry(*menu, "Cu&t", QKeySequence::Cut, QStringLiteral("edit-cut"), copyable),
                &QAction::triggered, edit_, &QLineEdit::cut);
    }
    connect(addEntry(*menu, "&Copy", QKeySequence::Copy, QStringLiteral("edit-copy"), copyable),
            &QAction::triggered, edit_, &QLineEdit::copy);
    if (writable) {
        // Whether there is text to paste is known only once the clipboard has answered.
        connect(addEntry(*menu, "&Paste", QKeySequence::Paste, QStringLiteral("edit-paste"), true),
                &QAction::triggered, this, [this] { paste(Selection::Clipboard); });
        connect(addEntry(*menu, "Delete", std::nullopt, QStringLiteral("edit-delete"),
                         edit_->hasSelectedText()),
                &QAction::triggered, edit_, &QLineEdit::del);
    }
    menu->addSeparator();
    const bool allSelected = edit_->selectedText().size() == edit_->text().size();
    connect(addEntry(*menu, "Select All", QKeySequence::SelectAll,
                     QStringLiteral("edit-select-all"), !edit_->text().isEmpty() && !allSelected),
            &QAction::triggered, edit_, &QLineEdit::selectAll);
    menu->popup(event.globalPos());
}

}  // namespace vantrel::clipboard
