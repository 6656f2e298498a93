// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace vantrel::clipboard {

class SelectionReader;

// Watches the CLIPBOARD selection (not PRIMARY) and hands every "photo" text over as a name.
// The text is read off the GUI thread (see SelectionReader: an owner gets 5 s in all to answer),
// and the name arrives through this object's event loop, so also inside modal loops.
class ClipboardWatch : public QObject {
    Q_OBJECT
public:
    explicit ClipboardWatch(QObject* parent = nullptr);
    ~ClipboardWatch() override;

    // Starts taking hand-overs: from the text already on the clipboard (so connect
    // nameHandedOver first), then from every change until stop(). No name read before stop()
    // arrives after it.
    void start();
    void stop();
    bool isWatching() const { return reader_ != nullptr; }

signals:
    void nameHandedOver(const QString& name);

private:
    void takeHandOver(const QString& clipboardText);

    std::unique_ptr<SelectionReader> reader_;
    quint64 watches_ = 0;  // counts the starts, so that a text read before a stop is left
};

}  // namespace vantrel::clipboard
