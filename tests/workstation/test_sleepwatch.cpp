// Sleep and wake: logind's PrepareForSleep from a stand-in on a private
// system bus, and the boot-time clock running ahead of the monotonic one.
#include "peers/privatebus.h"

#include "../support/enginefakes.h"

#include "core/engine.h"
#include "workstation/sleepwatch.h"
#include "workstation/workstation.h"

#include <QtTest>

class TestSleepWatch : public QObject
{
    Q_OBJECT

private slots:
    void logindAnnouncesSleepAndWake();
    void sleepAndWakeDriveTheEngine();
    void clockJump_data();
    void clockJump();
    void wakeSeenByClocksFirstIsReportedOnce();
    void withoutLogindOrBusTheClocksAlone();

private:
    bool startLogind(PrivateSystemBus &bus, Standin &logind)
    {
        if (!bus.start()) {
            m_why = bus.error;
            return false;
        }
        if (!logind.start(bus.address, {QStringLiteral("logind")})) {
            m_why = logind.error;
            return false;
        }
        return true;
    }
    QString m_why;
};

void TestSleepWatch::logindAnnouncesSleepAndWake()
{
    PrivateSystemBus bus;
    Standin logind;
    REQUIRE_PEER(startLogind(bus, logind), m_why);
    SleepWatch watch(bus.connect());
    QVERIFY(logind.expect("inhibit sleep Velmora_Sentrova delay"));
    QTRY_VERIFY(watch.holdsDelayLock());
    QVERIFY(watch.hasLogind());

    // The lock is still held while the sleep is being handled, and given
    // back right after.
    bool heldWhileHandled = false;
    connect(&watch, &SleepWatch::aboutToSleep, this, [&] { heldWhileHandled = watch.holdsDelayLock(); });
    QSignalSpy sleeping(&watch, &SleepWatch::aboutToSleep);
    QSignalSpy resumed(&watch, &SleepWatch::resumed);
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(logind.command("sleep"));
    QTRY_COMPARE(sleeping.size(), 1);
    QVERIFY(heldWhileHandled);
    QVERIFY(logind.expect("released"));
    QVERIFY(!watch.holdsDelayLock());
    QVERIFY(watch.isAsleep());

    QTest::qWait(50);
    QVERIFY(logind.command("wake"));
    QTRY_COMPARE(resumed.size(), 1);
    const QDateTime from = resumed.first().at(0).toDateTime();
    const QDateTime to = resumed.first().at(1).toDateTime();
    QVERIFY(from >= before.addSecs(-1));
    QVERIFY(from < to);
    // Awake, the watch takes a new lock for the next sleep.
    QVERIFY(logind.expect("inhibit sleep"));
    QTRY_VERIFY(watch.holdsDelayLock());
    QCOMPARE(sleeping.size(), 1);
}

void TestSleepWatch::sleepAndWakeDriveTheEngine()
{
    PrivateSystemBus bus;
    Standin logind;
    REQUIRE_PEER(startLogind(bus, logind), m_why);
    QTemporaryDir data;
    MonitorEngine engine;
    DeferredProbe probe(engine);
    RecordingEventSink events;
    RecordingAlertSink alerts;
    engine.setProbe(okFolderSize, &probe);
    engine.setEventSink(&events);
    engine.setAlertSink(&alerts);
    engine.setResumeGraceMs(200);
    engine.setNetworkWaitMs(200);
    Workstation workstation(data.filePath(QStringLiteral("pauses.dat")), bus.connect());
    workstation.attach(&engine);
    QVERIFY(logind.expect("inhibit sleep"));

    ObserverRecord rec = Records::newRecord(okFolderSize);
    rec.setTarget(QStringLiteral("/srv/a"));
    rec.IntervalMin = 10; // ticks play no part in this test
    rec.LastResult = QStringLiteral("OK");
    engine.AppendObject(rec, QStringLiteral("/srv/a"));
    engine.StartButtonClick(true);
    QVERIFY(engine.isTestInFlight(0));

    // Asleep: the test in flight ends without an outcome, none starts.
    QVERIFY(logind.command("sleep"));
    QTRY_VERIFY(engine.isSuspended());
    QCOMPARE(probe.cancelled, 1);
    QVERIFY(!engine.isTestInFlight(0));
    probe.pass = false;
    probe.finish(0);
    engine.fireTick(0);
    QCOMPARE(probe.started.size(), 1);
    QVERIFY(logind.expect("released"));

    // Awake: after the network and the grace period, one test of the object;
    // its failure persists, so it is logged and alerted once.
    QSignalSpy holding(&engine, &MonitorEngine::holdingChanged);
    QVERIFY(logind.command("wake"));
    QTRY_VERIFY(!engine.isSuspended());
    QVERIFY(engine.isHoldingFailures());
    QTRY_COMPARE_WITH_TIMEOUT(probe.started.size(), 2, 5000);
    QVERIFY(!engine.isHoldingFailures());
    probe.finish(1);
    QCOMPARE(alerts.alerts, QStringList{"0|/srv/a Fake Error|Dead"});
    QCOMPARE(events.lines.size(), 2); // Started, and the Dead line
}

