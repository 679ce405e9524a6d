// The ping probe: the echo requests on the wire, the shared echo service
// with many echoes in flight, replies that must not count, the asynchronous
// lookups and the outcomes, against loopback, loopback addresses silenced by
// a firewall rule, and a network namespace the test builds.

#include "peers/netprobesupport.h"
#include "peers/pingpeers.h"
#include "probes/ping.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <set>

namespace {

const QByteArray kText = "Velmora Sentrova echo request: are you alive?";
const char *const kNoIcmp = "the system allows no ICMP socket here (run the tests as root)";

ObserverRecord pingObject(const QString &host, qint32 timeout = 1000)
{
    ObserverRecord rec = Records::newRecord(okPing);
    rec.IntervalMin = 0;
    rec.IntervalSec = 0;
    rec.params<PingParams>()->Target = host;
    rec.params<PingParams>()->Timeout = timeout;
    return rec;
}

bool icmpAvailable() { return TICMP().isOpen(); }

// What a ping of loopback reports here: with no ICMP socket every echo
// fails, which is just as good for following where an outcome goes.
QString loopbackOutcome(const PingProbe &probe)
{
    return probe.pingAvailable() ? QStringLiteral("Ping OK") : QStringLiteral("Ping error");
}
QString loopbackStatus(const PingProbe &probe)
{
    return probe.pingAvailable() ? QStringLiteral("OK") : QStringLiteral("Ping error");
}

// The outcomes the engine reported, by the object's identity.
struct Outcomes {
    QHash<quint64, QList<Outcome>> byObject;
    explicit Outcomes(MonitorEngine &engine)
    {
        QObject::connect(&engine, &MonitorEngine::outcomeReported, &engine,
                         [this, &engine](int position, const Outcome &o, bool) {
                             byObject[engine.object(position)->id] << o;
                         });
    }
    Outcome last(MonitorEngine &engine, int position) const
    {
        const QList<Outcome> list = byObject.value(engine.object(position)->id);
        return list.isEmpty() ? Outcome() : list.last();
    }
};

// This test program run again inside the network namespace, as the helper
// the variable names; what it printed, trimmed (empty if it did not end).
QString runInNamespace(const QString &ns, const char *variable, const char *value)
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral("ip"), {"netns", "exec", ns, QCoreApplication::applicationFilePath()});
    if (!helper.waitForFinished(10000))
        return QString();
    return QString::fromLatin1(helper.readAllStandardOutput()).trimmed();
}

// "127.0.X.Y" for the n-th loopback address from 127.0.0.1 upwards.
QString loopback(int n) { return QStringLiteral("127.0.%1.%2").arg(n / 256).arg(n % 256); }

} // namespace

class TestPing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void payload_data();
    void payload();
    void echoRequest();
    void requestsOnTheWire();

    void outcomesComeLater_data();
    void outcomesComeLater();
    void unresolvableName_data();
    void unresolvableName();
    void oddParameters_data();
    void oddParameters();
    void pingStartedDuringAlert();
    void namesTestedBackToBackBothReport();
    void objectRemovedMovedOrEditedInFlight_data();
    void objectRemovedMovedOrEditedInFlight();
    void cancelAllAndDestructionReportNothing();
    void noIcmpSocket();
    void refusedRequestsFailAlone();

    void forgedReplies_data();
    void forgedReplies();
    void thousandInFlight();

    void checksSettings_data();
    void checksSettings();
    void severalEchoes_data();
    void severalEchoes();
    void detailsWhenTurningDead();

    void namespaceHosts_data();
    void namespaceHosts();
    void datagramSocket();
    void pacingByDestination_data();
    void pacingByDestination();

private:
    SilentBlock m_silent;
    NamespacePeer m_net;
};

void TestPing::initTestCase()
{
    m_silent.start();
    m_net.start();
}

void TestPing::payload_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("0: empty") << 0 << QByteArray();
    QTest::newRow("negative: empty") << -5 << QByteArray();
    QTest::newRow("1") << 1 << QByteArray("V");
    QTest::newRow("10: cut") << 10 << QByteArray("Velmora Se");
    QTest::newRow("45: the whole text") << 45 << kText;
    QTest::newRow("46: one blank") << 46 << kText + " ";
    QTest::newRow("56: padded, not repeated") << 56 << kText + QByteArray(11, ' ');
}

void TestPing::payload()
{
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    QCOMPARE(kText.size(), TICMP::PayloadTextLength);
    QCOMPARE(TICMP::buildPayload(size), expected);
}

void TestPing::echoRequest()
{
    // An odd-length payload exercises the checksum's last half-word.
    const QByteArray packet = TICMP::buildEchoRequest(0x1234, 0x0102, "abc");
    QCOMPARE(packet.toHex(), QByteArray("08002067123401026162 63").replace(' ', ""));
    QCOMPARE(TICMP::checksum(packet), quint16(0)); // a correct packet sums to zero
    QCOMPARE(TICMP::buildEchoRequest(0xFFFF, 0xFFFF, QByteArray()).toHex(), QByteArray("0800f7ffffffffff"));
}

