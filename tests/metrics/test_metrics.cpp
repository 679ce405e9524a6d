// The metrics endpoint: the text it serves for the objects' states, the
// requests it answers and refuses, its bounds under garbage, huge, slow and
// many requests, promtool's verdict on a scrape, and the options that switch
// it on without changing what a user who never does has stored.
#include "core/engine.h"
#include "core/records.h"
#include "metrics/metricsserver.h"
#include "metrics/metricstext.h"
#include "settings/programoptions.h"

#include "idleflood.h"
#include "metricsclient.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace
{

const QDateTime kWhen = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);

Outcome outcome(bool pass, qint64 responseMs)
{
    Outcome o;
    o.pass = pass;
    o.failMarker = QStringLiteral("Ping error");
    o.failStatus = QStringLiteral("Ping error");
    o.methodName = QStringLiteral("Ping");
    o.responseMs = responseMs;
    return o;
}

void addObject(MonitorEngine &engine, qint32 kind, const QString &caption)
{
    ObserverRecord r = Records::newRecord(kind);
    r.setTarget(caption);
    r.IntervalMin = 0;
    r.IntervalSec = 0;
    engine.AppendObject(r, caption);
}

bool peerMissing(const QString &program, const char *package)
{
    if (!QStandardPaths::findExecutable(program).isEmpty())
        return false;
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        qFatal("%s is missing: install the Debian package %s", qPrintable(program), package);
    return true;
}

} // namespace

class TestMetrics : public QObject
{
    Q_OBJECT
private slots:
    void textOfTheObjects();
    void addressesAsTyped_data();
    void addressesAsTyped();
    void requestsAnsweredAndRefused_data();
    void requestsAnsweredAndRefused();
    void slowHugeAndManyDoNotHoldUpScrapes();
    void roomForANewRequest_data();
    void roomForANewRequest();
    void silentConnectionsClosedSoon();
    void idleFloodLeavesRoomForAScrape();
    void servesAgainAfterRunningOutOfDescriptors();
    void portAlreadyTaken();
    void followsTheObjects();
    void promtoolAcceptsAScrape();
    void optionsStayAsTheyWereUntilSwitchedOn();
};

void TestMetrics::textOfTheObjects()
{
    MonitorEngine engine;
    engine.setClock([] { return kWhen; });
    addObject(engine, okPing, QStringLiteral("host-a"));
    addObject(engine, okDatabase, QStringLiteral("Provider=QPSQL;Host=db;Password=hunter2"));
    addObject(engine, okUrl, QStringLiteral("http://user:s3cret@web.test/x"));
    addObject(engine, okTcpConnect, QStringLiteral("odd \"quoted\" back\\slash\nline"));
    addObject(engine, okPing, QStringLiteral("host-a")); // same series as the first
    // A caption typed over the masked one still loses its password.
    engine.setCaption(1, QStringLiteral("Driver={x};PWD=hunter2;Server=db"));
    engine.ReportOutcome(0, outcome(true, 12));
    engine.ReportOutcome(2, outcome(false, -1));
    engine.ReportOutcome(4, outcome(true, 1500));
    engine.StartButtonClick(true);

    const QByteArray text = MetricsText::render(engine);
    QVERIFY(!text.contains("hunter2"));
    QVERIFY(!text.contains("s3cret"));
    const QByteArray expected =
        "# HELP sentrova_up 1 when the last test of the object passed, 0 when it failed or has not run.\n"
        "# TYPE sentrova_up gauge\n"
        "sentrova_up{host=\"host-a\",method=\"Ping\"} 1\n"
        "sentrova_up{host=\"Driver={x};PWD=****;Server=db\",method=\"Database Connect\"} 0\n"
        "sentrova_up{host=\"http://user:****@web.test/x\",method=\"URL Request\"} 0\n"
        "sentrova_up{host=\"odd \\\"quoted\\\" back\\\\slash\\nline\",method=\"TCP Connect\"} 0\n"
        "sentrova_up{host=\"host-a\",method=\"Ping\",duplicate=\"2\"} 1\n"
        "# HELP sentrova_last_test_timestamp_seconds When the last test of the object ended, in seconds since the epoch.\n"
        "# TYPE sentrova_last_test_timestamp_seconds gauge\n"
        "sentrova_last_test_timestamp_seconds{host=\"host-a\",method=\"Ping\"} 1700000000.123\n"
        "sentrova_last_test_timestamp_seconds{host=\"http://user:****@web.test/x\",method=\"URL Request\"} 1700000000.123\n"
        "sentrova_last_test_timestamp_seconds{host=\"host-a\",method=\"Ping\",duplicate=\"2\"} 1700000000.123\n"
        "# HELP sentrova_response_seconds How long the peer took to answer the last test, in seconds.\n"
        "# TYPE sentrova_response_seconds gauge\n"
        "sentrova_response_seconds{host=\"host-a\",method=\"Ping\"} 0.012\n"
        "sentrova_response_seconds{host=\"host-a\",method=\"Ping\",duplicate=\"2\"} 1.500\n"
        "# HELP sentrova_observer_started 1 while the observer is started and the objects are tested.\n"
        "# TYPE sentrova_observer_started gauge\n"
        "sentrova_observer_started 1\n";
    QCOMPARE(text, expected);
}

