#pragma once

#include "records.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// What a probe hands to the engine's closing step when it has an outcome.
struct Outcome {
    bool pass = false;
    QString failMarker;  // stored in LastResult on a failure
    QString failStatus;  // Status cell text on a failure
    QString hostField;   // event-log field 2
    QString statusField; // event-log field 3
    QString methodName;  // event-log field 4: the kind's column text
    QString alertSuffix; // appended to the row caption for the alert text
    // For the person looking at the row, never for the log or the alert
    // text: a short cause ("connection refused", "answered in 12 ms") and the
    // time the peer took to answer (-1 when there was no answer to time).
    QString cause;
    qint64 responseMs = -1;
    // The probe's own account of a failure, kept with the event for "Why did
    // it fail?": plain-text lines "label: value" (the addresses tried, the
    // times of each step, the first lines of the answer ...). Empty on a pass.
    QString details;
    // A ping's echoes: how many were sent and how many answered (-1 for the
    // other kinds).
    int echoesSent = -1;
    int echoesAnswered = -1;
};

// One test of one object: the object's identity and the serial of the test.
// A probe that ends later keeps the ticket of the test it started and reports
// with it; the engine drops the outcome when the object is gone, when a newer
// test of it was started (after an Edit) or when the test was cancelled.
struct TestTicket {
    quint64 object = 0;
    quint64 serial = 0;
    int hint = -1; // the position at the start, checked first
    // Serial 0 names the object without a test of RunTest's (a probe that
    // was called directly).
    bool isValid() const { return object != 0; }
};

// The engine's four outward calls. Other libraries implement them; the
// engine only knows these interfaces.
class ObserverProbe
{
public:
    virtual ~ObserverProbe() = default;
    // Tests the object at the position; ends (now or later) in ReportOutcome.
    // A probe that ends later takes MonitorEngine::testTicket(position) at
    // the start and reports with it: until then the test is under way. A
    // probe that returns without an outcome and without taking the ticket
    // has no test under way. May throw: RunTest shows "Error" then.
    virtual void test(int position) = 0;
    // Abandons every test still in flight: none of them reaches ReportOutcome
    // afterwards. Called when the program ends or the list is replaced.
    virtual void cancelAll() {}
};

class ScheduleGate
{
public:
    virtual ~ScheduleGate() = default;
    virtual bool isTestAllowedNow(int position) = 0;
};

class EventSink
{
public:
    virtual ~EventSink() = default;
    virtual void appendLine(const QString &line) = 0;
};

class AlertSink
{
public:
    virtual ~AlertSink() = default;
    virtual void dispatchAlert(int position, const QString &alertText, bool alive) = 0;
};

// Whether an object's target is on this machine (loopback, a local file or
// database): such objects are tested as usual while the workstation itself
// is offline.
class TargetLocality
{
public:
    virtual ~TargetLocality() = default;
    virtual bool isLocalTarget(const ObserverRecord &record) = 0;
};

// Where the pauses of objects are kept between runs, by object identity.
class PauseBook
{
public:
    virtual ~PauseBook() = default;
    // When the object's pause ends; invalid when it is not paused.
    virtual QDateTime pausedUntil(const QUuid &identity) const = 0;
    // Records the end of its pause; an invalid time: it is not paused.
    virtual void setPausedUntil(const QUuid &identity, const QDateTime &until) = 0;
};

// One observer object: its record and the cells of its row.
struct ObserverObject {
    quint64 id = 0; // unique for the run; survives moves in the list
    ObserverRecord record;
    QString caption;  // "Host"
    QString status;   // "Status"
    QString lastTest; // "Last Test"
    QString interval; // "Interval"
    QString method;   // "Test metod"
    // The last completed outcome beside its cells: its cause and response
    // time (Outcome) and when it arrived (invalid before the first).
    QString cause;
    qint64 responseMs = -1;
    QDateTime lastTestTime;
    qint64 lastTestEpochMs = 0; // the same moment, in milliseconds since 1970 UTC
    // Failed tests in a row since the last pass ("Alert after N bad attempts").
    int failuresInRow = 0;
    // The Status cell before a test or a pause covered it: shown again when
    // that test is cancelled or the pause ends.
    QString statusBefore;
    // Its test could not be decided: the workstation was offline and the
    // target is not on this machine. Tested at once when the network is back.
    bool inconclusive = false;
    // A failure it showed while failures were held back (after a wake or a
    // reconnection): tested again when the hold ends.
    bool failureHeld = false;
    // The end of its pause; invalid when it is not paused.
    QDateTime pausedUntil;
    // The test under way: its serial (0 when none) and when it started on
    // the engine's monotonic clock. Kept by the engine.
    quint64 testSerial = 0;
    qint64 testStartedMs = 0;
    mutable bool ticketTaken = false; // the probe took the ticket of the test
    // Its timed tests, kept by the engine's tick queue: the interval (0 when
    // never timed), whether it ticks, the generation of its queued tick (a
    // queued tick of an older generation is stale) and when that tick is due
    // on the engine's monotonic clock.
    qint64 tickIntervalMs = 0;
    bool timed = false;
    quint64 tickGeneration = 0;
    qint64 tickDueMs = 0;

