#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>

namespace vantrel::clipboard {

// Watches the CLIPBOARD selection (not PRIMARY) and hands every "photo" text over as a name.
// Changes arrive through Qt's event processing, so also inside modal loops. On X11 (xcb) the
// clipboard is read from its owner, which Qt waits for at most 5 s per request; an owner that
// does not answer gives no text, and nothing is handed over.
class ClipboardWatch : public QObject {
    Q_OBJECT
public:
    explicit ClipboardWatch(QClipboard* clipboard = QGuiApplication::clipboard(),
                            QObject* parent = nullptr);

    // Starts taking hand-overs: at once from the text already on the clipboard (so connect
    // nameHandedOver first), then from every change until stop().
    void start();
    void stop();
    bool isWatching() const { return static_cast<bool>(connection_); }

signals:
    void nameHandedOver(const QString& name);

private:
    void takeHandOver();
    QString clipboardText() const;

    QClipboard* clipboard_;
    QMetaObject::Connection connection_;
};

}  // namespace vantrel::clipboard
