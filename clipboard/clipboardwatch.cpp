// SPDX-License-Identifier: MIT
#include "clipboard/clipboardwatch.h"

#include "base/error.h"
#include "clipboard/handover.h"
#include "clipboard/log.h"
#include "clipboard/selection_reader.h"

namespace vantrel::clipboard {

// Runs a SelectionReader from start() to stop() and emits nameHandedOver when handOverName finds a
// name in a text it read. Each text crosses from the reader's thread as a queued call that carries
// the number of its start.
ClipboardWatch::ClipboardWatch(QObject* parent) : QObject(parent) {}

ClipboardWatch::~ClipboardWatch() { stop(); }

void ClipboardWatch::start() {
    if (isWatching()) return;
    const quint64 watch = ++watches_;
    reader_ = std::make_unique<SelectionReader>([this, watch](const QString& text) {
        // On the reader's thread: the text goes to this object's thread.
        QMetaObject::invokeMethod(
            this,
            [this, watch, text] {
                // A call queued before stop() can run after it: reader_ is null then, or a restart
                // has moved watches_ on, say from 1 to 2.
                if (watch == watches_ && isWatching()) handlerBoundary([&] { takeHandOver(text); });
            },
            Qt::QueuedConnection);
    });
}

void ClipboardWatch::stop() { reader_.reset(); }

void ClipboardWatch::takeHandOver(const QString& clipboardText) {
    const std::optional<QString> name = handOverName(clipboardText);
    if (!name) return;
    qCDebug(lcClipboard) << "name handed over:" << *name;
    emit nameHandedOver(*name);
}

}  // namespace vantrel::clipboard