    int position = 0; // its position in ObserverList, kept by the engine
};

class MonitorEngine;

// The main list's cells as a table model (caption + four cells).
class ObserverRowModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { HostColumn, StatusColumn, LastTestColumn, IntervalColumn, MethodColumn, ColumnCount };
    // Qt::UserRole + 1: the status image index (0 failure, 1 OK, 2 testing,
    // 3 inconclusive or paused: neither OK nor failing).
    static constexpr int StatusImageRole = Qt::UserRole + 1;
    static constexpr int InconclusiveImage = 3;

    explicit ObserverRowModel(MonitorEngine *engine);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static int statusImageIndex(const QString &status);
    static int statusImageIndex(const ObserverObject &object);
    // The cause of the last outcome with its response time, for the Status
    // cell's tooltip and the status bar ("connection refused", "answered in
    // 12 ms", "12.0 MB free (3 ms)"); empty before the first outcome.
    static QString causeText(const ObserverObject &object);

private:
    friend class MonitorEngine;
    MonitorEngine *m_engine;
};

class MonitorEngine : public QObject
{
    Q_OBJECT
public:
    explicit MonitorEngine(QObject *parent = nullptr);
    ~MonitorEngine() override;

    // Hooks. The engine does not own them; unset hooks do nothing (an unset
    // gate allows every test).
    void setProbe(qint32 kind, ObserverProbe *probe);
    void setScheduleGate(ScheduleGate *gate) { m_gate = gate; }
    void setEventSink(EventSink *sink) { m_events = sink; }
    void setAlertSink(AlertSink *sink) { m_alerts = sink; }
    // The clock of the Last Test cell and the event-log lines.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    // The time of an outcome reported now: the moment, in local time and in
    // milliseconds since 1970 UTC, and its texts for the row and the log.
    // Outcomes come in bursts, many in the same millisecond: the local
    // time's conversion is made once per millisecond and the texts (whole
    // seconds) once per second.
    struct OutcomeTime {
        qint64 epochMs = std::numeric_limits<qint64>::min();
        QDateTime when;
        qint64 second = std::numeric_limits<qint64>::min();
        QString longText;  // Formats::longDateTime
        QString eventText; // Formats::eventTime
    };
    const OutcomeTime &outcomeTime();
    // The program option "Alert after N bad attempts" (off by default). When
    // on, a failure changes an object's LastResult, is logged and alerted
    // only once the object has failed its record's AlertAfter tests in a
    // row; the Status cell still shows every failure at once, and one pass
    // is enough for Alive. AlertAfter of 0 or 1 acts on the first failure.
    void setAlertAfterEnabled(bool on) { m_alertAfter = on; }
    bool alertAfterEnabled() const { return m_alertAfter; }

    ObserverRowModel *model() { return &m_model; }

    // ---- the workstation itself: offline, asleep, paused objects ----------

    // The Status cell and cause of a test that could not be decided because
    // the workstation is offline.
    static QString offlineText() { return QStringLiteral("inconclusive: this workstation is offline"); }
    // Which targets are on this machine; unset: none is.
    void setTargetLocality(TargetLocality *locality) { m_locality = locality; }
    // Where pauses are kept between runs; unset: they last for this run.
    void setPauseBook(PauseBook *book) { m_pauseBook = book; }

    // The workstation's own connectivity (online at start). While offline,
    // an object whose target is not on this machine is not tested: its row
    // shows offlineText() with the inconclusive image, its Last Test and
    // LastResult stay, and nothing is logged or alerted. A failure of such an
    // object that arrives while offline is taken the same way; a pass is
    // reported as usual. Back online, every inconclusive object is tested at
    // once, and failures are held back for the grace period (a link that
    // comes and goes raises no alerts).
    void setOnline(bool online);
    bool isOnline() const { return m_online; }
    // Asleep: the tests under way are cancelled without an outcome (their
    // rows show what they showed before) and no test starts. Awake again:
    // the engine waits for the network (at most networkWaitMs), then for the
    // grace period, then tests every timed object once; failures seen until
    // then are neither logged nor alerted unless that last test sees them
    // again. Waking without having been told of the sleep (the sleep was
    // seen afterwards, by the clocks) also cancels the tests under way: they
    // spanned the sleep.
    void setSuspended(bool asleep);
    bool isSuspended() const { return m_suspended; }
    void setResumeGraceMs(qint64 ms) { m_graceMs = std::max<qint64>(0, ms); }
    qint64 resumeGraceMs() const { return m_graceMs; }
    void setNetworkWaitMs(qint64 ms) { m_networkWaitMs = std::max<qint64>(0, ms); }
    // Failures are being held back (after a wake or a reconnection).
    bool isHoldingFailures() const { return m_holding; }
    // Tests every inconclusive object now (when the network is back, or when
    // a target turned out to be on this machine).
    void retestInconclusive();