void TestPing::requestsOnTheWire()
{
    // Echoes of different sizes and TTLs all in flight at once on the one
    // shared socket: each goes out with its own TTL (the system's default
    // where the TTL's low byte is 0), its own payload, a right checksum and
    // an identifier and sequence of its own, and each reply carries its
    // payload back to its own echo.
    REQUIRE_PEER(::geteuid() == 0, QStringLiteral("watching the wire needs root"));
    LoopbackTap tap;
    TICMP icmp(TICMP::skRaw);
    QVERIFY(tap.isOpen() && icmp.isOpen());
    QFile defaultTtlFile(QStringLiteral("/proc/sys/net/ipv4/ip_default_ttl"));
    QVERIFY(defaultTtlFile.open(QIODevice::ReadOnly));
    const int systemTtl = defaultTtlFile.readAll().trimmed().toInt();

    struct Step {
        int size, ttl, wireTtl;
    };
    const QList<Step> steps = {{0, 64, 64},   {10, 7, 7},          {45, 0, systemTtl}, {100, 300, 44},
                               {56, -1, 255}, {56, 256, systemTtl}, {1000, 9, 9},      {TICMP::MaxSize, 64, 64}};
    QList<EchoResult> results;
    QSet<QHostAddress> targets;
    for (int i = 0; i < steps.size(); ++i) {
        EchoRequest r;
        r.address = QHostAddress(m_silent.liveAddress(i + 1));
        targets << r.address;
        r.size = steps[i].size;
        r.ttl = steps[i].ttl;
        r.timeoutMs = 3000;
        icmp.send(r, [&results](const EchoResult &result) { results << result; });
    }
    QTRY_COMPARE(results.size(), steps.size());
    const QList<LoopbackTap::Request> seen =
        tap.requests([&](const LoopbackTap::Request &r) { return targets.contains(r.destination); }, steps.size());
    QCOMPARE(seen.size(), steps.size());

    std::set<quint32> pairs;
    for (int i = 0; i < steps.size(); ++i) {
        const LoopbackTap::Request &request = seen[i];
        QCOMPARE(request.destination, QHostAddress(m_silent.liveAddress(i + 1)));
        QCOMPARE(request.ttl, steps[i].wireTtl);
        QCOMPARE(request.payload(), TICMP::buildPayload(steps[i].size));
        QCOMPARE(TICMP::checksum(request.icmp), quint16(0));
        pairs.insert((quint32(request.identifier) << 16) | request.sequence);
    }
    QCOMPARE(int(pairs.size()), steps.size());
    for (const EchoResult &result : results) {
        QVERIFY2(result.answered(), qPrintable(result.error));
        QVERIFY(result.roundTripMs >= 0 && result.roundTripMs < 3000);
        const auto match = std::find_if(seen.begin(), seen.end(), [&](const LoopbackTap::Request &s) {
            return s.identifier == result.identifier && s.sequence == result.sequence;
        });
        QVERIFY(match != seen.end());
        QCOMPARE(result.data, match->payload());
    }
    QCOMPARE(icmp.echoesInFlight(), 0);
}

void TestPing::outcomesComeLater_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted address") << "127.0.0.1";
    QTest::newRow("name") << "localhost";
    QTest::newRow("short IPv4 literal") << "127.1";
}

void TestPing::outcomesComeLater()
{
    // Nothing waits inside RunTest: even a dotted address reports from the
    // event loop. The host field is the text as stored, not the address.
    QFETCH(QString, host);
    REQUIRE_PEER(icmpAvailable(), kNoIcmp);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    Outcomes outcomes(bench.engine);
    bench.attach(okPing, &probe);
    bench.add(pingObject(host));

    bench.engine.RunTest(0);
    QCOMPARE(bench.status(0), QStringLiteral("TEST"));
    QCOMPARE(probe.testsInFlight(), 1);
    QTRY_COMPARE(bench.status(0), QStringLiteral("OK"));
    QCOMPARE(bench.lastResult(0), QStringLiteral("OK"));
    QCOMPARE(bench.sinks.lines, QStringList{host + ";;" + host + " Ping OK;;Ping"});
    QCOMPARE(bench.sinks.alerts.size(), 1);
    QCOMPARE(bench.sinks.alerts[0].text, host + " Ping OK");
    QVERIFY(bench.sinks.alerts[0].alive);
    const Outcome o = outcomes.last(bench.engine, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^answered in \\d+ ms$")).match(o.cause).hasMatch(),
             qPrintable(o.cause));
    QCOMPARE(o.echoesSent, 1);
    QCOMPARE(o.echoesAnswered, 1);
    QVERIFY(o.details.isEmpty());
    QCOMPARE(probe.testsInFlight(), 0);
    QVERIFY(!bench.engine.isTestInFlight(0));
}

void TestPing::unresolvableName_data()
{
    // Only texts that fail without asking a name server.
    QTest::addColumn<QString>("host");
    QTest::newRow("reserved .invalid name") << "nosuchhost.invalid";
    QTest::newRow("empty host") << "";
    QTest::newRow("IPv6 address with a zone") << "fe80::1%lo";
}