void TestMetrics::addressesAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::newRow("port alone is loopback") << "9464" << true << "127.0.0.1:9464";
    QTest::newRow("blanks around") << " 27001 " << true << "127.0.0.1:27001";
    QTest::newRow("every interface, typed") << "0.0.0.0:9464" << true << "0.0.0.0:9464";
    QTest::newRow("IPv6 loopback") << "[::1]:9464" << true << "[::1]:9464";
    QTest::newRow("port 0 picks one") << "0" << true << "127.0.0.1:0";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("too large") << "65536" << false << "";
    QTest::newRow("negative") << "-1" << false << "";
    QTest::newRow("name, not a number") << "localhost:9464" << false << "";
    QTest::newRow("bare IPv6") << "::1:9464" << false << "";
    QTest::newRow("words") << "nine" << false << "";
}

void TestMetrics::addressesAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    MetricsAddress a;
    QString error;
    QCOMPARE(MetricsAddress::parse(typed, &a, &error), ok);
    if (ok)
        QCOMPARE(a.toString(), address);
    else
        QVERIFY(!error.isEmpty());
}

void TestMetrics::requestsAnsweredAndRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("scrape") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("HTTP/1.0, bare LF, query") << QByteArray("GET /metrics?x=1 HTTP/1.0\n\n") << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("longer path") << QByteArray("GET /metricsx HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("garbage line") << QByteArray("\x01\xff\xfe hello there\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("huge header") << (QByteArray("GET /metrics HTTP/1.1\r\nX-Big: ") + QByteArray(100000, 'a'))
                                 << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    QTest::newRow("huge line") << (QByteArray("GET /") + QByteArray(50000, 'm')) << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

void TestMetrics::requestsAnsweredAndRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    MonitorEngine engine;
    addObject(engine, okPing, QStringLiteral("host-a"));
    MetricsServer server(&engine);
    QString error;
    QVERIFY2(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error), qPrintable(error));
    const HttpReply r = fetch(server.serverAddress().port, request);
    QVERIFY(r.closed);
    QCOMPARE(r.statusLine(), status);
    QCOMPARE(r.header("Content-Length").toInt(), r.body().size());
    if (status.contains("200")) {
        QCOMPARE(r.header("Content-Type"), QByteArray(MetricsText::ContentType));
        QCOMPARE(r.body(), MetricsText::render(engine));
    } else {
        QVERIFY(!r.body().contains("sentrova_up"));
    }
    // The server goes on answering.
    QCOMPARE(scrape(server.serverAddress().port).statusLine(), QByteArray("HTTP/1.1 200 OK"));
}

