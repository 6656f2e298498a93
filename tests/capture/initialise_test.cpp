// SPDX-License-Identifier: MIT
#include "capture/initialise.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/error.h"

namespace {

// initialise() in a fresh process that sees only the plug-ins in pluginDir; gives the error
// text, or "ok".
std::string initialiseWithPlugins(const QString& pluginDir) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // GStreamer initialises once per process and keeps the plug-ins it found, so each case needs a
    // child of its own.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        QTemporaryDir registry;
        setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
        setenv("GST_PLUGIN_PATH_1_0", pluginDir.toLocal8Bit().constData(), 1);
        // A registry file of its own keeps plug-ins cached by an earlier run or case out of this
        // one.
        setenv("GST_REGISTRY_1_0", (registry.path() + "/registry.bin").toLocal8Bit().constData(),
               1);
        std::string text = "ok";
        try {
            vantrel::capture::initialise();
        } catch (const vantrel::Error& e) {
            text = e.text().toStdString();
        }
        (void)!write(fds[1], text.data(), text.size());
        // Ends the child here, so it neither returns into the parent's test loop nor runs its exit
        // handlers.
        _exit(0);
    }
    // While the parent holds this write end open, read() below would never report end of file and
    // the loop would hang.
    close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return text;
}

struct Case {
    QStringList plugins;
    std::string text;
};

TEST(Initialise, NamesTheFirstMissingElement) {
    // Each row adds one plug-in to the row before, which moves the error on: libgstapp.so alone
    // gets as far as videoconvert, and libgstvideoconvertscale.so as far as tee.
    const Case cases[] = {
        {{}, "The SampleGrabber Filter is not available on this system."},
        {{"libgstapp.so"},
         "The GStreamer element \"videoconvert\" is not available on this system."},
        {{"libgstapp.so", "libgstvideoconvertscale.so"},
         "The GStreamer element \"tee\" is not available on this system."},
        {{"libgstapp.so", "libgstvideoconvertscale.so", "libgstcoreelements.so"}, "ok"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        for (const QString& plugin : c.plugins)
            ASSERT_TRUE(QFile::link(QStringLiteral(VANTREL_GST_PLUGINS_DIR "/") + plugin,
                                    dir.filePath(plugin)));
        EXPECT_EQ(initialiseWithPlugins(dir.path()), c.text) << c.plugins.join(',').toStdString();
    }
}

}  // namespace