void TestPing::unresolvableName()
{
    QFETCH(QString, host);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    Outcomes outcomes(bench.engine);
    bench.attach(okPing, &probe);
    bench.add(pingObject(host));

    bench.engine.RunTest(0);
    QCOMPARE(bench.status(0), QStringLiteral("TEST")); // a lookup failure is an answer of the lookup, later
    QTRY_COMPARE(bench.status(0), QStringLiteral("DNS Lookup error"));
    QCOMPARE(bench.lastResult(0), QStringLiteral("DNS Lookup error"));
    QCOMPARE(bench.sinks.lines, QStringList{host + ";;" + host + " DNS Lookup error;;Ping"});
    QCOMPARE(bench.sinks.alerts.size(), 1);
    QCOMPARE(bench.sinks.alerts[0].text, host + " DNS Lookup error");
    QVERIFY(!bench.sinks.alerts[0].alive);
    const Outcome o = outcomes.last(bench.engine, 0);
    QCOMPARE(o.echoesSent, 0);
    // It turned Dead: the lookup's account is kept with the event.
    QVERIFY2(o.details.contains(QLatin1String("lookup: ")), qPrintable(o.details));
}

void TestPing::oddParameters_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("ttl");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("cause"); // a pattern
    QTest::newRow("negative size") << "127.0.0.1" << -1 << 64 << "Ping error" << "^packet size out of range$";
    QTest::newRow("size beyond an IPv4 packet") << "127.0.0.1" << 70000 << 64 << "Ping error"
                                                << "^packet size out of range$";
    QTest::newRow("largest size") << "127.0.0.1" << TICMP::MaxSize << 64 << "OK" << "^answered in";
    QTest::newRow("TTL 0: the system's default") << "127.0.0.1" << 56 << 0 << "OK" << "^answered in";
    QTest::newRow("negative TTL: its low byte") << "127.0.0.1" << 56 << -1 << "OK" << "^answered in";
    // Not a host: a failure the person sees, not a row left at "TEST".
    QTest::newRow("all-ones address") << "255.255.255.255" << 56 << 64 << "Ping error" << "is not a host address$";
}

void TestPing::oddParameters()
{
    QFETCH(QString, host);
    QFETCH(int, size);
    QFETCH(int, ttl);
    QFETCH(QString, status);
    QFETCH(QString, cause);
    REQUIRE_PEER(icmpAvailable(), kNoIcmp);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    bench.attach(okPing, &probe);
    ObserverRecord rec = pingObject(host);
    rec.params<PingParams>()->PacketSize = size;
    rec.params<PingParams>()->TTL = ttl;
    bench.add(rec);
    bench.engine.RunTest(0);
    QTRY_VERIFY(!bench.engine.isTestInFlight(0));
    QCOMPARE(bench.status(0), status);
    QVERIFY2(QRegularExpression(cause).match(bench.cause(0)).hasMatch(), qPrintable(bench.cause(0)));
}

void TestPing::pingStartedDuringAlert()
{
    // An alert keeps events running: a tick may ping another object while
    // the first one's outcome is still being reported.
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    bench.attach(okPing, &probe);
    bench.add(pingObject(QStringLiteral("127.0.0.1")));
    bench.add(pingObject(QStringLiteral("127.0.0.2")));
    bench.sinks.duringAlert = [&](int position) {
        if (position == 0)
            bench.engine.RunTest(1);
    };
    bench.engine.RunTest(0);
    QTRY_COMPARE(bench.sinks.alerts.size(), 2);
    const QString outcome = loopbackOutcome(probe);
    QCOMPARE(bench.status(0), loopbackStatus(probe));
    QCOMPARE(bench.status(1), loopbackStatus(probe));
    QCOMPARE(bench.sinks.lines,
             (QStringList{"127.0.0.1;;127.0.0.1 " + outcome + ";;Ping", "127.0.0.2;;127.0.0.2 " + outcome + ";;Ping"}));
    QCOMPARE(bench.sinks.alerts[1].position, 1);
}

void TestPing::namesTestedBackToBackBothReport()
{
    // Each test has its own lookup: a second one never cancels the first,
    // so no object is left at "TEST".
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    bench.attach(okPing, &probe);
    bench.add(pingObject(QStringLiteral("localhost")));
    bench.add(pingObject(QStringLiteral("localhost")));

    probe.TestPing(0);
    probe.TestPing(1);
    QCOMPARE(probe.PingIndex, 1);
    QCOMPARE(probe.Ping1.lookupsPending(), 2);
    QTRY_COMPARE(bench.sinks.alerts.size(), 2);
    QCOMPARE(bench.status(0), loopbackStatus(probe));
    QCOMPARE(bench.status(1), loopbackStatus(probe));
    QCOMPARE(bench.sinks.lines.size(), 2);
    QCOMPARE(probe.Ping1.lookupsPending(), 0);
}

void TestPing::objectRemovedMovedOrEditedInFlight_data()
{
    QTest::addColumn<QString>("host");   // of object 1, pinged
    QTest::addColumn<QString>("change"); // made before any event runs
    for (const char *host : {"localhost", "127.0.0.1"}) {
        const QString phase = QLatin1String(host) == QLatin1String("localhost") ? "resolving" : "echo in flight";
        QTest::newRow(qPrintable(phase + ": an object before it removed, it moves up")) << host << "remove 0";
        QTest::newRow(qPrintable(phase + ": the pinged object removed")) << host << "remove 1";
        QTest::newRow(qPrintable(phase + ": the pinged object edited")) << host << "edit 1";
    }
}

