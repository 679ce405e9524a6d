// Prepares the ping fleet benchmark of bench/cases/ping-fleet.sh:
//   pingfleet DIR SILENT_PREFIX
// Writes, under DIR, project.snv with 1,000 ping objects on the live loopback
// addresses 127.0.0.1 to 127.0.3.232 followed by 100 on SILENT_PREFIX1 to
// SILENT_PREFIX100 (addresses the benchmark silences), every one with a
// 2,000 ms time-out and tested every 60 s, so the figures are those of the
// first outcomes; the options, with "Auto Start" on, in
// config/Velmora/Sentrova.conf; an empty data folder; and targets.txt, the
// live addresses one per line, for fping.
#include "benchproject.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: pingfleet DIR SILENT_PREFIX\n");
        return 2;
    }
    const QDir dir(args[1]);

    std::vector<ObserverRecord> records;
    QByteArray targets;
    auto add = [&](const QString &host) {
        ObserverRecord r = Records::newRecord(okPing);
        r.setTarget(host);
        r.params<PingParams>()->Timeout = 2000;
        r.IntervalMin = 1;
        r.IntervalSec = 0;
        records.push_back(std::move(r));
    };
    for (int i = 1; i <= 1000; ++i) {
        const QString host = QStringLiteral("127.0.%1.%2").arg(i / 256).arg(i % 256);
        add(host);
        targets += host.toLatin1() + '\n';
    }
    for (int i = 1; i <= 100; ++i)
        add(args[2] + QString::number(i));

    if (!BenchProject::writeProject(dir, records))
        return 1;
    QFile list(dir.filePath(QStringLiteral("targets.txt")));
    if (!list.open(QIODevice::WriteOnly) || list.write(targets) != targets.size())
        return 1;
    list.close();
    if (!BenchProject::writeAutoStartOptions(dir))
        return 1;
    return 0;
}
