// SPDX-License-Identifier: MIT
// The outbox in a process of its own, as the program opens it at its next start: it takes the
// outbox of $XDG_STATE_HOME/vantrel and retries until it is empty (exit 0) or the limit has
// passed (exit 1). A test may kill it at any moment.
//
// outbox_process PORT LIMIT_MS
#include <QCoreApplication>
#include <QThread>
#include <chrono>

#include "files/durable_file.h"
#include "outbox/journal.h"
#include "outbox/outbox.h"
#include "tests/outbox/outbox_fixture.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) return 2;
    vantrel::outbox::Journal journal(vantrel::files::stateFolder());
    vantrel::outbox::Outbox outbox(vantrel::files::stateFolder(), &journal, {50ms, 200ms});
    outbox.setServer(vantrel::outbox::test::serverRequest(quint16(QByteArray(argv[1]).toUInt())));
    const bool emptied = vantrel::outbox::test::waitUntil([&] { return outbox.count() == 0; },
                                                          std::chrono::milliseconds(atoi(argv[2])));
    return emptied ? 0 : 1;
}