void TestPing::objectRemovedMovedOrEditedInFlight()
{
    // The outcome follows the test's ticket: it reaches the object that was
    // pinged wherever it moved, and nothing when that object is gone or its
    // test was superseded by an Edit.
    QFETCH(QString, host);
    QFETCH(QString, change);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    bench.attach(okPing, &probe);
    bench.add(pingObject(QStringLiteral("first")));
    bench.add(pingObject(host));
    bench.add(pingObject(QStringLiteral("third")));
    const quint64 pinged = bench.engine.object(1)->id;

    bench.engine.RunTest(1); // its events run before the probe is called; none after
    if (change == QLatin1String("remove 0"))
        bench.engine.RemoveObject(0);
    else if (change == QLatin1String("remove 1"))
        bench.engine.RemoveObject(1);
    else
        bench.engine.applyEdit(1, host);
    QTRY_COMPARE(probe.testsInFlight(), 0);
    QTest::qWait(50);

    const int now = bench.engine.positionOf(pinged);
    if (change == QLatin1String("remove 0")) {
        QCOMPARE(now, 0);
        QCOMPARE(bench.status(0), loopbackStatus(probe));
        QCOMPARE(bench.sinks.lines, QStringList{host + ";;" + host + " " + loopbackOutcome(probe) + ";;Ping"});
        QCOMPARE(bench.sinks.alerts.size(), 1);
        QCOMPARE(bench.sinks.alerts[0].position, 0);
        QCOMPARE(bench.status(1), QStringLiteral("TEST")); // "third", now below it, untouched
    } else {
        QVERIFY(bench.sinks.lines.isEmpty());
        QVERIFY(bench.sinks.alerts.isEmpty());
        QCOMPARE(bench.lastResult(1), QString());
    }
}

void TestPing::cancelAllAndDestructionReportNothing()
{
    // Closing and signals cancel every test at once: lookups and echoes to
    // a silent address alike, and nothing of them reports afterwards.
    REQUIRE_PEER(m_silent.up, m_silent.error);
    REQUIRE_PEER(icmpAvailable(), kNoIcmp);
    ProbeBench bench;
    bench.add(pingObject(m_silent.address(1), 300));
    bench.add(pingObject(QStringLiteral("localhost"), 300));
    bench.add(pingObject(QStringLiteral("127.0.0.1"), 300));
    {
        PingProbe probe(&bench.engine);
        bench.attach(okPing, &probe);
        for (int i = 0; i < 3; ++i)
            probe.TestPing(i);
        QCOMPARE(probe.testsInFlight(), 3);
        probe.cancelAll();
        QCOMPARE(probe.testsInFlight(), 0);
        QCOMPARE(probe.Ping1.icmp()->echoesInFlight(), 0);
        QTest::qWait(500);
        QVERIFY(bench.sinks.lines.isEmpty());

        // Afterwards it pings on; then it is destroyed with tests in flight.
        probe.TestPing(2);
        QTRY_COMPARE(bench.sinks.lines.size(), 1);
        probe.TestPing(0);
        probe.TestPing(1);
        bench.attach(okPing, nullptr);
    }
    QTest::qWait(500);
    QCOMPARE(bench.sinks.lines.size(), 1);
    QCOMPARE(bench.status(0), QStringLiteral("TEST"));
}

void TestPing::refusedRequestsFailAlone()
{
    // In a namespace with no route off the machine, the system refuses the
    // requests to a far address at once: each of those fails with the
    // system's reason, and the loopback echoes between them are answered.
    REQUIRE_PEER(m_net.up, m_net.error);
    const QString out = runInNamespace(m_net.name, "SENTROVA_PING_REFUSED_HELPER", "1");
    const QString refused = QStringLiteral("11050 the echo request could not be sent (network is unreachable)");
    QCOMPARE(out.split(u'\n'), QStringList({"0 ", refused, "0 ", refused, "0 ", refused}));
}

void TestPing::noIcmpSocket()
{
    // Datagram ICMP sockets are refused unless the ping group range covers
    // the user (on this machine it covers no one).
    ProbeBench bench;
    PingProbe probe(&bench.engine, TICMP::skDatagram);
    if (probe.pingAvailable())
        QSKIP("this system allows datagram ICMP sockets; no way to test without one");
    const QString message = PingProbe::pingUnavailableMessage();
    QVERIFY(message.contains(QLatin1String("setcap cap_net_raw+ep")));
    QVERIFY(message.contains(QLatin1String("net.ipv4.ping_group_range")));
    QVERIFY(message.contains(QLatin1String("root")));
    bench.attach(okPing, &probe);
    bench.add(pingObject(QStringLiteral("127.0.0.1")));

    bench.engine.RunTest(0);
    QTRY_COMPARE(bench.status(0), QStringLiteral("Ping error"));
    QCOMPARE(bench.cause(0), QStringLiteral("ping is not allowed on this system"));

    // A lookup failure after an echo failure is a new outcome: logged and
    // alerted again.
    bench.engine.object(0)->record.setTarget(QStringLiteral("nosuchhost.invalid"));
    bench.engine.RunTest(0);
    QTRY_COMPARE(bench.status(0), QStringLiteral("DNS Lookup error"));
    QCOMPARE(bench.sinks.lines,
             (QStringList{"127.0.0.1;;127.0.0.1 Ping error;;Ping",
                          "nosuchhost.invalid;;nosuchhost.invalid DNS Lookup error;;Ping"}));
    QCOMPARE(bench.sinks.alerts.size(), 2);
    QVERIFY(!bench.sinks.alerts[0].alive && !bench.sinks.alerts[1].alive);
    QCOMPARE(bench.sinks.alerts[0].text, QStringLiteral("127.0.0.1 Ping error"));
}

