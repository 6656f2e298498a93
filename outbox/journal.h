// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <mutex>
#include <optional>

// The station's record of every photo, for reconciling with the server: one JSON line per
// event in <folder>/journal-YYYY-MM-DD.jsonl (the local date), each appended and flushed to
// disk before the caller goes on.
namespace vantrel::outbox {

enum class Event { Saved, Uploaded, UploadFailed, Queued, Retried, Dropped };

// A photo file as it was at one moment.
struct FileFacts {
    qint64 size = 0;
    QByteArray sha256;  // lower-case hex
};

// Far more than any photo of the station: a larger file is not read (nor sent from the outbox).
inline constexpr qint64 kLargestPhoto = 16 << 20;

// Reads the whole file once; none when it cannot be read, is not a regular file (a link, a pipe,
// a device) or is larger than kLargestPhoto. The descriptor form reads from the start without
// moving the descriptor's offset.
std::optional<FileFacts> factsOf(const QString& path);
std::optional<FileFacts> factsOf(int fd);

// ISO 8601 with milliseconds and the offset from UTC, also for UTC ("+00:00").
QString isoWithOffset(const QDateTime& time);

class Journal {
public:
    explicit Journal(QString folder);

    // Never raises and never holds up the caller beyond the write: a line that cannot be
    // written is logged. The first form reads the file's facts from path now.
    void record(Event event, const QString& name, const QString& path, const QString& reason = {});
    void record(Event event, const QString& name, const QString& path,
                const std::optional<FileFacts>& facts, const QString& reason = {});

    // One line for each, in one write: many drops at once cost one flush, not one each.
    struct Line {
        Event event;
        QString name, path;
        std::optional<FileFacts> facts;
        QString reason;
    };
    void record(const QList<Line>& lines);

    QString fileFor(const QDate& date) const;

private:
    const QString folder_;
    std::mutex mutex_;  // keeps the lines of two threads in the order of their events
};

}  // namespace vantrel::outbox
