// Prepares the ping fleet benchmark of bench/cases/ping-fleet.sh:
//   pingfleet DIR SILENT_PREFIX
// Writes, under DIR, project.snv with 1,000 ping objects on the live loopback
// addresses 127.0.0.1 to 127.0.3.232 followed by 100 on SILENT_PREFIX1 to
// SILENT_PREFIX100 (addresses the benchmark silences), every one with a
// 2,000 ms time-out and tested every 60 s, so the figures are those of the
// first outcomes; the options, with "Auto Start" on, in
// config/Velmora/Sentrova.conf; an empty data folder; and targets.txt, the
// live addresses one per line, for fping.
//   pingfleet first-echo
// Watches the loopback for echo requests (a raw ICMP socket; root) and
// prints, on CLOCK_MONOTONIC in seconds, the moment the first one to a live
// address (127.0.0.0/22) was seen, then ends; after 120 s without one it
// ends with nothing.
#include "benchproject.h"

#include <QCoreApplication>

#include <cstdio>
#include <ctime>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int firstEcho()
{
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("pingfleet: raw ICMP socket");
        return 1;
    }
    icmp_filter filter{};
    filter.data = ~(1u << ICMP_ECHO);
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    timeval wait{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::printf("ready\n");
    std::fflush(stdout);
    unsigned char packet[2048];
    for (;;) {
        const ssize_t got = ::recv(fd, packet, sizeof packet, 0);
        if (got < 0)
            return 1;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (got < 20)
            continue;
        // The destination in the IP header: 127.0.0.0/22 holds the live ones.
        if (packet[16] == 127 && packet[17] == 0 && packet[18] < 4) {
            std::printf("%.6f\n", double(now.tv_sec) + now.tv_nsec / 1e9);
            return 0;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("first-echo"))
        return firstEcho();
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
