// Times the event log store on one file, for bench/cases/event-log.sh.
//   eventlogbench load FILE        LoadEventLog(FILE)
//   eventlogbench save FILE OUT    LoadEventLog(FILE) untimed, SaveEventLog(OUT)
//   eventlogbench append FILE N    LoadEventLog(FILE) untimed, then N lines
//                                  appended while appending to FILE, until
//                                  the last is on the disk
// Prints the number of lines and the microseconds the timed part took.
#include "eventlog/eventlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const bool save = args.size() == 4 && mode == QLatin1String("save");
    const bool append = args.size() == 4 && mode == QLatin1String("append");
    if (!save && !append && !(args.size() == 3 && mode == QLatin1String("load"))) {
        std::fprintf(stderr, "usage: eventlogbench load FILE | save FILE OUT | append FILE N\n");
        return 2;
    }

    EventLog log;
    QElapsedTimer timer;
    if (!save && !append)
        timer.start();
    if (!log.LoadEventLog(args[2])) {
        std::fprintf(stderr, "%s\n", qPrintable(log.errorString()));
        return 1;
    }
    int lines = log.count();
    if (save) {
        timer.start();
        if (!log.SaveEventLog(args[3])) {
            std::fprintf(stderr, "%s\n", qPrintable(log.errorString()));
            return 1;
        }
    }
    if (append) {
        lines = args[3].toInt();
        log.startAppending();
        timer.start();
        for (int i = 0; i < lines; ++i)
            log.appendLine(QStringLiteral("05.03.2005 14:03:07;;host%1;;host%1 Ping Error;;Ping").arg(i));
        if (!log.flushAppends(60000) || log.appendFailing()) {
            std::fprintf(stderr, "the lines did not reach the file\n");
            return 1;
        }
    }
    const qint64 us = timer.nsecsElapsed() / 1000;
    std::printf("%d %lld\n", lines, static_cast<long long>(us));
    return 0;
}
