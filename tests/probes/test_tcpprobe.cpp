// The TCP Connect probe against real sockets on loopback.

#include "../support/swallowingport.h"
#include "peers/netprobesupport.h"
#include "probes/tcpprobe.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stores the port as a full qint32, so rows can hand the probe values above 65535 and check how it
// reduces them.
ObserverRecord tcpObject(const QString &host, qint32 port)
{
    ObserverRecord rec = Records::newRecord(okTcpConnect);
    rec.params<TcpConnectParams>()->Target = host;
    rec.params<TcpConnectParams>()->Port = port;
    return rec;
}

// A port on 127.0.0.1 with nothing listening: bound once, then released.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port. Closing it leaves a port where a
    // connect should be refused. Another program may take it in between, and
    // repeatedFailureLogsOnce skips when that happens.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// Each test builds a ProbeBench, attaches a TcpConnectProbe for okTcpConnect, adds one or more
// objects, and waits with settle before it reads status, cause, log lines and alerts.
class TestTcpProbe : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void connectionOpenDuringAlertsAndClosedAfter();
    void repeatedFailureLogsOnce();
    void unansweredConnectIsBounded();
    void swallowingPortDelaysNoOtherObject();
    void ipv6_data();
    void ipv6();
    void causes_data();
    void causes();
    void cancelAllEndsEveryAttempt();
    void accountOfAFailure_data();
    void accountOfAFailure();
};

void TestTcpProbe::outcome_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint32>("portOffset"); // added to the listening port; -1: port 0; -2: 131072
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("pass");

    QTest::newRow("dotted address, listening port") << "127.0.0.1" << 0 << true << true;
    QTest::newRow("name from /etc/hosts") << "localhost" << 0 << true << true;
    // The blanks around the address are expected not to stop the connect.
    QTest::newRow("blanks around the address") << " 127.0.0.1 " << 0 << true << true;
    QTest::newRow("65536 + port uses the port") << "127.0.0.1" << 65536 << true << true;
    // 0x7FFF0000 is 2147418112. Adding any 16-bit port stays at or below 2147483647, so the qint32
    // sum at the stored line cannot overflow.
    QTest::newRow("only the low 16 bits count") << "127.0.0.1" << 0x7FFF0000 << true << true;
    QTest::newRow("closed port") << "127.0.0.1" << 0 << false << false;
    // Both this row and the next fail before any connect, so outcome checks that the listening
    // server saw no attempt.
    QTest::newRow("empty host") << "" << 0 << true << false;
    QTest::newRow("name that does not resolve") << "nosuchhost.invalid" << 0 << true << false;
    QTest::newRow("port 0") << "127.0.0.1" << -1 << true << false;
    QTest::newRow("131072: low 16 bits are 0") << "127.0.0.1" << -2 << true << false;
}

void TestTcpProbe::outcome()
{
    QFETCH(QString, host);
    QFETCH(qint32, portOffset);
    QFETCH(bool, listening);
    QFETCH(bool, pass);

    // The server lives until the test ends, so a passing connect can still be picked up from its
    // queue afterwards.
    QTcpServer server;
    quint16 port = 0;
    if (listening) {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    } else {
        port = closedPort();
    }
    // A worked example: with the listening port 40000 and offset 65536, 105536 is stored, and its
    // low 16 bits give 40000 again. 131072 is 0x20000, so its low 16 bits are 0, as in the port-0
    // row.
    const qint32 stored = portOffset == -1 ? 0 : portOffset == -2 ? 131072 : qint32(port) + portOffset;

    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    bench.attach(okTcpConnect, &probe);
    bench.engine.AppendObject(tcpObject(host, stored), host);
    QVERIFY(bench.settle(0));

    // Status and last result carry the same text. The log line says "Connect OK" on a pass, but
    // the alert says "TCP Connect ok".
    QCOMPARE(bench.status(0), pass ? QStringLiteral("OK") : QStringLiteral("TCP Connect Error"));
    QCOMPARE(bench.lastResult(0), pass ? QStringLiteral("OK") : QStringLiteral("TCP Connect Error"));
    QCOMPARE(bench.sinks.lines,
             QStringList{pass ? host + ";;" + host + " Connect OK;;TCP Connect"
                              : host + ";;" + host + " TCP Connect Error;;TCP Connect"});
    // One run gives exactly one alert, and its alive flag follows the outcome.
    QCOMPARE(bench.sinks.alerts.size(), 1);
    QCOMPARE(bench.sinks.alerts[0].text, host + (pass ? " TCP Connect ok" : " TCP Connect Error"));
    QCOMPARE(bench.sinks.alerts[0].alive, pass);
    // On a pass the accepted connection must be queued. When the server listened but the row
    // failed (port 0, 131072, empty or unresolvable host), 50 ms with no new connection shows that
    // the probe never reached it.
    if (listening && pass)
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(2000));
    else if (listening)
        QVERIFY(!server.waitForNewConnection(50)); // no attempt reached the server
}