void TestPing::forgedReplies_data()
{
    // Replies made by hand for an echo to a silent address. The raw socket
    // sees every ICMP packet of the host, so each check matters.
    QTest::addColumn<QString>("forgery");
    QTest::addColumn<QString>("status");
    QTest::newRow("a right reply (the forging works)") << "right" << "OK";
    QTest::newRow("wrong checksum") << "checksum" << "Ping error";
    QTest::newRow("another host answers its echo") << "source" << "Ping error";
    QTest::newRow("another identifier") << "identifier" << "Ping error";
    QTest::newRow("another sequence") << "sequence" << "Ping error";
    QTest::newRow("cut short inside the header") << "short" << "Ping error";
    QTest::newRow("after its deadline") << "late" << "Ping error";
}

void TestPing::forgedReplies()
{
    QFETCH(QString, forgery);
    QFETCH(QString, status);
    REQUIRE_PEER(m_silent.up, m_silent.error);
    LoopbackTap tap;
    QVERIFY(tap.isOpen());
    ProbeBench bench;
    PingProbe probe(&bench.engine, TICMP::skRaw);
    QVERIFY(probe.pingAvailable());
    bench.attach(okPing, &probe);
    const QString silent = m_silent.address(10);
    const int timeout = 600;
    bench.add(pingObject(silent, timeout));

    bench.engine.RunTest(0);
    const QList<LoopbackTap::Request> seen =
        tap.requests([&](const LoopbackTap::Request &r) { return r.destination == QHostAddress(silent); }, 1);
    QCOMPARE(seen.size(), 1);
    const LoopbackTap::Request &request = seen[0];
    QCOMPARE(request.destination, QHostAddress(silent));

    QHostAddress from(silent);
    quint16 identifier = request.identifier;
    quint16 sequence = request.sequence;
    bool rightChecksum = true;
    int length = -1;
    if (forgery == QLatin1String("checksum"))
        rightChecksum = false;
    else if (forgery == QLatin1String("source"))
        from = QHostAddress(QStringLiteral("127.0.0.1"));
    else if (forgery == QLatin1String("identifier"))
        identifier ^= 0x8000;
    else if (forgery == QLatin1String("sequence"))
        sequence ^= 0x0001;
    else if (forgery == QLatin1String("short"))
        length = 6;
    else if (forgery == QLatin1String("late"))
        QTRY_COMPARE(bench.status(0), QStringLiteral("Ping error"));
    QVERIFY(forgeEchoReply(from, request.source, identifier, sequence, request.payload(), rightChecksum, length));

    QTRY_VERIFY_WITH_TIMEOUT(!bench.engine.isTestInFlight(0), timeout * 5);
    QTest::qWait(100); // a late reply has had its chance to do harm
    QCOMPARE(bench.status(0), status);
    QCOMPARE(bench.sinks.lines.size(), 1);
    QCOMPARE(bench.cause(0), status == QLatin1String("OK") ? bench.cause(0)
                                                            : QStringLiteral("no answer within %1 ms").arg(timeout));
}

void TestPing::thousandInFlight()
{
    // A thousand objects tested at once: 900 on live loopback addresses and
    // 100 on silent ones, all in flight together on the shared socket. Every
    // live one passes, every silent one fails after its own time-out, and
    // the event loop runs all along: a 10 ms timer keeps ticking (one echo
    // waited for on this thread would hold it for the whole time-out).
    REQUIRE_PEER(m_silent.up, m_silent.error);
    REQUIRE_PEER(icmpAvailable(), kNoIcmp);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    bench.attach(okPing, &probe);
    const int timeout = 1500;
    for (int i = 0; i < 1000; ++i)
        bench.add(pingObject(i < 900 ? loopback(i + 1) : m_silent.address(i - 899), timeout));

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start();
    for (int i = 0; i < 1000; ++i)
        bench.engine.RunTest(i);
    // Loopback echoes go out unpaced and may be answered while the tests
    // start (each lets events run); the silent ones are all still waiting.
    QVERIFY(probe.testsInFlight() >= 100);
    QTRY_VERIFY_WITH_TIMEOUT(bench.engine.testsInFlight() == 0, 20000);
    beat.stop();

    for (int i = 0; i < 1000; ++i) {
        const bool live = i < 900;
        QVERIFY2(bench.status(i) == (live ? QLatin1String("OK") : QLatin1String("Ping error")),
                 qPrintable(QStringLiteral("%1: %2 (%3)").arg(i).arg(bench.status(i), bench.cause(i))));
        if (!live)
            QCOMPARE(bench.cause(i), QStringLiteral("no answer within %1 ms").arg(timeout));
    }
    QCOMPARE(bench.sinks.lines.size(), 1000);
    QCOMPARE(probe.Ping1.icmp()->echoesInFlight(), 0);
    qInfo("longest gap of the event loop: %lld ms", longestGap);
    QVERIFY2(longestGap < timeout / 2, qPrintable(QString::number(longestGap)));
}

