// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "clipboard/selection_reader.h"

class QContextMenuEvent;
class QLineEdit;

namespace vantrel::clipboard {

// Takes a line edit's pastes (the paste keys, its context menu's Paste, the middle button's
// PRIMARY paste) through a SelectionReader instead of QClipboard, which waits on the GUI thread
// for an owner that may never answer. The text goes in at the cursor once it has arrived, as
// the edit's own paste would put it; a newer paste replaces one still waiting.
class BoundedPaste : public QObject {
    Q_OBJECT
public:
    // Watches edit's events; edit owns it.
    explicit BoundedPaste(QLineEdit* edit);
    ~BoundedPaste() override;

    void paste(Selection selection);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContextMenu(const QContextMenuEvent& event);
    void arrived(quint64 paste, const std::optional<QString>& text);

    QLineEdit* const edit_;
    std::unique_ptr<SelectionReader> reader_;
    quint64 pastes_ = 0;  // counts the pastes, so that a replaced one's late text is left
};

}  // namespace vantrel::clipboard