void TestTcpProbe::connectionOpenDuringAlertsAndClosedAfter()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    bench.attach(okTcpConnect, &probe);
    bench.add(tcpObject(QStringLiteral("127.0.0.1"), server.serverPort()));

    QTcpSocket *peer = nullptr;
    bool openDuringAlert = false;
    // Runs while the alert is being given, before the outcome settles. The peer's
    // waitForDisconnected returning false after 200 ms means the probe's side is still open at
    // that point.
    bench.sinks.duringAlert = [&](int) {
        // The server may have taken it already, while events ran.
        if (server.hasPendingConnections() || server.waitForNewConnection(2000))
            peer = server.nextPendingConnection();
        // Still connected: the probe has not closed its side yet.
        openDuringAlert = peer && !peer->waitForDisconnected(200);
    };
    bench.engine.RunTest(0);
    QVERIFY(bench.settle(0));

    QVERIFY(peer);
    QVERIFY(openDuringAlert);
    // Once the outcome has settled, the probe's side must be closed. Either the peer already saw
    // it, or it sees it within 2 s.
    QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(2000));
    QCOMPARE(peer->bytesAvailable(), 0); // nothing was sent
}

void TestTcpProbe::repeatedFailureLogsOnce()
{
    QTcpServer server;
    const quint16 port = closedPort();

    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    bench.attach(okTcpConnect, &probe);
    bench.add(tcpObject(QStringLiteral("localhost"), port));

    // Two failing runs in a row: the second repeats the same outcome and must add neither a log
    // line nor an alert.
    for (int i = 0; i < 2; ++i) {
        bench.engine.RunTest(0);
        QVERIFY(bench.settle(0));
    }
    QCOMPARE(bench.status(0), QStringLiteral("TCP Connect Error"));
    QCOMPARE(bench.cause(0), QStringLiteral("connection refused"));
    QCOMPARE(bench.sinks.lines.size(), 1);
    QCOMPARE(bench.sinks.alerts.size(), 1);

    // The port opens: one line and one alive alert for the recovery.
    if (!server.listen(QHostAddress::LocalHost, port))
        QSKIP("the closed port was taken by another program meanwhile");
    for (int i = 0; i < 2; ++i) {
        bench.engine.RunTest(0);
        QVERIFY(bench.settle(0));
    }
    QCOMPARE(bench.status(0), QStringLiteral("OK"));
    QVERIFY2(bench.cause(0).startsWith(QLatin1String("answered in ")), qPrintable(bench.cause(0)));
    QCOMPARE(bench.sinks.lines,
             (QStringList{"localhost;;localhost TCP Connect Error;;TCP Connect",
                          "localhost;;localhost Connect OK;;TCP Connect"}));
    // The first alert is for the failure and the second for the recovery. The second pass adds
    // none.
    QCOMPARE(bench.sinks.alerts.size(), 2);
    QVERIFY(bench.sinks.alerts[1].alive);
}

void TestTcpProbe::unansweredConnectIsBounded()
{
    SwallowingPort peer;
    if (!peer.start())
        QSKIP("this system answers every connection attempt to a full queue; no unanswered port to test with");

    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    // The default bound is 10 s. 700 ms keeps the test short, and the cause shows it in seconds as
    // "0.7 s".
    QCOMPARE(probe.connectTimeout(), 10000);
    probe.setConnectTimeout(700);
    bench.attach(okTcpConnect, &probe);
    bench.add(tcpObject(QStringLiteral("127.0.0.1"), peer.port));

    QElapsedTimer clock;
    clock.start();
    bench.engine.RunTest(0);
    // Checked straight after RunTest: the test is still in flight, so RunTest returned without
    // waiting for the connect.
    QVERIFY(bench.engine.isTestInFlight(0)); // the window is not held meanwhile
    QVERIFY(bench.settle(0));
    const qint64 waited = clock.elapsed();

    QCOMPARE(bench.status(0), QStringLiteral("TCP Connect Error"));
    QCOMPARE(bench.cause(0), QStringLiteral("no answer within 0.7 s"));
    // 650 leaves 50 ms of slack below the 700 ms bound, for timer granularity.
    QVERIFY2(waited >= 650, qPrintable(QString::number(waited))); // it did wait for an answer
    QVERIFY2(waited < 5000, qPrintable(QString::number(waited))); // and gave up at its bound
}