void TestMetrics::slowHugeAndManyDoNotHoldUpScrapes()
{
    MonitorEngine engine;
    for (int i = 0; i < 200; ++i)
        addObject(engine, okPing, QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250));
    MetricsServer server(&engine);
    MetricsServer::Limits limits;
    limits.requestTimeoutMs = 1500;
    limits.idleTimeoutMs = 1500;
    // Every client here is the same peer: room for all of them at once.
    limits.maxPerPeer = 128;
    server.setLimits(limits);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const quint16 port = server.serverAddress().port;

    // A client sending its request one byte a second, one sending a huge
    // request, some sending garbage and some saying nothing at all.
    HttpRequest slow(port, QByteArray());
    QByteArray slowText = "GET /metrics HTTP/1.1\r\n\r\n";
    int slowSent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        if (slowSent < slowText.size() && slow.socket.state() == QAbstractSocket::ConnectedState)
            slow.socket.write(slowText.mid(slowSent++, 1));
    });
    trickle.start(1000);
    std::vector<std::unique_ptr<HttpRequest>> noise;
    for (int i = 0; i < 10; ++i) {
        noise.push_back(std::make_unique<HttpRequest>(port, QByteArray(200000, char('A' + i))));
        noise.push_back(std::make_unique<HttpRequest>(port, QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
        noise.push_back(std::make_unique<HttpRequest>(port, QByteArray()));
    }
    // Meanwhile 64 scrapes at once are all answered.
    std::vector<std::unique_ptr<HttpRequest>> scrapes;
    for (int i = 0; i < 64; ++i)
        scrapes.push_back(std::make_unique<HttpRequest>(port, "GET /metrics HTTP/1.1\r\n\r\n"));
    QVERIFY(spinUntil(
        [&] {
            for (auto &s : scrapes)
                if (!s->done())
                    return false;
            return true;
        },
        5000));
    const QByteArray body = MetricsText::render(engine);
    for (auto &s : scrapes) {
        QCOMPARE(s->reply.statusLine(), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(s->reply.body(), body);
    }
    // The slow and the silent ones are cut off at the deadline, with nothing served.
    QVERIFY(spinUntil(
        [&] {
            for (auto &s : noise)
                if (!s->done())
                    return false;
            return slow.done();
        },
        limits.requestTimeoutMs + 5000));
    QVERIFY(!slow.reply.bytes.contains("200 OK"));
    QVERIFY(slowSent < slowText.size());
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
    QCOMPARE(scrape(port).statusLine(), QByteArray("HTTP/1.1 200 OK"));
}

void TestMetrics::roomForANewRequest_data()
{
    // Idle connections fill the endpoint (in all, or the share of their
    // peer); a scrape still gets in, and the oldest idle connection of the
    // peer that must give way is the one dropped.
    QTest::addColumn<QString>("idlePeer");
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("maxConnections");
    QTest::addColumn<int>("maxPerPeer");
    QTest::newRow("full in all, another peer scrapes") << "127.0.0.2" << 4 << 4 << 8;
    QTest::newRow("full in all, the same peer scrapes") << "127.0.0.1" << 4 << 4 << 8;
    QTest::newRow("the peer's share full") << "127.0.0.1" << 3 << 16 << 3;
}

void TestMetrics::roomForANewRequest()
{
    QFETCH(QString, idlePeer);
    QFETCH(int, idle);
    QFETCH(int, maxConnections);
    QFETCH(int, maxPerPeer);
    MonitorEngine engine;
    MetricsServer server(&engine);
    MetricsServer::Limits limits;
    limits.maxConnections = maxConnections;
    limits.maxPerPeer = maxPerPeer;
    limits.requestTimeoutMs = 20000;
    limits.idleTimeoutMs = 20000;
    server.setLimits(limits);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const quint16 port = server.serverAddress().port;
    std::vector<std::unique_ptr<HttpRequest>> held;
    for (int i = 0; i < idle; ++i) {
        held.push_back(std::make_unique<HttpRequest>(port, QByteArray(), QHostAddress(idlePeer)));
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), i + 1, 5000); // in this order
    }
    const HttpReply r = fetch(port, "GET /metrics HTTP/1.1\r\n\r\n");
    QCOMPARE(r.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(server.connectionsDropped(), qint64(1));
    QTRY_VERIFY_WITH_TIMEOUT(held.front()->done(), 5000);
    for (size_t i = 1; i < held.size(); ++i)
        QVERIFY(!held[i]->done());
}

void TestMetrics::silentConnectionsClosedSoon()
{
    // One that sends nothing goes after the idle bound; one that has begun
    // its request keeps the longer request bound.
    MonitorEngine engine;
    MetricsServer server(&engine);
    MetricsServer::Limits limits;
    limits.idleTimeoutMs = 300;
    limits.requestTimeoutMs = 3000;
    server.setLimits(limits);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const quint16 port = server.serverAddress().port;
    HttpRequest silent(port, QByteArray());
    HttpRequest begun(port, "GET /metr");
    QVERIFY(spinUntil([&] { return silent.done(); }, 2500));
    QVERIFY(!begun.done());
    QVERIFY(spinUntil([&] { return begun.done(); }, 5000));
    QVERIFY(begun.reply.bytes.isEmpty());
}

void TestMetrics::idleFloodLeavesRoomForAScrape()
{
    // One peer holds 2,000 idle connections and re-opens each one the server
    // closes; scrapes from another connection are answered all the while.
    MonitorEngine engine;
    for (int i = 0; i < 100; ++i)
        addObject(engine, okPing, QStringLiteral("host-%1").arg(i));
    MetricsServer server(&engine);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const quint16 port = server.serverAddress().port;
    IdleFlood flood(port, 2000);
    std::string why;
    QVERIFY2(flood.start(&why), why.c_str());
    QVERIFY(spinUntil([&] { return flood.opened() >= 2000; }, 20000));
    const QByteArray body = MetricsText::render(engine);
    for (int i = 0; i < 5; ++i) {
        const HttpReply r = fetch(port, "GET /metrics HTTP/1.1\r\n\r\n", 10000);
        QCOMPARE(r.statusLine(), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(r.body(), body);
    }
    QVERIFY(server.openConnections() <= server.limits().maxConnections);
    QVERIFY(server.connectionsDropped() > 0);
    flood.stop();
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
}

void TestMetrics::servesAgainAfterRunningOutOfDescriptors()
{
    // With every file descriptor of the process taken, a connection cannot
    // be taken and Qt stops listening for more; once descriptors are free
    // again, the endpoint serves as before.
    MonitorEngine engine;
    MetricsServer server(&engine);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const quint16 port = server.serverAddress().port;

    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    // One descriptor for the client's socket; none left for the server's.
    ::close(filler.back());
    filler.pop_back();
    HttpRequest waiting(port, "GET /metrics HTTP/1.1\r\n\r\n");
    QTest::qWait(300);
    const bool answeredWithoutDescriptors = waiting.done();
    for (const int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(!answeredWithoutDescriptors);
    QVERIFY(spinUntil([&] { return waiting.done(); }, 5000));
    QCOMPARE(waiting.reply.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(scrape(port).statusLine(), QByteArray("HTTP/1.1 200 OK"));
}

void TestMetrics::portAlreadyTaken()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    MonitorEngine engine;
    MetricsServer server(&engine);
    MetricsAddress a;
    QVERIFY(MetricsAddress::parse(QString::number(other.serverPort()), &a, nullptr));
    QString error;
    QVERIFY(!server.listen(a, &error));
    QVERIFY(!server.isListening());
    QCOMPARE(error, QStringLiteral("The metrics port 127.0.0.1:%1 is already in use by another program. Metrics are "
                                   "not served; choose another port.")
                        .arg(other.serverPort()));
    // Listening again on a free port works.
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    QVERIFY(server.isListening());
}

void TestMetrics::followsTheObjects()
{
    MonitorEngine engine;
    engine.setClock([] { return kWhen; });
    addObject(engine, okPing, QStringLiteral("a"));
    MetricsServer server(&engine);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const quint16 port = server.serverAddress().port;
    QVERIFY(scrape(port).body().contains("sentrova_up{host=\"a\",method=\"Ping\"} 0\n"));
    // Every kind of change shows in the very next scrape.
    engine.ReportOutcome(0, outcome(true, 5));
    QVERIFY(scrape(port).body().contains("sentrova_up{host=\"a\",method=\"Ping\"} 1\n"));
    engine.setCaption(0, QStringLiteral("b"));
    QVERIFY(scrape(port).body().contains("sentrova_up{host=\"b\",method=\"Ping\"} 1\n"));
    addObject(engine, okPing, QStringLiteral("c"));
    QVERIFY(scrape(port).body().contains("sentrova_up{host=\"c\",method=\"Ping\"} 0\n"));
    engine.StartButtonClick(true);
    QVERIFY(scrape(port).body().contains("sentrova_observer_started 1\n"));
    engine.RemoveObject(0);
    QVERIFY(!scrape(port).body().contains("host=\"b\""));
    engine.clear();
    QVERIFY(!scrape(port).body().contains("host="));
    QCOMPARE(server.scrapesServed(), qint64(7));
}

void TestMetrics::promtoolAcceptsAScrape()
{
    if (peerMissing(QStringLiteral("promtool"), "prometheus"))
        QSKIP("promtool is missing: install the Debian package prometheus");
    MonitorEngine engine;
    const QStringList kinds = {QStringLiteral("h\"q"), QStringLiteral("back\\slash"), QStringLiteral("new\nline"),
                               QStringLiteral("Provider=QPSQL;Password=x"), QStringLiteral("ünïcødé")};
    for (int i = 0; i < 300; ++i)
        addObject(engine, 1 + i % 8, kinds.at(i % kinds.size()) + QString::number(i % 150));
    for (int i = 0; i < 300; i += 3)
        engine.ReportOutcome(i, outcome(i % 2 == 0, i));
    MetricsServer server(&engine);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const HttpReply r = scrape(server.serverAddress().port);
    QCOMPARE(r.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(promtool.waitForStarted());
    promtool.write(r.body());
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(20000));
    const QByteArray said = promtool.readAllStandardOutput() + promtool.readAllStandardError();
    QVERIFY2(promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0, said.constData());
    QVERIFY2(said.trimmed().isEmpty(), said.constData());
}

void TestMetrics::optionsStayAsTheyWereUntilSwitchedOn()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("o.conf")), QSettings::IniFormat);
    OptionsLocation where{&settings, dir.filePath(QStringLiteral("email.dat"))};
    ProgramOptions o;
    QVERIFY(SaveProgramOptions(o, where));
    settings.sync();
    QVERIFY(!settings.contains(QStringLiteral("Option/Serve Metrics")));
    QVERIFY(!settings.contains(QStringLiteral("Option/Metrics Port")));

    o.ServeMetrics = true;
    o.MetricsPort = QStringLiteral("0.0.0.0:27123");
    QVERIFY(SaveProgramOptions(o, where));
    // Switched off again, the choice is kept.
    o.ServeMetrics = false;
    QVERIFY(SaveProgramOptions(o, where));
    ProgramOptions back;
    back.ServeMetrics = true;
    QVERIFY(LoadProgramOptions(back, where));
    QCOMPARE(back.ServeMetrics, false);
    QCOMPARE(back.MetricsPort, QStringLiteral("0.0.0.0:27123"));
    settings.sync();
    QCOMPARE(settings.value(QStringLiteral("Option/Serve Metrics")).toString(), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
