// Velmora Sentrova: the parts built and connected, for the window, for a run
// without any display (--headless) and for the check command (--check).
#include "app/benchhooks.h"
#include "app/commandline.h"
#include "app/desktopactions.h"
#include "app/projectcheck.h"
#include "app/session.h"
#include "app/signalhandler.h"
#include "app/stderrprompt.h"
#include "core/engine.h"
#include "ui/desktop.h"
#include "ui/mainform.h"
#include "ui/qtprompt.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace
{

// The end of main(), once the session has stopped: its stores, the mail
// queue, the delivery records and the history are written, the options
// saved. Nothing is left that the teardown of the objects would still
// write, and that teardown is where a run could end badly: a worker thread
// still inside a file-system call, a database open or a store's read (a
// dead mount, a silent server) would hold the end back or meet the
// database layer's and the toolkit's static destructors, and a connection
// still being closed as its pool goes once made an end by SIGTERM crash.
// So every mode ends here, its output flushed, without running them.
[[noreturn]] void finish(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

void nameApplication()
{
    // No display name is set: on X11 and Wayland the toolkit would append it
    // to every window title (" — Velmora Sentrova"); the application name
    // stands in wherever a display name is asked for.
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Sentrova"));
}

// The monitor without a window: the observer runs on the project until a
// signal ends it. Messages and alert boxes go to standard error. Status 1
// when the project cannot be read or a store cannot be written.
int runHeadless(int argc, char **argv, const CommandLine &commandLine, BenchHooks *bench)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    SignalHandler signalHandler; // before anything is read
    StderrPrompt prompt;
    DesktopActions desktop;
    Session session(prompt, desktop);
    bool storeFailed = false;
    QObject::connect(&session, &Session::storeError, &app, [&storeFailed] { storeFailed = true; });
    QObject::connect(&session, &Session::notice, &app, [](const QString &title, const QString &text) {
        std::fprintf(stderr, "sentrova: %s: %s\n", qPrintable(title), qPrintable(text));
    });
    // A store that cannot be written, alerts that cannot be delivered: once
    // per run of failures.
    QObject::connect(&session, &Session::problemStarted, &app, [](const QString &text) {
        std::fprintf(stderr, "sentrova: %s\n", qPrintable(text));
        std::fflush(stderr);
    });
    // The workstation's own network and a mute of alerts: one line per change.
    QObject::connect(&session, &Session::onlineChanged, &app, [](bool online) {
        std::fprintf(stderr, "sentrova: %s\n", online ? "online again" : "offline");
        std::fflush(stderr);
    });
    QObject::connect(&session, &Session::muteChanged, &app, [](const QDateTime &until) {
        std::fprintf(stderr, "sentrova: %s\n",
                     until.isValid() ? qPrintable(QStringLiteral("alerts muted until ") + until.toString(Qt::ISODate))
                                     : "alerts unmuted");
        std::fflush(stderr);
    });
    // Desktop notifications only where a session bus answers; their
    // outcomes are recorded with the other deliveries.
    if (QDBusConnection::sessionBus().isConnected())
        session.setNotifier(&desktop.notifier());
    QObject::connect(&signalHandler, &SignalHandler::quitRequested, &session, &Session::stopQuietly);
    QObject::connect(&session, &Session::stopped, &app, [] { QCoreApplication::exit(0); });

    if (!session.start())
        finish(storeFailed ? 1 : 0); // a signal came while the stores were read
    if (!session.openFile(commandLine.file)) {
        const bool bySignal = session.isStopped();
        session.stop();
        finish(bySignal && !storeFailed ? 0 : 1);
    }
    // A service that watches nothing is of no use: the observer starts,
    // whatever "Auto Start" says.
    if (!session.engine().isStarted())
        session.setStarted(true);
    if (bench)
        bench->watch(session, [&session] { session.stop(); });
    if (!session.isStopped())
        app.exec();
    session.stop();
    finish(storeFailed ? 1 : 0);
}

int runWindow(int argc, char **argv, const CommandLine &commandLine, BenchHooks *bench)
{
    QApplication app(argc, argv);
    nameApplication();
    QApplication::setDesktopFileName(QStringLiteral("sentrova"));
    // The program ends when its main window closes, not when its last
    // visible window does (the main window may be hidden in the tray).
    QApplication::setQuitOnLastWindowClosed(false);
    SignalHandler signalHandler; // before anything is read

    QtPrompt prompt;
    SystemDesktop desktop;
    Session session(prompt, desktop);
    session.setNotifier(&desktop.notifier());
    TMainForm main(session);
    prompt.setParentWidget(&main);
    desktop.setParentWidget(&main);
    QObject::connect(&signalHandler, &SignalHandler::quitRequested, &main, &TMainForm::quitWithoutQuestions);
    QObject::connect(&main, &TMainForm::closed, &app, [] { QCoreApplication::exit(0); });

    // The main window is shown as soon as it exists; its first showing
    // starts the session (the stores, the options, Auto Start). Then the
    // other windows, once each.
    main.show();
    if (main.isClosed())
        finish(0); // a signal came while the stores were read
    main.createWindows();

    // A project named on the command line opens once the loop runs, as Open
    // does; a missing file or one that is not a project gets Open's message
    // and the program goes on.
    // Without one, the project opened last, when the options say so.
    {
        const QString path = commandLine.file;
        QTimer::singleShot(0, &main, [&main, &session, path, bench] {
            if (!path.isEmpty())
                main.openProjectFile(path);
            else
                main.reopenLastProject();
            if (bench && !main.isClosed())
                bench->watch(session, [&main] { main.quitWithoutQuestions(); });
        });
    }
    const int code = app.exec();
    // An end that did not come through the window (the display went away):
    // the stores are written all the same.
    if (!main.isClosed())
        main.quitWithoutQuestions();
    finish(code);
}

} // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<BenchHooks> bench = BenchHooks::fromEnvironment();
    // --help, --version and a mistyped option end here, without a window;
    // --check and --headless need no display either.
    const CommandLine commandLine = CommandLine::parse(argc, argv);
    switch (commandLine.action) {
    case CommandLine::Check: {
        QCoreApplication app(argc, argv);
        nameApplication();
        finish(ProjectCheck::main(commandLine.file, commandLine.json));
    }
    case CommandLine::Headless:
        return runHeadless(argc, argv, commandLine, bench.get());
    case CommandLine::Run:
        return runWindow(argc, argv, commandLine, bench.get());
    case CommandLine::Help:
    case CommandLine::Version:
    case CommandLine::Error:
        break;
    }
    return commandLine.finish();
}
