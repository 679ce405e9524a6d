// The workstation's own connectivity on real links: a network namespace
// with a veth link and a default route, brought down and up by the test;
// NetworkManager's connectivity from a stand-in on a private bus; and the
// engine with real TCP tests while the link is gone.
#include "peers/privatebus.h"
#include "peers/workstationnet.h"

#include "../support/enginefakes.h"

#include "core/engine.h"
#include "probes/tcpprobe.h"
#include "workstation/connectivitywatch.h"
#include "workstation/workstation.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

class TestConnectivity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void offlineAndBack_data();
    void offlineAndBack();
    void networkManagerConnectivity();
    void flappingLinkChangesAtMostOncePerQuietPeriod_data();
    void flappingLinkChangesAtMostOncePerQuietPeriod();
    void engineWhileTheLinkIsGone();

private:
    WorkstationNet m_net;
    bool m_up = false;
    QString m_why;
};

void TestConnectivity::initTestCase()
{
    m_up = m_net.start();
    m_why = m_net.error;
}

void TestConnectivity::init()
{
    REQUIRE_PEER(m_up, m_why);
    QVERIFY(m_net.restore());
}

void TestConnectivity::cleanupTestCase()
{
    m_net.stop();
}

void TestConnectivity::offlineAndBack_data()
{
    QTest::addColumn<QList<QStringList>>("prepare");
    QTest::addColumn<QList<QStringList>>("down");
    QTest::addColumn<QList<QStringList>>("up");
    const QString ws = m_net.ws, router = m_net.router;
    const QStringList v4Default{"-n", ws, "route", "replace", "default", "via", m_net.gateway};
    QTest::newRow("default route removed")
        << QList<QStringList>{} << QList<QStringList>{{"-n", ws, "route", "del", "default"}}
        << QList<QStringList>{v4Default};
    // A pulled cable: the link stays up but loses its carrier; its route stays.
    QTest::newRow("carrier lost") << QList<QStringList>{}
                                  << QList<QStringList>{{"-n", router, "link", "set", m_net.routerLink, "down"}}
                                  << QList<QStringList>{{"-n", router, "link", "set", m_net.routerLink, "up"}};
    // The kernel drops the routes of a link taken down without telling.
    QTest::newRow("link down") << QList<QStringList>{}
                               << QList<QStringList>{{"-n", ws, "link", "set", m_net.wsLink, "down"}}
                               << QList<QStringList>{{"-n", ws, "link", "set", m_net.wsLink, "up"}, v4Default};
    QTest::newRow("IPv6 default route alone")
        << QList<QStringList>{{"-n", ws, "route", "del", "default"},
                              {"-n", ws, "-6", "route", "replace", "default", "via", m_net.gateway6}}
        << QList<QStringList>{{"-n", ws, "-6", "route", "del", "default"}}
        << QList<QStringList>{{"-n", ws, "-6", "route", "replace", "default", "via", m_net.gateway6}};
}

void TestConnectivity::offlineAndBack()
{
    QFETCH(QList<QStringList>, prepare);
    QFETCH(QList<QStringList>, down);
    QFETCH(QList<QStringList>, up);
    for (const QStringList &step : prepare)
        QVERIFY2(runIp(step), qPrintable(step.join(u' ')));
    ConnectivityWatch watch(QDBusConnection(QStringLiteral("no-such-bus")));
    watch.setQuietPeriodMs(0);
    QVERIFY2(watch.error().isEmpty(), qPrintable(watch.error()));
    QVERIFY(watch.isOnline());
    QSignalSpy changes(&watch, &ConnectivityWatch::onlineChanged);

    for (const QStringList &step : down)
        QVERIFY2(runIp(step), qPrintable(step.join(u' ')));
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isOnline(), 2000);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toBool(), false);

    for (const QStringList &step : up)
        QVERIFY2(runIp(step), qPrintable(step.join(u' ')));
    QTRY_VERIFY_WITH_TIMEOUT(watch.isOnline(), 2000);
    QCOMPARE(changes.size(), 2);
}

