// The engine while its own workstation is offline, asleep or waking, and
// objects paused: on real QTimers with probes the test controls.
#include "../support/enginefakes.h"

#include "core/engine.h"

#include <QtTest>

namespace {

// Targets beginning with "/" are on this machine, the others are not.
class PathsAreLocal : public TargetLocality
{
public:
    // A target counts as local only when it starts with "/", so "/var/data" and "/srv" are local
    // and "db.example" is remote; the tests rely on this split to see which objects go
    // inconclusive while offline.
    bool isLocalTarget(const ObserverRecord &record) override { return record.target().startsWith(QLatin1Char('/')); }
};

// Stores pauses in memory, keyed by object identity, so tests can inspect what the engine records.
// The hash holds only pauses that are still set.
class MemoryPauseBook : public PauseBook
{
public:
    QHash<QUuid, QDateTime> until;
    // QHash::value returns an invalid QDateTime for an identity it does not hold, which the engine
    // can read as "not paused".
    QDateTime pausedUntil(const QUuid &identity) const override { return until.value(identity); }
    void setPausedUntil(const QUuid &identity, const QDateTime &when) override
    {
        // An invalid time clears the pause and removes the entry, so pauseEndsByItself can expect
        // an empty book once the pause has run out.
        if (when.isValid())
            until.insert(identity, when);
        else
            until.remove(identity);
    }
};

// Builds a folder-size record with a 0-minute interval and the given seconds. The default sec of 0
// gives a 0:0 interval, which the wake test treats as never timed.
ObserverRecord object(const QString &target, int sec = 0)
{
    ObserverRecord rec = Records::newRecord(okFolderSize);
    rec.setTarget(target);
    rec.IntervalMin = 0;
    rec.IntervalSec = sec;
    rec.LastResult = QStringLiteral("OK"); // loaded from a project: passing so far
    return rec;
}

// The engine with its sinks, a locality and a started observer; the probe
// ends at once (ScriptedProbe) or when the test says (DeferredProbe).
template <class Probe>
struct RigOf {
    // The engine is declared first because members are built in declaration order and the probe's
    // initializer takes the engine by reference.
    MonitorEngine engine;
    Probe probe{engine};
    RecordingEventSink events;
    RecordingAlertSink alerts;
    PathsAreLocal locality;
    RigOf()
    {
        engine.setProbe(okFolderSize, &probe);
        engine.setEventSink(&events);
        engine.setAlertSink(&alerts);
        engine.setTargetLocality(&locality);
        // A 50 ms grace keeps the QTRY waits short; tests that need a longer hold raise it (300
        // ms, 60 s).
        engine.setResumeGraceMs(50);
        // The 60 s network wait outlasts every test, so a wake without the network keeps holding
        // unless a test lowers it, as the "gone for good" row does with 200 ms.
        engine.setNetworkWaitMs(60000);
        // Observation starts before any object exists. The start's log lines are then cleared, so
        // each test counts only the lines it causes.
        engine.StartButtonClick(true);
        events.lines.clear();
    }
    // AppendObject adds at the end, so the new object's index is count() - 1. Appending starts a
    // test right away, which is why callers clear probe.tested after adding.
    int add(const QString &target, int sec = 0)
    {
        engine.AppendObject(object(target, sec), target);
        return engine.count() - 1;
    }
    const ObserverObject &at(int i) { return *engine.object(i); }
    // Reads the status image of column 0. In these tests a failure shows 0, a pass shows 1, and
    // offline or paused rows show InconclusiveImage.
    int image(int i)
    {
        return engine.model()->index(i, 0).data(ObserverRowModel::StatusImageRole).toInt();
    }
};
using Rig = RigOf<ScriptedProbe>;
using LateRig = RigOf<DeferredProbe>;

} // namespace

class TestEngineWorkstation : public QObject
{
    Q_OBJECT

private slots:
    void offlineRemoteObjectsAreInconclusive();
    void outcomeArrivingOffline_data();
    void outcomeArrivingOffline();
    void backOnlineRetestsInconclusiveAtOnce();
    void failuresAreHeldUntilTheyPersist_data();
    void failuresAreHeldUntilTheyPersist();
    void goingOfflineTurnsHeldRemoteFailuresInconclusive();

    void sleepCancelsTestsAndStopsTicks();
    void wakeWaitsForTheNetwork_data();
    void wakeWaitsForTheNetwork();
    void unannouncedWakeCancelsTestsThatSpannedIt();