void TestPing::checksSettings_data()
{
    QTest::addColumn<QStringList>("stored"); // key=value
    QTest::addColumn<int>("echoes");
    QTest::addColumn<int>("allowedLoss");
    QTest::addColumn<QStringList>("written"); // what toMap() gives back
    QTest::newRow("nothing stored: the defaults, nothing written") << QStringList() << 1 << 100 << QStringList();
    QTest::newRow("both") << QStringList{"ping.echoes=5", "ping.allowedLoss=20"} << 5 << 20
                          << QStringList{"ping.allowedLoss=20", "ping.echoes=5"};
    QTest::newRow("a percent sign and blanks") << QStringList{"ping.allowedLoss= 40% "} << 1 << 40
                                               << QStringList{"ping.allowedLoss=40"};
    QTest::newRow("out of range: the nearest allowed") << QStringList{"ping.echoes=99", "ping.allowedLoss=-3"} << 20
                                                       << 0 << QStringList{"ping.allowedLoss=0", "ping.echoes=20"};
    QTest::newRow("zero echoes: one") << QStringList{"ping.echoes=0"} << 1 << 100 << QStringList();
    QTest::newRow("garbage: the defaults") << QStringList{"ping.echoes=five", "ping.allowedLoss="} << 1 << 100
                                           << QStringList();
    QTest::newRow("other keys are left alone") << QStringList{"dns.name=x", "ping.echoes=3"} << 3 << 100
                                               << QStringList{"ping.echoes=3"};
}

void TestPing::checksSettings()
{
    QFETCH(QStringList, stored);
    QFETCH(int, echoes);
    QFETCH(int, allowedLoss);
    QFETCH(QStringList, written);
    QMap<QString, QString> map;
    for (const QString &pair : stored)
        map.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    const PingChecks checks = PingChecks::fromMap(map);
    QCOMPARE(checks.echoes, echoes);
    QCOMPARE(checks.allowedLossPercent, allowedLoss);
    QStringList back;
    const QMap<QString, QString> out = checks.toMap();
    for (auto it = out.begin(); it != out.end(); ++it)
        back << it.key() + u'=' + it.value();
    QCOMPARE(back, written);
    QCOMPARE(PingChecks::fromMap(out), checks);
}

void TestPing::severalEchoes_data()
{
    QTest::addColumn<QString>("target"); // live, silent, or lossy (every 5th request dropped)
    QTest::addColumn<int>("echoes");
    QTest::addColumn<int>("allowedLoss");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<int>("answered");
    QTest::addColumn<QString>("cause"); // a pattern
    const QString stats = QStringLiteral(", \\d+\\.\\d+ ms average, \\d+\\.\\d+ ms jitter$");
    QTest::newRow("live, 5 echoes") << "live" << 5 << 100 << true << 5 << "^5 of 5 answered" + stats;
    QTest::newRow("silent, 3 echoes") << "silent" << 3 << 100 << false << 0 << "^0 of 3 answered$";
    QTest::newRow("silent fails even when all loss is allowed") << "silent" << 2 << 100 << false << 0
                                                                << "^0 of 2 answered$";
    QTest::newRow("1 of 5 lost, default: passes") << "lossy" << 5 << 100 << true << 4 << "^4 of 5 answered" + stats;
    QTest::newRow("1 of 5 lost, 20 % allowed: passes") << "lossy" << 5 << 20 << true << 4
                                                       << "^4 of 5 answered" + stats;
    QTest::newRow("1 of 5 lost, 19 % allowed: fails") << "lossy" << 5 << 19 << false << 4
                                                      << "^4 of 5 answered" + stats;
    QTest::newRow("1 of 5 lost, none allowed: fails") << "lossy" << 5 << 0 << false << 4
                                                      << "^4 of 5 answered" + stats;
}

void TestPing::severalEchoes()
{
    QFETCH(QString, target);
    QFETCH(int, echoes);
    QFETCH(int, allowedLoss);
    QFETCH(bool, pass);
    QFETCH(int, answered);
    QFETCH(QString, cause);
    REQUIRE_PEER(m_silent.up, m_silent.error);
    REQUIRE_PEER(icmpAvailable(), kNoIcmp);
    QString host = QStringLiteral("127.0.0.1");
    if (target == QLatin1String("silent"))
        host = m_silent.address(20);
    else if (target == QLatin1String("lossy"))
        host = m_silent.lossyAddress(5); // its first request is lost, then four pass
    QVERIFY(!host.isEmpty());

    ProbeBench bench;
    PingProbe probe(&bench.engine);
    Outcomes outcomes(bench.engine);
    bench.attach(okPing, &probe);
    PingChecks checks;
    checks.echoes = echoes;
    checks.allowedLossPercent = allowedLoss;
    bench.add(pingObject(QStringLiteral("127.0.0.2"))); // keeps the defaults
    bench.add(pingObject(host, 400));
    const quint64 checked = bench.engine.object(1)->id;
    probe.setChecksLookup([&](const ObserverObject &o) { return o.id == checked ? checks : PingChecks(); });

    bench.engine.RunTest(0);
    bench.engine.RunTest(1);
    QTRY_VERIFY_WITH_TIMEOUT(bench.engine.testsInFlight() == 0, 10000);
    const Outcome o = outcomes.last(bench.engine, 1);
    QCOMPARE(o.pass, pass);
    QCOMPARE(o.echoesSent, echoes);
    QCOMPARE(o.echoesAnswered, answered);
    QVERIFY2(QRegularExpression(cause).match(o.cause).hasMatch(), qPrintable(o.cause));
    QCOMPARE(o.responseMs >= 0, answered > 0);
    QCOMPARE(bench.status(1), pass ? QStringLiteral("OK") : QStringLiteral("Ping error"));
    // The log line is the one it always was.
    QCOMPARE(bench.sinks.lines.last(), host + ";;" + host + (pass ? " Ping OK;;Ping" : " Ping error;;Ping"));
    const Outcome single = outcomes.last(bench.engine, 0);
    QCOMPARE(single.echoesSent, 1);
    QVERIFY(single.cause.startsWith(QLatin1String("answered in ")));
}

