// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include <fontconfig/fontconfig.h>
#include <sys/prctl.h>

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "app/application.h"
#include "app/button_keys.h"
#include "app/command_line.h"
#include "app/log.h"
#include "app/main_window.h"
#include "app/message_boxes.h"
#include "base/codepage.h"
#include "base/error.h"
#include "capture/initialise.h"
#include "files/durable_file.h"
#include "outbox/journal.h"
#include "outbox/outbox.h"
#include "settings/deployment.h"
#include "settings/user_settings.h"

namespace vantrel::app {

int run(int argc, char** argv, const std::function<void(MainWindow&)>& afterShow) {
    // The password is in memory in the clear: no core dump and no other process of the user's
    // may read it, as ssh-agent does for its keys.
    if (prctl(PR_SET_DUMPABLE, 0) != 0)
        qCWarning(lcApp) << "cannot keep the process from dumping core:" << systemError(errno);
    if (const std::optional<std::string> answer = commandLineAnswer(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    // Hand-overs through the clipboard must arrive while another program has the focus, which
    // only X11 offers (also under XWayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt would abort with a long story; one line says it.
    if (const std::optional<std::string> missing = missingDisplay(argc, argv)) {
        std::fputs(missing->c_str(), stderr);
        return 1;
    }
    // Read while Qt connects to the display. The fonts are needed once the main window's form
    // is built; GStreamer is awaited just before the form's sources are listed, where an error
    // of its is raised.
    std::future<void> fontsConfigured = std::async(std::launch::async, [] { FcInit(); });
    std::future<void> capturePrepared =
        std::async(std::launch::async, capture::prepareSourceListing);
    // The menu is part of the window's fixed layout, never moved to a desktop's global menu bar
    // (whose look-up would also open a session bus connection at start-up).
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setDesktopFileName(kDesktopFileName);
    application.installEventFilter(new ButtonKeys(&application));
    QIcon icon;
    for (const char* file : {":/icons/vantrel-16.png", ":/icons/vantrel-32.png",
                             ":/icons/vantrel-48.png", ":/icons/vantrel-48-256.png"})
        icon.addFile(QString::fromLatin1(file));
    QApplication::setWindowIcon(icon);
    // Stand-ins for the design's Windows faces; the Chinese glyphs come from WenQuanYi.
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("DejaVu Sans"),
         QStringLiteral("WenQuanYi Micro Hei")});
    setErrorReporter(showStandardError);

    // Destroyed in reverse: the main window (and its network dialog), then the settings record
    // that both work on, then the outbox (whose worker may still finish a retry) and the
    // journal it writes to.
    std::unique_ptr<outbox::Journal> journal;
    std::unique_ptr<outbox::Outbox> outbox;
    settings::UserSettings userSettings;
    std::unique_ptr<MainWindow> main;
    try {
        const settings::Deployment deployment = settings::loadDeployment();
        text::setCodePage(deployment.codePage);
        fontsConfigured.get();
        if (deployment.uploadJournal)
            journal = std::make_unique<outbox::Journal>(files::stateFolder());
        if (deployment.uploadRetry)
            outbox = std::make_unique<outbox::Outbox>(files::stateFolder(), journal.get());
        main =
            std::make_unique<MainWindow>(deployment, userSettings, [&] { capturePrepared.get(); });
    } catch (const Error& e) {
        showApplicationError(QStringLiteral("vantrel::Error"), e.address(), e.text());
        return 1;
    } catch (const std::exception& e) {
        showApplicationError(QString::fromLatin1(typeid(e).name()), &e,
                             QString::fromLocal8Bit(e.what()));
        return 1;
    }
    main->show();
    // The settings are loaded once the window is shown; the retries use them.
    main->setOutbox(outbox.get(), journal.get());
    if (afterShow) QTimer::singleShot(0, main.get(), [&] { afterShow(*main); });
    const int exitCode = application.exec();
    main.reset();
    return exitCode;
}

}  // namespace vantrel::app