    void pausedObjectIsNotTested();
    void pauseDropsTheTestUnderWay();
    void pauseEndsByItself();
    void pausedText_data();
    void pausedText();
    void pauseBookKeepsPausesAcrossAppend();
};

void TestEngineWorkstation::offlineRemoteObjectsAreInconclusive()
{
    Rig r;
    const int remote = r.add("db.example", 1);
    const int local = r.add("/var/data", 1);
    const QString lastTest = r.at(remote).lastTest;
    // Both objects were tested when they were appended; clearing leaves only what happens while
    // offline.
    r.probe.tested.clear();

    r.engine.setOnline(false);
    // Fail is queued so that a remote test, had one run, would change LastResult; LastResult
    // staying "OK" proves no test ran.
    r.probe.next = ScriptedProbe::Fail;
    r.engine.fireTick(remote);
    r.engine.RefreshToolButtonClick(remote);
    r.engine.fireTick(local);

    // The remote object is not tested; its row says why, in grey.
    QCOMPARE(r.probe.tested, QStringList{"/var/data"});
    QCOMPARE(r.at(remote).status, MonitorEngine::offlineText());
    QCOMPARE(ObserverRowModel::causeText(r.at(remote)), MonitorEngine::offlineText());
    QCOMPARE(r.image(remote), ObserverRowModel::InconclusiveImage);
    QCOMPARE(r.at(remote).lastTest, lastTest);
    QCOMPARE(r.at(remote).record.LastResult, QStringLiteral("OK"));
    // The local one fails as usual: logged and alerted.
    QCOMPARE(r.events.lines.size(), 1);
    QVERIFY(r.events.lines.first().contains(QLatin1String("/var/data failed")));
    QCOMPARE(r.alerts.alerts, QStringList{"1|/var/data Fake Error|Dead"});
    QCOMPARE(r.image(local), 0);
}

void TestEngineWorkstation::outcomeArrivingOffline_data()
{
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("status");
    // The expected line count also serves as the expected alert count.
    QTest::addColumn<int>("lines");
    // A failure says nothing about the target while this machine is cut off.
    QTest::newRow("failure") << false << MonitorEngine::offlineText() << 0;
    // A pass is real whatever the network: reported as usual.
    QTest::newRow("pass") << true << QStringLiteral("OK") << 1;
}

void TestEngineWorkstation::outcomeArrivingOffline()
{
    QFETCH(bool, pass);
    QFETCH(QString, status);
    QFETCH(int, lines);
    LateRig r;
    ObserverRecord rec = object("mail.example");
    // The stored result is set opposite to the outcome that will arrive, so that outcome is always
    // a change. Zero lines in the failure row therefore means the outcome was suppressed, not that
    // nothing changed.
    rec.LastResult = pass ? QStringLiteral("Fake Error") : QStringLiteral("OK");
    r.engine.AppendObject(rec, QStringLiteral("mail.example"));
    // DeferredProbe only ends a test when finish() is called, so this test is still running when
    // the network drops.
    QVERIFY(r.engine.isTestInFlight(0));

    r.engine.setOnline(false);
    r.probe.pass = pass;
    r.probe.finish(0);
    QCOMPARE(r.at(0).status, status);
    QCOMPARE(r.events.lines.size(), lines);
    QCOMPARE(r.alerts.alerts.size(), lines);
    QVERIFY(!r.engine.isTestInFlight(0));
}

void TestEngineWorkstation::backOnlineRetestsInconclusiveAtOnce()
{
    Rig r;
    const int remote = r.add("db.example", 0); // never timed: only the return can test it
    r.engine.setOnline(false);
    r.engine.RefreshToolButtonClick(remote);
    QCOMPARE(r.at(remote).status, MonitorEngine::offlineText());
    r.probe.tested.clear();

    // Coming back online starts a hold (first signal); the 50 ms grace ending it gives the second
    // signal, which QTRY waits for.
    QSignalSpy holding(&r.engine, &MonitorEngine::holdingChanged);
    r.engine.setOnline(true);
    QCOMPARE(r.probe.tested, QStringList{"db.example"});
    QCOMPARE(r.at(remote).status, QStringLiteral("OK"));
    QCOMPARE(r.image(remote), 1);
    QCOMPARE(r.events.lines.size(), 0); // LastResult was OK already
    QCOMPARE(holding.size(), 1);
    QTRY_COMPARE(holding.size(), 2);
    // Nothing held: nothing tested again when the hold ends.
    QCOMPARE(r.probe.tested.size(), 1);
}