void TestTcpProbe::swallowingPortDelaysNoOtherObject()
{
    // Fifty objects wait on a port that never answers; objects on a live
    // listener get their outcomes at once all the same.
    SwallowingPort swallowing;
    if (!swallowing.start())
        QSKIP("this system answers every connection attempt to a full queue; no unanswered port to test with");
    QTcpServer live;
    QVERIFY(live.listen(QHostAddress::LocalHost, 0));

    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    probe.setConnectTimeout(3000);
    bench.attach(okTcpConnect, &probe);
    QElapsedTimer clock;
    clock.start();
    // Objects 0 to 49 go to the silent port and 50 to 54 to the live listener. The index ranges
    // below rely on this order.
    for (int i = 0; i < 50; ++i)
        bench.engine.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), swallowing.port), QStringLiteral("s"));
    for (int i = 0; i < 5; ++i)
        bench.engine.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), live.serverPort()), QStringLiteral("l"));
    // The 50 silent attempts cannot have ended yet, since their bound is 3 s.
    QVERIFY(probe.attemptsInFlight() >= 50); // the live ones may be through already
    for (int i = 50; i < 55; ++i)
        QVERIFY(bench.settle(i, 2000));
    // All five live outcomes must arrive within 2 s, before any silent attempt reaches its 3 s
    // bound.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    for (int i = 50; i < 55; ++i)
        QCOMPARE(bench.status(i), QStringLiteral("OK"));
    // Still "TEST": the silent objects have no outcome yet, and they ran alongside the live ones.
    for (int i = 0; i < 50; ++i)
        QCOMPARE(bench.status(i), QStringLiteral("TEST"));
    for (int i = 0; i < 50; ++i)
        QVERIFY(bench.settle(i, 10000));
    QCOMPARE(bench.status(0), QStringLiteral("TCP Connect Error"));
    QCOMPARE(probe.attemptsInFlight(), 0);
}

void TestTcpProbe::ipv6_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("cause"); // prefix
    QTest::newRow("literal") << "::1" << true << "answered in ";
    QTest::newRow("literal in brackets") << "[::1]" << true << "answered in ";
    QTest::newRow("literal, closed port") << "::1" << false << "connection refused";
    QTest::newRow("name with an IPv6 address") << "v6name" << true << "answered in ";
}

void TestTcpProbe::ipv6()
{
    QFETCH(QString, host);
    QFETCH(bool, listening);
    QFETCH(QString, cause);

    QTcpServer server;
    // Skips the test where the system offers no ::1 to listen on.
    if (!server.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback on this system");
    const quint16 port = server.serverPort();
    // With listening false, only the port number is kept, so a connect to it should be refused.
    if (!listening)
        server.close();
    if (host == QLatin1String("v6name")) {
        // A name of the system's resolver whose addresses include ::1.
        host.clear();
        // Tries these names in order and keeps the first whose resolved addresses include ::1.
        for (const char *name : {"localhost", "ip6-localhost", "ip6-loopback"}) {
            const QHostInfo info = QHostInfo::fromName(QString::fromLatin1(name));
            if (info.addresses().contains(QHostAddress::LocalHostIPv6)) {
                host = QString::fromLatin1(name);
                break;
            }
        }
        if (host.isEmpty())
            QSKIP("no name resolves to ::1 here (/etc/hosts has no IPv6 entry)");
        // Only IPv6 listens: the IPv4 address, if the name has one, is
        // refused and the next address in the resolver's order is tried.
    }

    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    bench.attach(okTcpConnect, &probe);
    bench.engine.AppendObject(tcpObject(host, port), host);
    QVERIFY(bench.settle(0));
    QCOMPARE(bench.status(0), listening ? QStringLiteral("OK") : QStringLiteral("TCP Connect Error"));
    QVERIFY2(bench.cause(0).startsWith(cause), qPrintable(bench.cause(0)));
    QCOMPARE(bench.sinks.lines, QStringList{host + ";;" + host + (listening ? " Connect OK" : " TCP Connect Error") +
                                            ";;TCP Connect"});
}

void TestTcpProbe::causes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint32>("port"); // 0: the closed port
    QTest::addColumn<QString>("cause");
    QTest::newRow("empty host") << "" << 80 << "no host name";
    QTest::newRow("reserved name") << "nosuchhost.invalid" << 80 << "name not found";
    QTest::newRow("no valid host name") << "a..b" << 80 << "name not found";
    // 65536 has 0 as its low 16 bits, so this row stands for port 0 without storing 0, which means
    // the closed port here.
    QTest::newRow("port 0") << "127.0.0.1" << 65536 << "port 0 cannot be connected";
    QTest::newRow("refused") << "127.0.0.1" << 0 << "connection refused";
}