    // A paused object is not tested (neither by ticks nor by Refresh); its
    // Status cell shows "paused until HH:MM" (with the date when the pause
    // ends on another day). It resumes by itself at that time, or by
    // resume(), and is then tested at once. A test under way when it is
    // paused is dropped. Pausing does not change the project, but the
    // object's identity is kept from then on (KeepIdentity), so that the
    // pause book finds it again after a restart. A time that is not in the
    // future resumes the object.
    void pause(int position, const QDateTime &until);
    void resume(int position);
    bool isPaused(int position) const;
    static QString pausedText(const QDateTime &until, const QDateTime &now);

    // ObserverList: position i is object and row i.
    int count() const { return int(m_objects.size()); }
    ObserverObject *object(int position);
    const ObserverObject *object(int position) const;
    // The object's interval timer, as the tick queue keeps it. One QTimer
    // serves every object: it is armed for the earliest due tick, so the
    // work of a tick does not grow with the number of objects.
    // isTimed: the object ticks (Enabled and an interval above 0:0).
    // intervalMs: the interval its ticks keep (0 for 0:0: never timed),
    // whether it is Enabled or not. msUntilTick: the time until its next tick
    // (-1 when it is not timed).
    bool isTimed(int position) const;
    qint64 intervalMs(int position) const;
    qint64 msUntilTick(int position) const;
    // Test hooks: the object's tick now, as its timer would deliver it (the
    // observer state and the schedule gate still decide); and a new interval
    // for its ticks, counted from now, until the next Edit re-times it.
    void fireTick(int position);
    void setTickInterval(int position, qint64 ms);
    // Position of the object with the id, or -1 when it is gone. Constant
    // work: objects are found by identity, not by a search of the list.
    int positionOf(quint64 id) const;
    // Position of the ticket's object while that test is still its test
    // under way; -1 when the object is gone or the test was superseded or
    // cancelled.
    int positionOf(const TestTicket &ticket) const;
    // The ticket of the test under way at the position (serial 0 when none;
    // invalid when there is no object there).
    TestTicket testTicket(int position) const;
    bool isTestInFlight(int position) const;
    int testsInFlight() const;

    // Appends the object and tests it once; returns its id. The record's
    // Identity is kept unless it is null or another object holds it: then
    // the object gets a new one, so no two objects share an identity.
    quint64 AppendObject(const ObserverRecord &record, const QString &caption);
    // Position of the object with the Identity, or -1 when none has it.
    int positionOfIdentity(const QUuid &identity) const;
    void RemoveObject(int position);
    // New: removes every object, row and queued tick.
    void clear();
    // Starts a test of the object. An object whose test is still under way
    // is not tested again: the call does nothing new (a tick is skipped, a
    // Refresh waits for the outcome already coming).
    void RunTest(int position);
    // The closing step of every test. The position form ends whatever test
    // the object has under way; the ticket form reports only while its test
    // is still the object's test under way.
    void ReportOutcome(int position, const Outcome &outcome);
    void ReportOutcome(const TestTicket &ticket, const Outcome &outcome);
    // Abandons every test under way: every probe drops its work and no
    // outcome of those tests reaches a row, the log or the alerts. Objects
    // tested later (a new project) are tested as usual.
    void cancelAll();
    // A test whose outcome has not come after this long is taken as lost
    // (a probe that dropped it), so that the object is tested again.
    void setLostTestMs(qint64 ms) { m_lostTestMs = ms; }
    // After an Edit: the timer takes the record's interval and Enabled flag
    // and the Interval cell its text; the caption becomes the given text.
    void applyEdit(int position, const QString &caption);

    bool isStarted() const { return m_started; }
    // The StartButton action's handler: the action already switched its
    // state; this records it and logs the start or stop line.
    void StartButtonClick(bool nowStarted);
    void RefreshToolButtonClick(int selectedRow);
    void RefreshAll1Click();

