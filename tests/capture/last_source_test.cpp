// SPDX-License-Identifier: MIT
#include "capture/last_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "files/durable_file.h"

using namespace vantrel::capture;

// Runs with fresh XDG folders (isolate.sh), so the state folder starts missing.
TEST(LastSource, KeptPrivatelyAcrossRunsAndNothingWhenAbsentOrForeign) {
    EXPECT_EQ(readLastSource(), QString());
    rememberLastSource(QStringLiteral("path:/dev/video0"));
    EXPECT_EQ(readLastSource(), QStringLiteral("path:/dev/video0"));
    rememberLastSource(QStringLiteral("videotestsrc pattern=ball"));
    EXPECT_EQ(readLastSource(), QStringLiteral("videotestsrc pattern=ball"));
    const QFileInfo folder(vantrel::files::stateFolder());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file that cannot be an identity is ignored, not read whole.
    QFile big(folder.filePath() + "/last-source");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(1 << 20, 'x'));
    big.close();
    EXPECT_EQ(readLastSource(), QString());
}

// Only a regular file is read: a named pipe (which would hold the start in open()) or a link in
// its place is passed over, and a later remember replaces it.
TEST(LastSource, ANamedPipeOrALinkInItsPlaceIsNotRead) {
    const QString file = vantrel::files::stateFolder() + "/last-source";
    ASSERT_TRUE(QDir().mkpath(vantrel::files::stateFolder()));
    QFile target(vantrel::files::stateFolder() + "/elsewhere");
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("path:/dev/video9");
    target.close();
    for (const bool pipe : {true, false}) {
        QFile::remove(file);
        if (pipe)
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(target.fileName(), file));
        EXPECT_EQ(readLastSource(), QString());
    }
    rememberLastSource(QStringLiteral("path:/dev/video1"));
    EXPECT_EQ(readLastSource(), QStringLiteral("path:/dev/video1"));
}
