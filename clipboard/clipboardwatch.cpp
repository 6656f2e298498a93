#include "clipboardwatch.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMimeData>
#include <algorithm>

#include "clipboard/handover.h"
#include "text/error.h"

namespace vantrel::clipboard {
namespace {
Q_LOGGING_CATEGORY(lcClipboard, "vantrel.clipboard")
}

ClipboardWatch::ClipboardWatch(QClipboard* clipboard, QObject* parent)
    : QObject(parent), clipboard_(clipboard) {}

void ClipboardWatch::start() {
    if (isWatching()) return;
    // Elsewhere (Wayland) a window learns of clipboard changes only while it has the focus.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        qCWarning(lcClipboard) << "clipboard changes are watched reliably only on xcb, not on"
                               << QGuiApplication::platformName();
    connection_ = connect(clipboard_, &QClipboard::dataChanged, this,
                          [this] { handlerBoundary([this] { takeHandOver(); }); });
    handlerBoundary([this] { takeHandOver(); });
}

void ClipboardWatch::stop() { disconnect(connection_); }

void ClipboardWatch::takeHandOver() {
    const std::optional<QString> name = handOverName(clipboardText());
    if (!name) return;
    qCDebug(lcClipboard) << "name handed over:" << *name;
    emit nameHandedOver(*name);
}

// X11 has no clipboard lock: a read either gets the owner's text or, when the owner does not
// answer in time, nothing.
QString ClipboardWatch::clipboardText() const {
    QElapsedTimer read;
    read.start();
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data) return {};
    // One round trip for the owner's formats; asking hasText() would ask again for each
    // format it tries when the owner does not answer.
    const QStringList formats = data->formats();
    const bool hasText = std::any_of(formats.begin(), formats.end(), [](const QString& f) {
        return f.startsWith(QLatin1String("text/plain"));
    });
    if (!hasText) {
        qCDebug(lcClipboard) << "clipboard change without text after" << read.elapsed()
                             << "ms, formats" << formats;
        return {};
    }
    return data->text();
}

}  // namespace vantrel::clipboard