void TestEngineWorkstation::failuresAreHeldUntilTheyPersist_data()
{
    QTest::addColumn<bool>("afterWake");
    QTest::addColumn<bool>("persists");
    QTest::newRow("wake, still failing") << true << true;
    QTest::newRow("wake, passing again") << true << false;
    QTest::newRow("reconnection, still failing") << false << true;
    QTest::newRow("reconnection, passing again") << false << false;
}

void TestEngineWorkstation::failuresAreHeldUntilTheyPersist()
{
    QFETCH(bool, afterWake);
    QFETCH(bool, persists);
    Rig r;
    const int o = r.add("web.example", 0);
    // A 300 ms grace leaves time to run the failing test below while the hold lasts.
    r.engine.setResumeGraceMs(300);
    if (afterWake) {
        r.engine.setSuspended(true);
        r.engine.setSuspended(false);
    } else {
        r.engine.setOnline(false);
        r.engine.setOnline(true);
    }
    QVERIFY(r.engine.isHoldingFailures());

    // A failure within the grace period shows in the row only.
    r.probe.next = ScriptedProbe::Fail;
    // A failure during the hold changes the row's status and image but not LastResult, and logs
    // and alerts nothing.
    r.engine.RunTest(o);
    QCOMPARE(r.at(o).status, QStringLiteral("Error"));
    QCOMPARE(r.image(o), 0);
    QCOMPARE(r.at(o).record.LastResult, QStringLiteral("OK"));
    QVERIFY(r.events.lines.isEmpty());
    QVERIFY(r.alerts.alerts.isEmpty());

    // The test after the grace period decides.
    r.probe.tested.clear();
    // Set before the hold ends, because the engine retests the held object when the grace expires
    // and that retest takes this outcome.
    r.probe.next = persists ? ScriptedProbe::Fail : ScriptedProbe::Pass;
    QTRY_VERIFY(!r.engine.isHoldingFailures());
    QCOMPARE(r.probe.tested, QStringList{"web.example"});
    QCOMPARE(r.events.lines.size(), persists ? 1 : 0);
    QCOMPARE(r.alerts.alerts, persists ? QStringList{"0|web.example Fake Error|Dead"} : QStringList());
    QCOMPARE(r.at(o).status, persists ? QStringLiteral("Error") : QStringLiteral("OK"));
}

void TestEngineWorkstation::goingOfflineTurnsHeldRemoteFailuresInconclusive()
{
    Rig r;
    const int remote = r.add("web.example");
    const int local = r.add("/srv");
    // A 60 s grace keeps both failures held for the whole test. Going offline then turns only the
    // remote one into the offline text; the local one keeps "Error", and neither is logged.
    r.engine.setResumeGraceMs(60000);
    r.engine.setOnline(false);
    r.engine.setOnline(true);
    r.probe.next = ScriptedProbe::Fail;
    r.engine.RunTest(remote);
    r.engine.RunTest(local);
    r.engine.setOnline(false);
    QCOMPARE(r.at(remote).status, MonitorEngine::offlineText());
    QCOMPARE(r.at(local).status, QStringLiteral("Error"));
    QVERIFY(r.events.lines.isEmpty());
}

void TestEngineWorkstation::sleepCancelsTestsAndStopsTicks()
{
    LateRig r;
    r.add("/a", 1);
    // Ends the test started by the append, so the row shows OK before the second test, which
    // becomes probe index 1.
    r.probe.finish(0);
    QCOMPARE(r.at(0).status, QStringLiteral("OK"));
    r.engine.RunTest(0);
    QCOMPARE(r.at(0).status, QStringLiteral("TEST"));

    r.engine.setSuspended(true);
    QCOMPARE(r.probe.cancelled, 1);
    QVERIFY(!r.engine.isTestInFlight(0));
    // The row shows the last outcome again, and the cancelled test's late
    // outcome reaches nothing.
    QCOMPARE(r.at(0).status, QStringLiteral("OK"));
    r.probe.pass = false;
    // The late outcome of the cancelled test, index 1: it fails, yet the row keeps "OK" and
    // nothing is logged.
    r.probe.finish(1);
    QCOMPARE(r.at(0).status, QStringLiteral("OK"));
    QVERIFY(r.events.lines.isEmpty());

    // Asleep, nothing is tested.
    r.engine.fireTick(0);
    r.engine.RefreshAll1Click();
    // Still two tests started: neither the tick nor Refresh All started one while suspended.
    QCOMPARE(r.probe.started.size(), 2);
}