void TestSleepWatch::clockJump_data()
{
    QTest::addColumn<qint64>("growthMs");
    QTest::addColumn<qint64>("wallStepMs");
    QTest::addColumn<bool>("woke");
    QTest::newRow("steady") << qint64(0) << qint64(0) << false;
    QTest::newRow("drift of a loaded machine") << qint64(400) << qint64(0) << false;
    QTest::newRow("at the threshold") << qint64(3000) << qint64(0) << false;
    QTest::newRow("wall clock set forward by hand") << qint64(0) << qint64(3600 * 1000) << false;
    QTest::newRow("ten seconds asleep") << qint64(10000) << qint64(0) << true;
    QTest::newRow("a night asleep") << qint64(8 * 3600 * 1000) << qint64(0) << true;
}

void TestSleepWatch::clockJump()
{
    QFETCH(qint64, growthMs);
    QFETCH(qint64, wallStepMs);
    QFETCH(bool, woke);
    SleepWatch watch(QDBusConnection(QStringLiteral("no-such-bus")));
    SleepWatch::ClockSample clocks{5000000, 1000000};
    QDateTime wall(QDate(2024, 5, 6), QTime(9, 0));
    watch.setClockSource([&clocks] { return clocks; });
    watch.setWallClock([&wall] { return wall; });
    QSignalSpy resumed(&watch, &SleepWatch::resumed);

    clocks.monotonicMs += 2000;
    clocks.bootMs += 2000 + growthMs;
    wall = wall.addMSecs(2000 + growthMs + wallStepMs);
    watch.checkClocks();
    QCOMPARE(resumed.size(), woke ? 1 : 0);
    if (woke) {
        QCOMPARE(resumed.first().at(1).toDateTime(), wall);
        QCOMPARE(resumed.first().at(0).toDateTime(), wall.addMSecs(-growthMs));
    }
    // The same sleep is not seen twice.
    clocks.monotonicMs += 2000;
    clocks.bootMs += 2000;
    watch.checkClocks();
    QCOMPARE(resumed.size(), woke ? 1 : 0);
}

void TestSleepWatch::wakeSeenByClocksFirstIsReportedOnce()
{
    PrivateSystemBus bus;
    Standin logind;
    REQUIRE_PEER(startLogind(bus, logind), m_why);
    SleepWatch watch(bus.connect());
    SleepWatch::ClockSample clocks{5000000, 1000000};
    watch.setClockSource([&clocks] { return clocks; });
    QVERIFY(logind.expect("inhibit sleep"));
    QSignalSpy resumed(&watch, &SleepWatch::resumed);

    QVERIFY(logind.command("sleep"));
    QTRY_VERIFY(watch.isAsleep());
    // The process runs again and its clock check comes before logind's
    // signal.
    clocks.bootMs += 60000;
    watch.checkClocks();
    QCOMPARE(resumed.size(), 1);
    QVERIFY(logind.command("wake"));
    QVERIFY(logind.expect("inhibit sleep"));
    QTRY_VERIFY(watch.holdsDelayLock());
    QCOMPARE(resumed.size(), 1);
    // Nor do the clocks see it once more.
    watch.checkClocks();
    QCOMPARE(resumed.size(), 1);
}

void TestSleepWatch::withoutLogindOrBusTheClocksAlone()
{
    // A bus without logind: the request for the lock fails, silently.
    PrivateSystemBus bus;
    REQUIRE_PEER(bus.start(), bus.error);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    {
        SleepWatch watch(bus.connect());
        QTest::qWait(200);
        QVERIFY(!watch.hasLogind());
        QVERIFY(!watch.holdsDelayLock());
    }
    // No system bus at all: the default watch starts all the same.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    SleepWatch watch;
    QVERIFY(!watch.hasLogind());
    SleepWatch::ClockSample clocks = SleepWatch::systemClocks();
    watch.setClockSource([&clocks] { return clocks; });
    QSignalSpy resumed(&watch, &SleepWatch::resumed);
    clocks.bootMs += 30000;
    watch.checkClocks();
    QCOMPARE(resumed.size(), 1);
    // The real clocks: the boot-time clock never runs behind the monotonic.
    const SleepWatch::ClockSample now = SleepWatch::systemClocks();
    QVERIFY(now.bootMs >= now.monotonicMs);
}

QTEST_GUILESS_MAIN(TestSleepWatch)
#include "test_sleepwatch.moc"