void TestPing::detailsWhenTurningDead()
{
    // A failure that turns the object Dead comes with a burst of five echoes
    // and their results; the burst starts once the test's echo has gone
    // unanswered for half its time-out and ends with the test's own time. A
    // failure that repeats, and a pass, keep no details and send no burst.
    REQUIRE_PEER(m_silent.up, m_silent.error);
    LoopbackTap tap;
    REQUIRE_PEER(tap.isOpen() && icmpAvailable(), kNoIcmp);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    Outcomes outcomes(bench.engine);
    bench.attach(okPing, &probe);
    const QString silent = m_silent.address(30);
    const QString lossy = m_silent.lossyAddress(2); // the 1st, 3rd, 5th ... request is lost
    bench.add(pingObject(silent, 400));
    bench.add(pingObject(lossy, 400));
    const QString live = m_silent.liveAddress(30);
    bench.add(pingObject(live, 400));
    const auto ours = [&](const LoopbackTap::Request &r) {
        return r.destination == QHostAddress(silent) || r.destination == QHostAddress(lossy) ||
               r.destination == QHostAddress(live);
    };

    auto requestsTo = [](const QList<LoopbackTap::Request> &seen, const QString &address) {
        return int(std::count_if(seen.begin(), seen.end(), [&](const LoopbackTap::Request &r) {
            return r.destination == QHostAddress(address);
        }));
    };

    for (int i = 0; i < 3; ++i)
        bench.engine.RunTest(i);
    QTRY_VERIFY_WITH_TIMEOUT(bench.engine.testsInFlight() == 0, 5000);
    const Outcome first = outcomes.last(bench.engine, 0);
    QVERIFY(!first.pass);
    QCOMPARE(first.cause, QStringLiteral("no answer within 400 ms"));
    const QStringList lines = first.details.split(u'\n');
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], "address: " + silent);
    // Sent half-way through the test's 400 ms, its echoes wait out the other
    // half: the burst does not hold the outcome back by another time-out.
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(lines[i], QStringLiteral("echo %1: no answer within 200 ms").arg(i));
    QCOMPARE(lines[6], QStringLiteral("burst: 0 of 5 answered"));
    // The lossy object's echo was lost; of its burst every other one.
    const Outcome partial = outcomes.last(bench.engine, 1);
    QVERIFY(!partial.pass);
    QVERIFY2(partial.details.contains(QRegularExpression(QStringLiteral("echo 1: answered in \\d+\\.\\d+ ms, TTL \\d+"))),
             qPrintable(partial.details));
    QVERIFY2(partial.details.endsWith(QLatin1String("burst: 3 of 5 answered")), qPrintable(partial.details));
    QVERIFY(outcomes.last(bench.engine, 2).pass);
    QVERIFY(outcomes.last(bench.engine, 2).details.isEmpty());
    QList<LoopbackTap::Request> seen = tap.requests(ours);
    QCOMPARE(requestsTo(seen, silent), 1 + 5);
    QCOMPARE(requestsTo(seen, lossy), 1 + 5);
    QCOMPARE(requestsTo(seen, live), 1);

    // Dead already: the same failure again brings no burst and no details.
    bench.engine.RunTest(0);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.engine.isTestInFlight(0), 5000);
    QVERIFY(outcomes.last(bench.engine, 0).details.isEmpty());
    seen = tap.requests(ours);
    QCOMPARE(requestsTo(seen, silent), 1);
}

void TestPing::namespaceHosts_data()
{
    QTest::addColumn<QString>("host"); // last part of the address in the namespace's subnet
    QTest::addColumn<bool>("answers");
    QTest::newRow("the namespace's own address") << "2" << true;
    QTest::newRow("no host behind the address") << "99" << false;
}

void TestPing::namespaceHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, answers);
    REQUIRE_PEER(m_net.up, m_net.error);
    REQUIRE_PEER(icmpAvailable(), kNoIcmp);
    ProbeBench bench;
    PingProbe probe(&bench.engine);
    bench.attach(okPing, &probe);
    const QString address = m_net.prefix + host;
    bench.add(pingObject(address, 400));

    bench.engine.RunTest(0);
    QCOMPARE(bench.status(0), QStringLiteral("TEST"));
    QTRY_VERIFY(!bench.engine.isTestInFlight(0));
    QCOMPARE(bench.status(0), answers ? QStringLiteral("OK") : QStringLiteral("Ping error"));
    QCOMPARE(bench.sinks.lines,
             QStringList{address + ";;" + address + (answers ? " Ping OK;;Ping" : " Ping error;;Ping")});
    if (!answers)
        QCOMPARE(bench.cause(0), QStringLiteral("no answer within 400 ms"));
}