void TestConnectivity::networkManagerConnectivity()
{
    PrivateSystemBus bus;
    REQUIRE_PEER(bus.start(), bus.error);
    Standin nm;
    REQUIRE_PEER(nm.start(bus.address, {QStringLiteral("nm"), QStringLiteral("1")}), nm.error);

    // A default route, but NetworkManager knows there is no connectivity.
    ConnectivityWatch watch(bus.connect());
    watch.setQuietPeriodMs(0);
    QVERIFY(watch.hasDefaultRoute());
    QTRY_COMPARE(watch.networkManagerConnectivity(), 1);
    QVERIFY(!watch.isOnline());

    QVERIFY(nm.command("connectivity 4"));
    QTRY_VERIFY(watch.isOnline());
    QVERIFY(nm.command("connectivity 1"));
    QTRY_VERIFY(!watch.isOnline());
    // "limited" or "portal" is still a network of this machine's own.
    QVERIFY(nm.command("connectivity 3"));
    QTRY_VERIFY(watch.isOnline());
    QVERIFY(nm.command("connectivity 1"));
    QTRY_VERIFY(!watch.isOnline());

    // NetworkManager goes away: the kernel's routes decide alone.
    nm.stop();
    QTRY_COMPARE(watch.networkManagerConnectivity(), -1);
    QVERIFY(watch.isOnline());
}

void TestConnectivity::flappingLinkChangesAtMostOncePerQuietPeriod_data()
{
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<QString>("down");
    QTest::addColumn<QString>("up");
    QTest::addColumn<QString>("phaseSeconds"); // how long each state lasts
    QTest::addColumn<int>("flaps");
    // The default route comes and goes five times a second (the kernel
    // reports a carrier no faster than once a second, a route at once).
    QTest::newRow("route, short quiet period")
        << 1000 << QStringLiteral("ip -n %1 route del default").arg(m_net.ws)
        << QStringLiteral("ip -n %1 route replace default via %2").arg(m_net.ws, m_net.gateway) << QStringLiteral("0.1")
        << 30;
    // The router's end goes down and up: the carrier flaps. The kernel tells
    // of carrier changes at most about once a second, so each state lasts
    // a little longer than that.
    QTest::newRow("carrier, the real 5 s")
        << int(ConnectivityWatch::DefaultQuietPeriodMs)
        << QStringLiteral("ip -n %1 link set %2 down").arg(m_net.router, m_net.routerLink)
        << QStringLiteral("ip -n %1 link set %2 up").arg(m_net.router, m_net.routerLink) << QStringLiteral("1.2") << 8;
}

void TestConnectivity::flappingLinkChangesAtMostOncePerQuietPeriod()
{
    QFETCH(int, quietMs);
    QFETCH(QString, down);
    QFETCH(QString, up);
    QFETCH(QString, phaseSeconds);
    QFETCH(int, flaps);
    ConnectivityWatch watch(QDBusConnection(QStringLiteral("no-such-bus")));
    watch.setQuietPeriodMs(quietMs);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> changedAt;
    connect(&watch, &ConnectivityWatch::onlineChanged, this, [&] { changedAt << clock.elapsed(); });

    QProcess flapper;
    flapper.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("for i in $(seq %1); do %2; sleep %4; %3; sleep %4; done")
                                                                   .arg(flaps)
                                                                   .arg(down, up, phaseSeconds)});
    QVERIFY(flapper.waitForStarted(5000));
    int rawFlips = 0;
    bool lastRaw = watch.isOnlineNow();
    while (flapper.state() != QProcess::NotRunning) {
        QTest::qWait(20);
        if (watch.isOnlineNow() != lastRaw) {
            lastRaw = !lastRaw;
            ++rawFlips;
        }
    }
    QCOMPARE(flapper.exitCode(), 0);
    // The flapping was seen (on a busy machine the kernel may fold a quick
    // down and up of the carrier into one), but acted on at most once per
    // quiet period.
    QVERIFY2(rawFlips >= flaps / 2, qPrintable(QStringLiteral("%1 flips seen").arg(rawFlips)));
    QVERIFY(changedAt.size() >= 2);
    for (qsizetype i = 1; i < changedAt.size(); ++i)
        QVERIFY2(changedAt.at(i) - changedAt.at(i - 1) >= quietMs - 5,
                 qPrintable(QStringLiteral("changes at %1 and %2 ms").arg(changedAt.at(i - 1)).arg(changedAt.at(i))));
    // The link ended up: after the quiet period that state wins.
    QTRY_VERIFY_WITH_TIMEOUT(watch.isOnline(), quietMs + 2000);
}

