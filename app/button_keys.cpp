// SPDX-License-Identifier: MIT
#include "app/button_keys.h"

#include <QKeyEvent>
#include <QPushButton>

namespace vantrel::app {

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter of the main block or of the keypad, no other modifier; a held key presses once,
    // as Space does.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) || key->isAutoRepeat()) return false;
    // Key events go to the focused control.
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
}

}  // namespace vantrel::app