    // Sets a row's Status cell (and repaints the row).
    void setStatus(int position, const QString &status);
    void setCaption(int position, const QString &caption);

    // While one lives, the tests started are a run of many (a project's
    // objects added, Refresh all, the ticks due together): RunTest lets
    // events run every few milliseconds, not for each test, since each run
    // repaints the window and a thousand repaints would hold the run.
    class TestRun
    {
    public:
        explicit TestRun(MonitorEngine *engine) : m_engine(engine) { ++m_engine->m_testRuns; }
        ~TestRun() { --m_engine->m_testRuns; }
        TestRun(const TestRun &) = delete;
        TestRun &operator=(const TestRun &) = delete;

    private:
        MonitorEngine *m_engine;
    };

signals:
    void startedChanged(bool started);
    // Every outcome that reached a row, after its cells were set: `news` is
    // true when it changed the object's LastResult (and so was logged and is
    // about to be alerted). For the history of every test.
    // Failures held back after a wake or a reconnection count as
    // undecided and are not reported here; the test that decides them is.
    void outcomeReported(int position, const Outcome &outcome, bool news);
    // Failures began or ceased to be held back (after a wake or a
    // reconnection).
    void holdingChanged(bool holding);

private:
    // A tick of the object at the position: tests it when the observer is
    // started and the schedule gate allows it.
    void TimerTimer(int position);
    struct Tick {
        qint64 dueMs;
        quint64 object;
        quint64 generation;
    };
    // Gives the object its timing from the record (or the given interval)
    // and queues its next tick at now + interval when it is timed.
    void retime(ObserverObject *o, qint64 intervalMs, bool enabled);
    void queueTick(const ObserverObject *o);
    void dropTickQueue();
    void armTickTimer();
    void runDueTicks();
    void runTickSlice();
    void endTest(ObserverObject *o) { o->testSerial = 0; }
    void rowChanged(int position);
    void appendLog(const QString &line);
    bool isLocal(const ObserverObject *o) const { return m_locality && m_locality->isLocalTarget(o->record); }
    void markInconclusive(ObserverObject *o);
    void cancelForSleep();
    void holdFailures(bool afterWake);
    void holdTimerFired();
    void endHold();
    void setHolding(bool holding);
    void endPause(ObserverObject *o);
    void armPauseTimer(const QDateTime &due);
    void pauseTimerFired();

    std::vector<std::unique_ptr<ObserverObject>> m_objects; // ObserverList
    // The tick queue: a min-heap on (due time, object id) of the timed
    // objects' next ticks, stale entries (removed or re-timed objects)
    // dropped when they reach the top or when they outnumber the live ones.
    std::vector<Tick> m_ticks;
    int m_timedCount = 0;
    QTimer m_tickTimer;
    qint64 m_armedDueMs = -1; // the due time m_tickTimer is armed for
    // Ticks that came due and have not run yet, in the order they were due;
    // they run a slice at a time (m_tickSlice goes on with the rest).
    std::deque<Tick> m_dueTicks;
    QTimer m_tickSlice;
    static constexpr qint64 kTickSliceMs = 8;
    QHash<quint64, ObserverObject *> m_byId;
    QHash<QUuid, quint64> m_idByIdentity;
    ObserverRowModel m_model;
    ObserverProbe *m_probes[Records::LastKind + 1] = {}; // by kind; 0 for a kind without a probe
    ScheduleGate *m_gate = nullptr;
    EventSink *m_events = nullptr;
    AlertSink *m_alerts = nullptr;
    std::function<QDateTime()> m_clock;
    OutcomeTime m_outcomeTime;
    bool m_started = false;
    bool m_alertAfter = false;
    quint64 m_nextId = 1;
    quint64 m_nextSerial = 1;
    qint64 m_lostTestMs = 120000;
    QElapsedTimer m_monotonic;
    // Within a run of many tests RunTest lets the events run at most every
    // kEventsEveryMs; m_testRuns counts the runs under way (they nest).
    int m_testRuns = 0;
    qint64 m_eventsRunMs = -1;
    static constexpr qint64 kEventsEveryMs = 16;

    TargetLocality *m_locality = nullptr;
    PauseBook *m_pauseBook = nullptr;
    bool m_online = true;
    bool m_suspended = false;
    bool m_holding = false;
    // After a wake: the hold waits for the network first, and when it ends
    // every timed object is tested.
    bool m_waitingForNetwork = false;
    bool m_testAllAfterHold = false;
    qint64 m_graceMs = 30000;
    qint64 m_networkWaitMs = 30000;
    QTimer m_holdTimer;
    QTimer m_pauseTimer;
    QDateTime m_pauseDue; // what m_pauseTimer is armed for
};
