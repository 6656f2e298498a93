// SPDX-License-Identifier: MIT
#include "settings/deployment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "store_support.h"

using namespace vantrel::settings;
using namespace vantrel::settings::test;

namespace {

// One text mixes the forms the parser has to take: a UTF-8 byte order mark, CRLF and LF line ends,
// ";" and "#" comment lines, spaces around "=", a section name and values in mixed case, and a
// section it has no use for, [future], which passes without an error.
TEST(Deployment, ReadsEverySectionAndKeepsSourcesInFileOrder) {
    const Deployment d = parseDeployment(
        "\xEF\xBB\xBF; installation defaults\r\n"
        "[network]\r\n"
        "server = 127.0.0.1\r\n"
        "user=operator\n"
        "password=p=w\n"
        "[Text]\n"
        "codepage=UTF-8\n"
        "[ftp]\n"
        "port=2121\n"
        "# extra capture sources\n"
        "[sources]\n"
        "测试图案 2=videotestsrc pattern=ball ! video/x-raw,width=640\n"
        "A camera=v4l2src device=/dev/video9\n"
        "测试图案 1=videotestsrc\n"
        "[capture]\n"
        "autostart = Last\n"
        "mode = 1920x1080@30000/1001\n"
        "controls = On\n"
        "face = Frame\n"
        "[future]\n"
        "something=else\n",
        "vantrel.ini");
    EXPECT_EQ(d.server, "127.0.0.1");
    EXPECT_EQ(d.user, "operator");
    // Only the first "=" of a line splits key from value, so "password=p=w" gives "p=w". The
    // source descriptions rely on the same rule, since "videotestsrc pattern=ball" holds an "=" of
    // its own.
    EXPECT_EQ(d.password, "p=w");
    EXPECT_EQ(d.codePage, "UTF-8");
    EXPECT_EQ(d.ftpPort, 2121);
    // The names are out of alphabetical order on purpose of the check: pattern 2, the camera,
    // pattern 1. A container sorted by key would put "A camera" first and fail here.
    const QList<QPair<QString, QString>> sources = {
        {"测试图案 2", "videotestsrc pattern=ball ! video/x-raw,width=640"},
        {"A camera", "v4l2src device=/dev/video9"},
        {"测试图案 1", "videotestsrc"}};
    EXPECT_EQ(d.sources, sources);
    EXPECT_TRUE(d.autostartLast);
    // An ASSERT, because the lines below dereference the optional; without a mode the test has to
    // stop here.
    ASSERT_TRUE(d.captureMode.has_value());
    EXPECT_EQ(d.captureMode->width, 1920);
    EXPECT_EQ(d.captureMode->height, 1080);
    // The rate stays an exact fraction: "@30000/1001" gives 30000 over 1001, not a rounded 29.97.
    EXPECT_EQ(d.captureMode->fpsNumerator, 30000);
    EXPECT_EQ(d.captureMode->fpsDenominator, 1001);
    EXPECT_TRUE(d.pictureControls);
    EXPECT_EQ(d.face, FaceUse::Frame);
}

// The text does hold a key, "codepage=", with nothing after it. An empty value there counts as not
// set and gives GB18030, whereas an empty port, FTP mode or face is an error in
// MalformedFileNamesFileAndLine.
TEST(Deployment, EmptyFileGivesTheDefaults) {
    const Deployment d = parseDeployment("[text]\ncodepage=\n", "vantrel.ini");
    EXPECT_EQ(d.server, "");
    EXPECT_EQ(d.user, "");
    EXPECT_EQ(d.password, "");
    EXPECT_EQ(d.codePage, "GB18030");
    EXPECT_EQ(d.ftpPort, 21);
    EXPECT_FALSE(d.ftpPassive);
    EXPECT_FALSE(d.ftpTls);
    EXPECT_EQ(d.ftpCaFile, "");
    EXPECT_TRUE(d.sources.isEmpty());
    EXPECT_FALSE(d.autostartLast);
    EXPECT_FALSE(d.captureMode.has_value());
    EXPECT_FALSE(d.pictureControls);
    EXPECT_EQ(d.face, FaceUse::Off);
}

// The installed example documents every key with its default.
TEST(Deployment, TheExampleFileReadsAsTheDefaults) {
    // The macro has to expand to a string literal, since the compiler joins it to the path that
    // follows. The file read is thus the one in the source tree.
    QFile example(QStringLiteral(VANTREL_SOURCE_DIR "/app/vantrel.ini.example"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const Deployment d = parseDeployment(example.readAll(), example.fileName());
    EXPECT_EQ(d.ftpPort, 21);
    EXPECT_FALSE(d.ftpPassive);
    EXPECT_FALSE(d.ftpTls);
    EXPECT_EQ(d.ftpCaFile, "");
    EXPECT_FALSE(d.pictureControls);
}

// The second argument of parseDeployment is more than a name for messages: a relative cafile is
// resolved against its folder. "certs/ftp-ca.pem" in /etc/vantrel/vantrel.ini becomes
// /etc/vantrel/certs/ftp-ca.pem, while "/opt/ca.pem" stays as it is. "Passive" and "OFF" show that
// the values ignore case.
TEST(Deployment, FtpModeTlsAndCaFile) {
    Deployment d = parseDeployment("[ftp]\nmode = Passive\ntls=explicit\ncafile=certs/ftp-ca.pem\n",
                                   "/etc/vantrel/vantrel.ini");
    EXPECT_TRUE(d.ftpPassive);
    EXPECT_TRUE(d.ftpTls);
    EXPECT_EQ(d.ftpCaFile, "/etc/vantrel/certs/ftp-ca.pem");
    d = parseDeployment("[ftp]\nmode=active\ntls=OFF\ncafile=/opt/ca.pem\n",
                        "/etc/vantrel/vantrel.ini");
    EXPECT_FALSE(d.ftpPassive);
    EXPECT_FALSE(d.ftpTls);
    EXPECT_EQ(d.ftpCaFile, "/opt/ca.pem");
}

TEST(Deployment, MalformedFileNamesFileAndLine) {
    struct Case {
        QByteArray text;
        QString error;
    };
    // 0 and 65536 lie just outside the range of ports. "+21" is refused although its value would
    // fit, so a port takes digits only, without a sign. Values are quoted in the message as the
    // file has them, also when empty.
    const Case cases[] = {
        {"[ftp]\nport=0\n",
         "/etc/v.ini, line 2: the FTP port must be a number from 1 to 65535, not \"0\""},
        {"[ftp]\nport=65536\n",
         "/etc/v.ini, line 2: the FTP port must be a number from 1 to 65535, not \"65536\""},
        {"[ftp]\nport=+21\n",
         "/etc/v.ini, line 2: the FTP port must be a number from 1 to 65535, not \"+21\""},
        {"[ftp]\nport=\n",
         "/etc/v.ini, line 2: the FTP port must be a number from 1 to 65535, not \"\""},
        {"[ftp]\nmode=pasv\n",
         "/etc/v.ini, line 2: the FTP mode must be active or passive, not \"pasv\""},
        {"[ftp]\nmode=\n", "/etc/v.ini, line 2: the FTP mode must be active or passive, not \"\""},
        {"[ftp]\ntls=implicit\n",
         "/etc/v.ini, line 2: the FTP TLS setting must be off or explicit, not \"implicit\""},
        {"\n[network\n", "/etc/v.ini, line 2: a section line must look like [name]"},
        {"server=x\n", "/etc/v.ini, line 1: \"server\" is outside any section"},
        {"[network]\nserver\n", "/etc/v.ini, line 2: \"key=value\" expected"},
        {"[sources]\n=videotestsrc\n", "/etc/v.ini, line 2: empty key"},
        {"[sources]\ncam=\n", "/etc/v.ini, line 2: source \"cam\" has no description"},
        {"[network]\nuser=\xC0\n", "/etc/v.ini, line 2: not UTF-8 text"},
        {"[capture]\nautostart=first\n",
         "/etc/v.ini, line 2: autostart must be off or last, not \"first\""},
        {"[capture]\ncontrols=yes\n",
         "/etc/v.ini, line 2: controls must be off or on, not \"yes\""},
        {"[capture]\nface=on\n",
         "/etc/v.ini, line 2: face must be off, guide or frame, not \"on\""},
        {"[capture]\nface=\n", "/etc/v.ini, line 2: face must be off, guide or frame, not \"\""},
        {"[capture]\nmode=1280x720\n",
         "/etc/v.ini, line 2: the camera mode must look like 1280x720@30, not \"1280x720\""},
        {"[capture]\nmode=0x480@30\n",
         "/etc/v.ini, line 2: the camera mode must look like 1280x720@30, not \"0x480@30\""},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure. A text that parses
    // without an exception fails too, because errorOf then returns "(no error)".
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { parseDeployment(c.text, "/etc/v.ini"); }), c.error);
}

// The order of the writes matters: the first load runs while only the second path exists and shows
// that a missing file is passed over. Once the first path exists as well, it takes precedence.
TEST(Deployment, FirstExistingFileWins) {
    const QString root = qEnvironmentVariable("VANTREL_TEST_ROOT", QDir::tempPath());
    const QString beside = root + "/bin/vantrel.ini", system = root + "/etc/vantrel.ini";
    writeFile(system, "[network]\nuser=system\n");
    EXPECT_EQ(loadDeployment({beside, system}).user, "system");
    writeFile(beside, "[network]\nuser=beside\n");
    EXPECT_EQ(loadDeployment({beside, system}).user, "beside");
    // With no file at any of the paths the result is the defaults, not an error.
    EXPECT_EQ(loadDeployment({root + "/none.ini"}).codePage, "GB18030");
    EXPECT_EQ(deploymentPaths(),
              QStringList({QCoreApplication::applicationDirPath() + "/vantrel.ini",
                           "/etc/vantrel/vantrel.ini"}));
}

}  // namespace

// A key given twice is no error and the later line counts: "face=frame" followed by "face=off"
// gives Off.
TEST(Deployment, FaceKeyTakesEachValueInAnyCase) {
    EXPECT_EQ(parseDeployment("[capture]\nface=GUIDE\n", "v.ini").face, FaceUse::Guide);
    EXPECT_EQ(parseDeployment("[capture]\nface=frame\nface=off\n", "v.ini").face, FaceUse::Off);
}