void TestEngineWorkstation::wakeWaitsForTheNetwork_data()
{
    QTest::addColumn<bool>("networkBack");
    QTest::newRow("network back") << true;
    QTest::newRow("network gone for good") << false;
}

void TestEngineWorkstation::wakeWaitsForTheNetwork()
{
    QFETCH(bool, networkBack);
    Rig r;
    const int timedRemote = r.add("web.example", 30);
    const int timedLocal = r.add("/srv", 30);
    r.add("/never", 0); // 0:0 is never timed: not tested after a wake either
    // In the "gone for good" row, 200 ms bounds the wait, so the hold ends with the network still
    // absent.
    r.engine.setNetworkWaitMs(networkBack ? 60000 : 200);
    r.engine.setSuspended(true);
    // Offline is set after the suspend, so the wake below finds no network.
    r.engine.setOnline(false);
    r.probe.tested.clear();

    r.engine.setSuspended(false);
    QVERIFY(r.engine.isHoldingFailures());
    // 120 ms is longer than the 50 ms grace, so nothing tested yet shows the wake waits for the
    // network, not just the grace.
    QTest::qWait(120);
    QVERIFY(r.probe.tested.isEmpty());
    if (networkBack)
        r.engine.setOnline(true);
    QTRY_VERIFY(!r.engine.isHoldingFailures());
    // Every timed object once: a remote one while the network is still
    // away is inconclusive without a test.
    if (networkBack) {
        QCOMPARE(r.probe.tested, (QStringList{"web.example", "/srv"}));
        QCOMPARE(r.at(timedRemote).status, QStringLiteral("OK"));
    } else {
        QCOMPARE(r.probe.tested, QStringList{"/srv"});
        QCOMPARE(r.at(timedRemote).status, MonitorEngine::offlineText());
    }
    QCOMPARE(r.at(timedLocal).status, QStringLiteral("OK"));
}

void TestEngineWorkstation::unannouncedWakeCancelsTestsThatSpannedIt()
{
    LateRig r;
    r.add("/a");
    QVERIFY(r.engine.isTestInFlight(0));
    r.engine.setSuspended(false); // the clocks saw a sleep nobody announced
    QCOMPARE(r.probe.cancelled, 1);
    QVERIFY(!r.engine.isTestInFlight(0));
    // An unannounced wake both cancels the spanning test and starts a hold, as an announced wake
    // does.
    QVERIFY(r.engine.isHoldingFailures());
}

void TestEngineWorkstation::pausedObjectIsNotTested()
{
    Rig r;
    QDateTime now(QDate(2024, 5, 6), QTime(14, 0));
    // A fixed 14:00 clock makes the text predictable: a pause of 3600 s reads "paused until
    // 15:00".
    r.engine.setClock([&now] { return now; });
    const int o = r.add("/srv", 1);
    QVERIFY(!r.at(o).record.KeepIdentity);
    r.probe.tested.clear();

    r.engine.pause(o, now.addSecs(3600));
    QVERIFY(r.engine.isPaused(o));
    QCOMPARE(r.at(o).status, QStringLiteral("paused until 15:00"));
    QCOMPARE(r.image(o), ObserverRowModel::InconclusiveImage);
    // Pausing sets KeepIdentity, which makes a saved project file keep this object's identity.
    QVERIFY(r.at(o).record.KeepIdentity);
    r.engine.fireTick(o);
    r.engine.RefreshToolButtonClick(o);
    r.engine.RefreshAll1Click();
    QVERIFY(r.probe.tested.isEmpty());

    // Resumed by hand: tested at once.
    r.probe.next = ScriptedProbe::Fail;
    // Resuming tests the object at once; the queued Fail gives "Error" and one log line.
    r.engine.resume(o);
    QVERIFY(!r.engine.isPaused(o));
    QCOMPARE(r.probe.tested, QStringList{"/srv"});
    QCOMPARE(r.at(o).status, QStringLiteral("Error"));
    QCOMPARE(r.events.lines.size(), 1);

    // A time that is not in the future pauses nothing.
    r.engine.pause(o, now);
    QVERIFY(!r.engine.isPaused(o));
}

