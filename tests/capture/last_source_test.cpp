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
