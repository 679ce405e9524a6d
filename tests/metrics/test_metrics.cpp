// The metrics endpoint: the text it serves for the objects' states, the
// requests it answers and refuses, its bounds under garbage, huge, slow and
// many requests, promtool's verdict on a scrape, and the options that switch
// it on without changing what a user who never does has stored.
#include "core/engine.h"
#include "core/records.h"
#include "metrics/metricsserver.h"
#include "metrics/metricstext.h"
#include "settings/programoptions.h"

#include "metricsclient.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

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
    void connectionCap();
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

void TestMetrics::connectionCap()
{
    MonitorEngine engine;
    MetricsServer server(&engine);
    MetricsServer::Limits limits;
    limits.maxConnections = 4;
    limits.requestTimeoutMs = 1000;
    server.setLimits(limits);
    QString error;
    QVERIFY(server.listen(MetricsAddress{QHostAddress(QHostAddress::LocalHost), 0}, &error));
    const quint16 port = server.serverAddress().port;
    std::vector<std::unique_ptr<HttpRequest>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(std::make_unique<HttpRequest>(port, QByteArray()));
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 4, 5000);
    // One more is closed at once, long before the idle ones time out.
    QElapsedTimer t;
    t.start();
    const HttpReply refused = fetch(port, "GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(refused.closed);
    QVERIFY(refused.bytes.isEmpty());
    QVERIFY(t.elapsed() < limits.requestTimeoutMs);
    // Once they are gone, scrapes are served again.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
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