void TestEngineWorkstation::pauseDropsTheTestUnderWay()
{
    LateRig r;
    r.add("/a");
    // The pause comes while the append's test is still running; that test's failing outcome at
    // finish(0) is then dropped.
    r.engine.pause(0, QDateTime::currentDateTime().addSecs(600));
    r.probe.pass = false;
    r.probe.finish(0);
    QVERIFY(r.engine.isPaused(0));
    QVERIFY(r.at(0).status.startsWith(QLatin1String("paused until ")));
    QVERIFY(r.events.lines.isEmpty());
    // Resumed, it is tested afresh.
    r.engine.resume(0);
    // A second started test means the resume began a fresh one, shown as "TEST" because the
    // deferred probe has not finished it.
    QCOMPARE(r.probe.started.size(), 2);
    QCOMPARE(r.at(0).status, QStringLiteral("TEST"));
}

void TestEngineWorkstation::pauseEndsByItself()
{
    Rig r;
    r.engine.setClock({});
    const int o = r.add("/srv");
    MemoryPauseBook book;
    r.engine.setPauseBook(&book);
    r.probe.tested.clear();
    // A 300 ms pause is ended by the engine's own timer, which QTRY waits up to 5 s for. The book
    // gains the entry here and loses it when the pause ends.
    r.engine.pause(o, QDateTime::currentDateTime().addMSecs(300));
    QCOMPARE(book.until.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!r.engine.isPaused(o), 5000);
    QCOMPARE(r.probe.tested, QStringList{"/srv"});
    QCOMPARE(r.at(o).status, QStringLiteral("OK"));
    QVERIFY(book.until.isEmpty());
}

void TestEngineWorkstation::pausedText_data()
{
    QTest::addColumn<QDateTime>("until");
    QTest::addColumn<QString>("text");
    // Both rows use a 14:00 "now". Fifteen minutes later on the same day shows only the time,
    // 14:15. A time after midnight is prefixed with the system locale's short date, so the
    // expected text is built with QLocale::system() to match any machine.
    const QDateTime now(QDate(2024, 5, 6), QTime(14, 0));
    QTest::newRow("today") << now.addSecs(15 * 60) << QStringLiteral("paused until 14:15");
    QTest::newRow("after midnight") << QDateTime(QDate(2024, 5, 7), QTime(1, 5))
                                    << QStringLiteral("paused until ") +
                                           QLocale::system().toString(QDate(2024, 5, 7), QLocale::ShortFormat) +
                                           QStringLiteral(" 01:05");
}

void TestEngineWorkstation::pausedText()
{
    QFETCH(QDateTime, until);
    QFETCH(QString, text);
    // The reference time is passed in directly, so the result does not depend on any engine clock.
    QCOMPARE(MonitorEngine::pausedText(until, QDateTime(QDate(2024, 5, 6), QTime(14, 0))), text);
}

void TestEngineWorkstation::pauseBookKeepsPausesAcrossAppend()
{
    MemoryPauseBook book;
    const QUuid paused = QUuid::createUuid();
    const QUuid ended = QUuid::createUuid();
    // The book is filled before the engine sees it: one pause has an hour left, and the other
    // ended a minute ago.
    book.until.insert(paused, QDateTime::currentDateTime().addSecs(3600));
    book.until.insert(ended, QDateTime::currentDateTime().addSecs(-60));

    Rig r;
    r.engine.setClock({});
    r.engine.setPauseBook(&book);
    ObserverRecord a = object("/paused");
    a.Identity = paused;
    ObserverRecord b = object("/ended");
    b.Identity = ended;
    r.engine.AppendObject(a, QStringLiteral("/paused"));
    r.engine.AppendObject(b, QStringLiteral("/ended"));
    // Only the object whose pause expired is tested on append; the paused one is skipped.
    QCOMPARE(r.probe.tested, QStringList{"/ended"});
    QVERIFY(r.engine.isPaused(0));
    QVERIFY(r.at(0).record.KeepIdentity);
    QVERIFY(r.at(0).status.startsWith(QLatin1String("paused until ")));
    QVERIFY(!r.engine.isPaused(1));
    // The expired entry is removed from the book and the live one stays.
    QCOMPARE(book.until.keys(), QList<QUuid>{paused});
}

// A GUI-less main still runs an event loop, which the real QTimers and the QTRY waits need.
QTEST_GUILESS_MAIN(TestEngineWorkstation)
#include "test_engine_workstation.moc"