void TestTcpProbe::causes()
{
    QFETCH(QString, host);
    QFETCH(qint32, port);
    QFETCH(QString, cause);
    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    bench.attach(okTcpConnect, &probe);
    // A port of 0 in the data picks a freshly closed port, which gives the refused row.
    bench.engine.AppendObject(tcpObject(host, port ? port : closedPort()), host);
    QVERIFY(bench.settle(0));
    QCOMPARE(bench.status(0), QStringLiteral("TCP Connect Error"));
    QCOMPARE(bench.cause(0), cause);
    // None of these rows connects, and each is expected to leave the response time at -1.
    QCOMPARE(bench.engine.object(0)->responseMs, -1);
}

void TestTcpProbe::cancelAllEndsEveryAttempt()
{
    SwallowingPort swallowing;
    if (!swallowing.start())
        QSKIP("this system answers every connection attempt to a full queue; no unanswered port to test with");
    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    bench.attach(okTcpConnect, &probe);
    for (int i = 0; i < 3; ++i)
        bench.engine.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), swallowing.port), QStringLiteral("s"));
    // All three attempts wait on the silent port, so none can have ended yet.
    QCOMPARE(probe.attemptsInFlight(), 3);
    bench.engine.cancelAll();
    QCOMPARE(probe.attemptsInFlight(), 0);
    // Even after 200 ms no outcome arrives: the cancelled attempts give no log line and leave the
    // status at "TEST".
    QTest::qWait(200);
    QVERIFY(bench.sinks.lines.isEmpty());
    QCOMPARE(bench.status(0), QStringLiteral("TEST"));
}

void TestTcpProbe::accountOfAFailure_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("peer"); // "closed", "silent" or "live"
    QTest::addColumn<QStringList>("lines"); // patterns, each matching one line; none: no account
    QTest::newRow("refused") << "127.0.0.1" << "closed"
                             << QStringList{"^host: 127\\.0\\.0\\.1$", "^port: \\d+$", "^failure: connection refused$",
                                            "^address: 127\\.0\\.0\\.1:\\d+ connection refused$"};
    QTest::newRow("every address of a name") << "localhost" << "closed"
                                             << QStringList{"^name lookup: \\d+ ms, \\d+ addresses$",
                                                            "^address: 127\\.0\\.0\\.1:\\d+ connection refused$"};
    QTest::newRow("no answer") << "127.0.0.1" << "silent"
                               << QStringList{"^failure: no answer within 0.5 s$",
                                              "^address: 127\\.0\\.0\\.1:\\d+ no answer$"};
    QTest::newRow("no host") << "" << "closed" << QStringList{"^failure: no host name$"};
    QTest::newRow("a pass has none") << "127.0.0.1" << "live" << QStringList();
}

void TestTcpProbe::accountOfAFailure()
{
    QFETCH(QString, host);
    QFETCH(QString, peer);
    QFETCH(QStringList, lines);
    QTcpServer live;
    SwallowingPort silent;
    quint16 port = 0;
    if (peer == QLatin1String("live")) {
        QVERIFY(live.listen(QHostAddress::LocalHost, 0));
        port = live.serverPort();
    } else if (peer == QLatin1String("silent")) {
        if (!silent.start())
            QSKIP("this system answers every connection attempt to a full queue; no unanswered port to test with");
        port = silent.port;
    } else {
        port = closedPort();
    }
    ProbeBench bench;
    TcpConnectProbe probe(&bench.engine);
    // 500 ms matches the "0.5 s" expected in the no-answer row.
    probe.setConnectTimeout(500);
    bench.attach(okTcpConnect, &probe);
    // "(none)" stays only if no outcome is reported. A pass must then replace it with an empty
    // string, which tells a missing signal apart from an outcome with no account.
    QString details = QStringLiteral("(none)");
    connect(&bench.engine, &MonitorEngine::outcomeReported, this,
            [&](int, const Outcome &o, bool) { details = o.details; });
    bench.engine.AppendObject(tcpObject(host, port), host);
    QVERIFY(bench.settle(0));
    if (lines.isEmpty()) {
        QCOMPARE(details, QString());
        return;
    }
    // Each pattern must match some line of the account, in any order, so extra lines or a
    // different order do not fail the row.
    const QStringList got = details.split(QLatin1Char('\n'));
    for (const QString &pattern : lines) {
        const QRegularExpression re(pattern);
        QVERIFY2(std::any_of(got.begin(), got.end(), [&](const QString &l) { return re.match(l).hasMatch(); }),
                 qPrintable(pattern + QStringLiteral(" in:\n") + details));
    }
}

QTEST_GUILESS_MAIN(TestTcpProbe)
#include "test_tcpprobe.moc"
