// Ping over ICMPv6 on ::1: the payload back, the hop limit of each echo on
// the wire while several share the IPv6 socket, and the causes of ping
// outcomes of both families.

#include "peers/netprobesupport.h"
#include "peers/pingpeers.h"
#include "probes/ping.h"

#include <QFile>

namespace
{

ObserverRecord pingObject(const QString &host)
{
    ObserverRecord rec = Records::newRecord(okPing);
    rec.IntervalMin = 0;
    rec.IntervalSec = 0;
    rec.params<PingParams>()->Target = host;
    rec.params<PingParams>()->Timeout = 1000;
    return rec;
}

const char *const kNoIcmp = "the system allows no ICMP socket here (run the tests as root)";

} // namespace

class TestPing6 : public QObject
{
    Q_OBJECT

private slots:
    void echoOverIcmpv6();
    void hopLimitOfEachEcho();
    void outcomeCauses_data();
    void outcomeCauses();
};

void TestPing6::echoOverIcmpv6()
{
    TICMP icmp;
    EchoRequest request;
    request.address = QHostAddress(QStringLiteral("::1"));
    request.size = 60;
    request.timeoutMs = 2000;
    QList<EchoResult> results;
    icmp.send(request, [&](const EchoResult &r) { results << r; });
    QCOMPARE(results.size(), 0); // never inside send()
    QTRY_COMPARE(results.size(), 1);
    REQUIRE_PEER(icmp.openKind6() != TICMP::skAuto, kNoIcmp);
    QVERIFY2(results[0].answered(), qPrintable(results[0].error));
    QCOMPARE(results[0].status, TICMP::IpSuccess);
    QCOMPARE(results[0].data, TICMP::buildPayload(60)); // the echo carries the payload back
    QVERIFY(results[0].replyTtl > 0);
    QCOMPARE(TICMP::buildEchoRequest(1, 2, "ab", true).toHex(), QByteArray("80000000000100026162"));
}

void TestPing6::hopLimitOfEachEcho()
{
    // Several echoes in flight on the IPv6 socket, each with its own hop
    // limit (the system's default where the TTL's low byte is 0).
    REQUIRE_PEER(::geteuid() == 0, QStringLiteral("watching the wire needs root"));
    QFile defaults(QStringLiteral("/proc/sys/net/ipv6/conf/lo/hop_limit"));
    QVERIFY(defaults.open(QIODevice::ReadOnly));
    const int systemHops = defaults.readAll().trimmed().toInt();
    QVERIFY(systemHops > 0);
    LoopbackTap tap;
    TICMP icmp;
    QVERIFY(tap.isOpen());
    const QList<QPair<int, int>> steps = {{7, 7}, {0, systemHops}, {300, 44}, {256, systemHops}, {64, 64}};
    // An odd size tells these requests from other programs' pings of ::1.
    const int size = 77;
    int results = 0;
    for (const auto &[ttl, wire] : steps) {
        EchoRequest request;
        request.address = QHostAddress(QStringLiteral("::1"));
        request.size = size;
        request.ttl = ttl;
        icmp.send(request, [&](const EchoResult &r) { results += r.answered() ? 1 : 0; });
    }
    QTRY_COMPARE(results, steps.size());
    const QList<LoopbackTap::Request> seen = tap.requests(
        [&](const LoopbackTap::Request &r) {
            return r.destination == QHostAddress(QStringLiteral("::1")) && r.payload() == TICMP::buildPayload(size);
        },
        steps.size());
    QCOMPARE(seen.size(), steps.size());
    for (int i = 0; i < steps.size(); ++i) {
        QCOMPARE(seen[i].destination, QHostAddress(QStringLiteral("::1")));
        QCOMPARE(seen[i].ttl, steps[i].second);
    }
}

void TestPing6::outcomeCauses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("causePattern");
    QTest::addColumn<bool>("timed");
    QTest::newRow("IPv4 answer") << "127.0.0.1" << 56 << "OK" << "^answered in \\d+ ms$" << true;
    QTest::newRow("IPv6 answer") << "::1" << 56 << "OK" << "^answered in \\d+ ms$" << true;
    QTest::newRow("unknown name") << "nosuchhost.invalid" << 56 << "DNS Lookup error" << "^name not found$" << false;
    QTest::newRow("size out of range") << "::1" << 70000 << "Ping error" << "^packet size out of range$" << false;
}

void TestPing6::outcomeCauses()
{
    QFETCH(QString, host);
    QFETCH(int, size);
    QFETCH(QString, status);
    QFETCH(QString, causePattern);
    QFETCH(bool, timed);
    REQUIRE_PEER(TICMP().isOpen(), kNoIcmp);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    bench.attach(okPing, &probe);
    ObserverRecord rec = pingObject(host);
    rec.params<PingParams>()->PacketSize = size;
    bench.add(rec);
    bench.engine.RunTest(0);
    QTRY_COMPARE(bench.status(0), status);
    const ObserverObject *o = bench.engine.object(0);
    QVERIFY2(QRegularExpression(causePattern).match(o->cause).hasMatch(), qPrintable(o->cause));
    QCOMPARE(o->responseMs >= 0, timed);
    // The log line is the one it always was: no cause in it.
    QCOMPARE(bench.sinks.lines, QStringList{host + ";;" + host + QLatin1Char(' ') +
                                            (status == QLatin1String("OK") ? QStringLiteral("Ping OK") : status) +
                                            ";;Ping"});
}

QTEST_GUILESS_MAIN(TestPing6)
#include "test_ping6.moc"