void TestPing::datagramSocket()
{
    // The unprivileged socket, in the namespace where this test widens the
    // ping group range (the setting belongs to each network namespace).
    REQUIRE_PEER(m_net.up, m_net.error);
    QVERIFY(NamespacePeer::ip({"netns", "exec", m_net.name, "sysctl", "-q", "-w",
                               "net.ipv4.ping_group_range=0 2147483647"}));

    const QString out = runInNamespace(m_net.name, "SENTROVA_PING_HELPER", "50");
    QCOMPARE(out, QStringLiteral("datagram received 3 of 3 data ") + QString::fromLatin1((kText + "     ").toHex()));
}

void TestPing::pacingByDestination_data()
{
    QTest::addColumn<QString>("host"); // "ns:N": the address ending in N on the namespace's link
    QTest::addColumn<bool>("paced");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << false;
    QTest::newRow("elsewhere in 127/8") << "127.3.2.1" << false;
    QTest::newRow("this host as 0.0.0.0") << "0.0.0.0" << false;
    QTest::newRow("this machine's end of a link") << "ns:1" << false;
    QTest::newRow("the host across a link") << "ns:2" << true;
}

void TestPing::pacingByDestination()
{
    // A thousand echoes queued in one go: those to this machine itself all
    // leave at once, those that cross a link wait for their turn; every one
    // is answered either way.
    QFETCH(QString, host);
    QFETCH(bool, paced);
    REQUIRE_PEER(icmpAvailable(), kNoIcmp);
    if (host.startsWith(QLatin1String("ns:"))) {
        REQUIRE_PEER(m_net.up, m_net.error);
        host = m_net.prefix + host.mid(3);
    }
    TICMP icmp;
    const QHostAddress address(host);
    QCOMPARE(icmp.isPaced(address), paced);

    const int count = 1000;
    int answered = 0;
    int results = 0;
    EchoRequest request;
    request.address = address;
    request.timeoutMs = 5000;
    for (int i = 0; i < count; ++i)
        icmp.send(request, [&](const EchoResult &r) {
            ++results;
            answered += r.answered() ? 1 : 0;
        });
    // Paced, a thousand echoes take a tenth of a second to go out; the
    // loop above queues them in far less.
    if (paced)
        QVERIFY(icmp.echoesQueued() > 0);
    else
        QCOMPARE(icmp.echoesQueued(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(results, count, 10000);
    QCOMPARE(answered, count);
}

// Run inside the namespace by datagramSocket(): three echoes at once to
// 127.0.0.1 through a datagram socket only, told apart by their sequence.
static int datagramHelper(int size)
{
    TICMP icmp(TICMP::skDatagram);
    if (!icmp.isOpen()) {
        std::printf("closed %s\n", qPrintable(icmp.openError()));
        return 1;
    }
    EchoRequest request;
    request.address = QHostAddress(QStringLiteral("127.0.0.1"));
    request.size = size;
    request.timeoutMs = 3000;
    int results = 0;
    int received = 0;
    QByteArray data;
    for (int i = 0; i < 3; ++i)
        icmp.send(request, [&](const EchoResult &r) {
            ++results;
            if (r.answered()) {
                ++received;
                data = r.data;
            }
        });
    (void)QTest::qWaitFor([&] { return results == 3; }, 5000);
    std::printf("%s received %d of %d data %s\n", icmp.openKind() == TICMP::skDatagram ? "datagram" : "raw", received,
                results, data.toHex().constData());
    return 0;
}

// Run inside the namespace by refusedRequestsFailAlone(): echoes to loopback
// and to an address no route leads to, in turn; each result in the order
// sent, as "STATUS ERROR".
static int refusedHelper()
{
    TICMP icmp;
    if (!icmp.isOpen()) {
        std::printf("closed %s\n", qPrintable(icmp.openError()));
        return 1;
    }
    QStringList results(6);
    int count = 0;
    for (int i = 0; i < 6; ++i) {
        EchoRequest request;
        request.address = QHostAddress(i % 2 ? QStringLiteral("203.0.113.5") : QStringLiteral("127.0.0.1"));
        request.timeoutMs = 3000;
        icmp.send(request, [&results, &count, i](const EchoResult &r) {
            results[i] = QStringLiteral("%1 %2").arg(r.status).arg(r.error);
            ++count;
        });
    }
    (void)QTest::qWaitFor([&] { return count == 6; }, 5000);
    std::printf("%s\n", qPrintable(results.join(u'\n')));
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("SENTROVA_PING_REFUSED_HELPER"))
        return refusedHelper();
    if (qEnvironmentVariableIsSet("SENTROVA_PING_HELPER"))
        return datagramHelper(qEnvironmentVariableIntValue("SENTROVA_PING_HELPER"));
    TestPing test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_ping.moc"