void TestConnectivity::engineWhileTheLinkIsGone()
{
    // A server on this machine's loopback and one at the router.
    QTcpServer localServer;
    QVERIFY(localServer.listen(QHostAddress::LocalHost));
    quint16 remotePort = 0;
    const int remoteServer = m_net.listenAtRouter(&remotePort);
    QVERIFY(remoteServer >= 0);
    const auto closeRemote = qScopeGuard([remoteServer] { ::close(remoteServer); });

    MonitorEngine engine;
    TcpConnectProbe probe(&engine);
    probe.setConnectTimeout(1000); // a test that spans the outage fails fast
    RecordingEventSink events;
    RecordingAlertSink alerts;
    engine.setProbe(okTcpConnect, &probe);
    engine.setEventSink(&events);
    engine.setAlertSink(&alerts);
    engine.setResumeGraceMs(200);
    QTemporaryDir data;
    Workstation workstation(data.filePath(QStringLiteral("pauses.dat")), QDBusConnection(QStringLiteral("no-such-bus")));
    workstation.connectivity().setQuietPeriodMs(0);
    workstation.attach(&engine);
    QVERIFY(engine.isOnline());

    auto add = [&](const QString &host, quint16 port, int sec) {
        ObserverRecord rec = Records::newRecord(okTcpConnect);
        rec.setTarget(host);
        rec.params<TcpConnectParams>()->Port = port;
        rec.IntervalMin = 0;
        rec.IntervalSec = sec;
        engine.AppendObject(rec, host);
        return engine.count() - 1;
    };
    const int local = add(QStringLiteral("127.0.0.1"), localServer.serverPort(), 1);
    const int remoteTicking = add(m_net.gateway, remotePort, 1);
    const int remoteOnDemand = add(m_net.gateway, remotePort, 0); // never timed
    QTRY_VERIFY(engine.testsInFlight() == 0 && engine.object(remoteOnDemand)->status == QLatin1String("OK"));
    QCOMPARE(engine.object(local)->status, QStringLiteral("OK"));
    QCOMPARE(engine.object(remoteTicking)->status, QStringLiteral("OK"));
    events.lines.clear();
    alerts.alerts.clear();
    engine.StartButtonClick(true);
    events.lines.clear();

    // The cable is pulled.
    QSignalSpy outcomes(&engine, &MonitorEngine::outcomeReported);
    QVERIFY(runIp({"-n", m_net.router, "link", "set", m_net.routerLink, "down"}));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isOnline(), 2000);
    engine.RefreshToolButtonClick(remoteOnDemand);
    QTest::qWait(3500);
    QCOMPARE(engine.object(remoteTicking)->status, MonitorEngine::offlineText());
    QCOMPARE(engine.object(remoteOnDemand)->status, MonitorEngine::offlineText());
    QCOMPARE(engine.object(remoteTicking)->record.LastResult, QStringLiteral("OK"));
    QCOMPARE(events.lines, QStringList());
    QCOMPARE(alerts.alerts, QStringList());
    // The object on this machine went on being tested, and passing.
    int localOutcomes = 0;
    for (const QList<QVariant> &o : std::as_const(outcomes)) {
        // A remote test that passed just before the cable went is no fault.
        QVERIFY(o.at(0).toInt() == local || o.at(1).value<Outcome>().pass);
        localOutcomes += o.at(0).toInt() == local;
    }
    QVERIFY2(localOutcomes >= 2, qPrintable(QString::number(localOutcomes)));
    QCOMPARE(engine.object(local)->status, QStringLiteral("OK"));

    // Back: the object that is never timed is tested at once.
    const QString lastTest = engine.object(remoteOnDemand)->lastTest;
    QVERIFY(runIp({"-n", m_net.router, "link", "set", m_net.routerLink, "up"}));
    QTRY_VERIFY_WITH_TIMEOUT(engine.isOnline(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(engine.object(remoteOnDemand)->status, QStringLiteral("OK"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(engine.object(remoteTicking)->status, QStringLiteral("OK"), 3000);
    QCOMPARE(engine.model()->index(remoteOnDemand, 0).data(ObserverRowModel::StatusImageRole).toInt(), 1);
    QVERIFY(engine.object(remoteOnDemand)->lastTest != lastTest || lastTest.isEmpty());
    QCOMPARE(events.lines, QStringList());
    QCOMPARE(alerts.alerts, QStringList());
}

QTEST_GUILESS_MAIN(TestConnectivity)
#include "test_connectivity.moc"
