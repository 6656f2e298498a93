// SPDX-License-Identifier: MIT
#include "upload/passive_reply.h"

#include <QList>

namespace vantrel::upload {

namespace {

// Extracts the data port from a reply line without touching a socket. Both parsers locate their
// digits, convert them with one strict helper and apply one range check, so malformed text and
// port 0 alike give -1. No state is kept between calls.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of one to five digits, nothing else; -1 otherwise.
int number(const QByteArray& digits) {
    if (digits.isEmpty() || digits.size() > 5) return -1;
    int n = 0;
    for (const char c : digits) {
        if (!isDigit(c)) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

int validPort(int port) { return port >= 1 && port <= 65535 ? port : -1; }

}  // namespace

int epsvPort(const QByteArray& line) {
    const qsizetype open = line.indexOf('(', 3);
    // The bound on open + 4 keeps the three delimiter reads below inside the line.
    if (open < 0 || open + 4 >= line.size()) return -1;
    const char d = line[open + 1];
    if (d < 33 || d > 126 || isDigit(d) || line[open + 2] != d || line[open + 3] != d) return -1;
    const qsizetype end = line.indexOf(d, open + 4);
    if (end < 0 || end + 1 >= line.size() || line[end + 1] != ')') return -1;
    return validPort(number(line.mid(open + 4, end - open - 4)));
}

int pasvPort(const QByteArray& line) {
    for (qsizetype start = 3; start < line.size(); ++start) {
        // A rejected run is not tried again from its second number: seven numbers do not pass as
        // their last six.
        if (!isDigit(line[start]) || isDigit(line[start - 1]) || line[start - 1] == ',') continue;
        qsizetype end = start;
        while (end < line.size() && (isDigit(line[end]) || line[end] == ',')) ++end;
        const QList<QByteArray> parts = line.mid(start, end - start).split(',');
        bool bytes = parts.size() == 6;
        for (const QByteArray& part : parts)
            bytes = bytes && part.size() <= 3 && number(part) <= 255 && number(part) >= 0;
        // High byte first: "19,137" gives 19 * 256 + 137 = 5001.
        if (bytes) return validPort(number(parts[4]) * 256 + number(parts[5]));
    }
    return -1;
}

}  // namespace vantrel::upload
