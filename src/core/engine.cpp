#include "engine.h"

#include "ansitext.h"
#include "formats.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringBuilder>

#include <array>
#include <climits>
#include <algorithm>
#include <iterator>
#include <limits>

namespace {

// A new object's identity: a random (version 4) UUID from a generator seeded
// once from the system's. QUuid::createUuid asks the system's generator for
// every one, which costs more than the rest of adding an object where that
// generator is a trapped CPU instruction, as on many virtual machines; a
// project of thousands of objects read for the first time makes as many.
QUuid newIdentity()
{
    thread_local QRandomGenerator64 generator = [] {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        return QRandomGenerator64(seed.data(), seed.size());
    }();
    quint64 hi = generator.generate();
    quint64 lo = generator.generate();
    hi = (hi & ~quint64(0xF000)) | quint64(0x4000);                   // version 4
    lo = (lo & ~(quint64(0xC) << 60)) | (quint64(0x8) << 60);          // variant 10
    QUuid id;
    id.data1 = uint(hi >> 32);
    id.data2 = ushort(hi >> 16);
    id.data3 = ushort(hi);
    for (int i = 0; i < 8; ++i)
        id.data4[i] = uchar(lo >> (56 - 8 * i));
    return id;
}
// The serial of a test that was cancelled: its late outcome, in either form
// of ReportOutcome, is dropped.
constexpr quint64 kCancelled = ~quint64(0);
} // namespace

// ---- row model -------------------------------------------------------------

ObserverRowModel::ObserverRowModel(MonitorEngine *engine)
    : QAbstractTableModel(engine), m_engine(engine)
{
}

int ObserverRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_engine->count();
}

int ObserverRowModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int ObserverRowModel::statusImageIndex(const QString &status)
{
    if (status == QLatin1String("OK"))
        return 1;
    if (status == QLatin1String("TEST"))
        return 2;
    return 0;
}

int ObserverRowModel::statusImageIndex(const ObserverObject &object)
{
    // An inconclusive object being tested again shows the test.
    if (object.pausedUntil.isValid() || (object.inconclusive && object.status != QLatin1String("TEST")))
        return InconclusiveImage;
    return statusImageIndex(object.status);
}

QString ObserverRowModel::causeText(const ObserverObject &object)
{
    QString text = object.cause;
    if (object.responseMs >= 0) {
        const QString ms = QString::number(object.responseMs) + QLatin1String(" ms");
        if (!text.contains(ms))
            text = text.isEmpty() ? ms : text + QLatin1String(" (") + ms + QLatin1Char(')');
    }
    return text;
}

QVariant ObserverRowModel::data(const QModelIndex &index, int role) const
{
    const ObserverObject *o = m_engine->object(index.row());
    if (!o)
        return {};
    if (role == StatusImageRole)
        return statusImageIndex(*o);
    if (role == Qt::ToolTipRole) {
        if (index.column() != StatusColumn)
            return {};
        const QString text = causeText(*o);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case HostColumn: return o->caption;
    case StatusColumn: return o->status;
    case LastTestColumn: return o->lastTest;
    case IntervalColumn: return o->interval;
    case MethodColumn: return o->method;
    default: return {};
    }
}

QVariant ObserverRowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const captions[] = {"Host", "Status", "Last Test", "Interval", "Test metod"};
    if (section >= 0 && section < ColumnCount)
        return QString::fromLatin1(captions[section]);
    return {};
}

// ---- engine ----------------------------------------------------------------

MonitorEngine::MonitorEngine(QObject *parent) : QObject(parent), m_model(this)
{
    m_monotonic.start();
    m_tickTimer.setSingleShot(true);
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, &MonitorEngine::runDueTicks);
    m_tickSlice.setSingleShot(true);
    m_tickSlice.setInterval(0);
    connect(&m_tickSlice, &QTimer::timeout, this, &MonitorEngine::runTickSlice);
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &MonitorEngine::holdTimerFired);
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, &MonitorEngine::pauseTimerFired);
}

MonitorEngine::~MonitorEngine() = default;

void MonitorEngine::setProbe(qint32 kind, ObserverProbe *probe)
{
    if (Records::isKnownKind(kind))
        m_probes[kind] = probe;
}

ObserverObject *MonitorEngine::object(int position)
{
    if (position < 0 || position >= count())
        return nullptr;
    return m_objects[size_t(position)].get();
}

const ObserverObject *MonitorEngine::object(int position) const
{
    if (position < 0 || position >= count())
        return nullptr;
    return m_objects[size_t(position)].get();
}

bool MonitorEngine::isTimed(int position) const
{
    const ObserverObject *o = object(position);
    return o && o->timed;
}

qint64 MonitorEngine::intervalMs(int position) const
{
    const ObserverObject *o = object(position);
    return o ? o->tickIntervalMs : 0;
}

qint64 MonitorEngine::msUntilTick(int position) const
{
    const ObserverObject *o = object(position);
    if (!o || !o->timed)
        return -1;
    return std::max<qint64>(0, o->tickDueMs - m_monotonic.elapsed());
}

void MonitorEngine::fireTick(int position)
{
    if (object(position))
        TimerTimer(position);
}

void MonitorEngine::setTickInterval(int position, qint64 ms)
{
    if (ObserverObject *o = object(position))
        retime(o, ms, o->timed);
}

int MonitorEngine::positionOf(quint64 id) const
{
    const ObserverObject *o = m_byId.value(id);
    return o ? o->position : -1;
}

int MonitorEngine::positionOf(const TestTicket &ticket) const
{
    if (!ticket.isValid())
        return -1;
    const ObserverObject *o = object(ticket.hint);
    if (!o || o->id != ticket.object)
        o = m_byId.value(ticket.object);
    if (!o)
        return -1;
    // Serial 0: a probe called directly, outside RunTest; it matches the
    // object unless its test was cancelled.
    if (ticket.serial == 0 ? o->testSerial == kCancelled : o->testSerial != ticket.serial)
        return -1;
    return o->position;
}

TestTicket MonitorEngine::testTicket(int position) const
{
    const ObserverObject *o = object(position);
    if (!o)
        return {};
    o->ticketTaken = true;
    return TestTicket{o->id, o->testSerial == kCancelled ? 0 : o->testSerial, position};
}

bool MonitorEngine::isTestInFlight(int position) const
{
    const ObserverObject *o = object(position);
    return o && o->testSerial != 0 && o->testSerial != kCancelled;
}

int MonitorEngine::testsInFlight() const
{
    int n = 0;
    for (const auto &o : m_objects)
        if (o->testSerial != 0 && o->testSerial != kCancelled)
            ++n;
    return n;
}

void MonitorEngine::rowChanged(int position)
{
    emit m_model.dataChanged(m_model.index(position, 0), m_model.index(position, ObserverRowModel::ColumnCount - 1));
}

// The interval of the record's ticks: 0 (never) for 0:0, for a negative
// one and for one beyond what a timer's int milliseconds hold.
static qint64 recordIntervalMs(const ObserverRecord &rec)
{
    const qint64 ms = rec.intervalMs();
    return ms <= 0 || ms > std::numeric_limits<int>::max() ? 0 : ms;
}

namespace {
// Orders the tick heap so that its front is the earliest tick; of ticks due
// at the same time, the object added first.
bool laterTick(const auto &a, const auto &b)
{
    return a.dueMs != b.dueMs ? a.dueMs > b.dueMs : a.object > b.object;
}
} // namespace

void MonitorEngine::retime(ObserverObject *o, qint64 intervalMs, bool enabled)
{
    const bool timed = intervalMs > 0 && enabled;
    m_timedCount += int(timed) - int(o->timed);
    o->tickIntervalMs = intervalMs > 0 ? intervalMs : 0;
    o->timed = timed;
    ++o->tickGeneration; // a tick still queued for the old timing is stale
    if (timed) {
        o->tickDueMs = m_monotonic.elapsed() + intervalMs;
        queueTick(o);
    }
}

void MonitorEngine::queueTick(const ObserverObject *o)
{
    // Stale entries are dropped as they reach the front; when they outnumber
    // the live ones the queue is built again, so it stays within twice the
    // timed objects.
    if (m_ticks.size() >= size_t(2 * m_timedCount + 64)) {
        std::vector<Tick> live;
        live.reserve(size_t(m_timedCount) + 1);
        for (const Tick &t : m_ticks) {
            const ObserverObject *owner = m_byId.value(t.object);
            if (owner && owner->timed && owner->tickGeneration == t.generation && owner != o)
                live.push_back(t);
        }
        m_ticks.swap(live);
        std::make_heap(m_ticks.begin(), m_ticks.end(), laterTick<Tick, Tick>);
    }
    m_ticks.push_back(Tick{o->tickDueMs, o->id, o->tickGeneration});
    std::push_heap(m_ticks.begin(), m_ticks.end(), laterTick<Tick, Tick>);
    armTickTimer();
}

void MonitorEngine::dropTickQueue()
{
    m_ticks.clear();
    m_timedCount = 0;
    m_tickTimer.stop();
    m_armedDueMs = -1;
    m_dueTicks.clear();
    m_tickSlice.stop();
}

void MonitorEngine::armTickTimer()
{
    if (m_ticks.empty()) {
        m_tickTimer.stop();
        m_armedDueMs = -1;
        return;
    }
    const qint64 due = m_ticks.front().dueMs;
    if (m_tickTimer.isActive() && m_armedDueMs == due)
        return;
    const qint64 wait = std::clamp<qint64>(due - m_monotonic.elapsed(), 0, std::numeric_limits<int>::max());
    m_armedDueMs = due;
    m_tickTimer.start(int(wait));
}

void MonitorEngine::runDueTicks()
{
    // Every tick that is due is taken off the queue and the object's next
    // one queued first; then the ticks run, in the order they were due. A
    // repeating tick that fell behind (a long stall) comes once, and the next
    // one an interval later: there is no burst of ticks to catch up.
    const qint64 nowMs = m_monotonic.elapsed();
    while (!m_ticks.empty() && m_ticks.front().dueMs <= nowMs) {
        std::pop_heap(m_ticks.begin(), m_ticks.end(), laterTick<Tick, Tick>);
        const Tick t = m_ticks.back();
        m_ticks.pop_back();
        ObserverObject *o = m_byId.value(t.object);
        if (!o || !o->timed || o->tickGeneration != t.generation)
            continue;
        o->tickDueMs = t.dueMs + o->tickIntervalMs;
        if (o->tickDueMs <= nowMs)
            o->tickDueMs = nowMs + o->tickIntervalMs;
        m_ticks.push_back(Tick{o->tickDueMs, o->id, o->tickGeneration});
        std::push_heap(m_ticks.begin(), m_ticks.end(), laterTick<Tick, Tick>);
        m_dueTicks.push_back(t);
    }
    m_armedDueMs = -1;
    armTickTimer();
    runTickSlice();
}

void MonitorEngine::runTickSlice()
{
    // The due ticks run for a slice of time; the rest follow in the next
    // pass of the event loop. Inside this timer's handler the loop's other
    // timers (the window's repaints among them) cannot run, so thousands of
    // objects falling due together would otherwise hold them all back.
    // A test lets events run: an object may be removed or re-timed before
    // its tick here comes; such a tick is not delivered.
    const TestRun run(this);
    const qint64 start = m_monotonic.elapsed();
    while (!m_dueTicks.empty()) {
        if (m_monotonic.elapsed() - start >= kTickSliceMs) {
            m_tickSlice.start();
            return;
        }
        const Tick t = m_dueTicks.front();
        m_dueTicks.pop_front();
        const ObserverObject *o = m_byId.value(t.object);
        if (o && o->timed && o->tickGeneration == t.generation)
            TimerTimer(o->position);
    }
}

int MonitorEngine::positionOfIdentity(const QUuid &identity) const
{
    return identity.isNull() ? -1 : positionOf(m_idByIdentity.value(identity));
}

quint64 MonitorEngine::AppendObject(const ObserverRecord &record, const QString &caption)
{
    auto obj = std::make_unique<ObserverObject>();
    obj->id = m_nextId++;
    obj->record = record;
    if (positionOfIdentity(record.Identity) >= 0 || record.Identity.isNull())
        obj->record.Identity = newIdentity();
    m_idByIdentity.insert(obj->record.Identity, obj->id);
    obj->caption = caption;
    obj->method = Records::kindColumnText(record.Kind);
    obj->interval = Records::intervalText(record);

    const int position = count();
    obj->position = position;
    m_model.beginInsertRows(QModelIndex(), position, position);
    ObserverObject *o = obj.get();
    m_byId.insert(obj->id, o);
    m_objects.push_back(std::move(obj));
    m_model.endInsertRows();
    retime(o, recordIntervalMs(record), record.Enabled);
    // A pause kept from an earlier run holds on; one that ended meanwhile
    // is forgotten.
    if (m_pauseBook) {
        const QDateTime until = m_pauseBook->pausedUntil(o->record.Identity);
        if (until.isValid() && until > now()) {
            o->pausedUntil = until;
            o->record.KeepIdentity = true;
            o->status = pausedText(until, now());
            armPauseTimer(until);
        } else if (until.isValid()) {
            m_pauseBook->setPausedUntil(o->record.Identity, QDateTime());
        }
    }

    const quint64 id = o->id;
    RunTest(position);
    return id;
}

void MonitorEngine::RemoveObject(int position)
{
    if (position < 0 || position >= count())
        return;
    // Its queued tick goes stale: the queue finds no object of its id.
    m_timedCount -= int(m_objects[size_t(position)]->timed);
    m_model.beginRemoveRows(QModelIndex(), position, position);
    const ObserverObject *gone = m_objects[size_t(position)].get();
    m_byId.remove(gone->id);
    if (m_idByIdentity.value(gone->record.Identity) == gone->id)
        m_idByIdentity.remove(gone->record.Identity);
    m_objects.erase(m_objects.begin() + position);
    m_model.endRemoveRows();
    for (size_t i = size_t(position); i < m_objects.size(); ++i)
        m_objects[i]->position = int(i);
}

void MonitorEngine::clear()
{
    // Nothing of the old list is tested or reported any more.
    cancelAll();
    m_model.beginResetModel();
    dropTickQueue();
    m_byId.clear();
    m_idByIdentity.clear();
    m_objects.clear();
    m_model.endResetModel();
}

void MonitorEngine::cancelAll()
{
    // Each probe once, though one probe may serve several kinds.
    for (size_t k = 0; k < std::size(m_probes); ++k) {
        ObserverProbe *probe = m_probes[k];
        if (probe && std::find(m_probes, m_probes + k, probe) == m_probes + k)
            probe->cancelAll();
    }
    for (const auto &o : m_objects)
        if (o->testSerial != 0)
            o->testSerial = kCancelled;
}

void MonitorEngine::setStatus(int position, const QString &status)
{
    if (ObserverObject *o = object(position)) {
        o->status = status;
        rowChanged(position);
    }
}

void MonitorEngine::setCaption(int position, const QString &caption)
{
    if (ObserverObject *o = object(position)) {
        o->caption = caption;
        rowChanged(position);
    }
}

void MonitorEngine::RunTest(int position)
{
    ObserverObject *o = object(position);
    if (!o || m_suspended || o->pausedUntil.isValid())
        return;
    const qint64 nowMs = m_monotonic.elapsed();
    if (o->testSerial != 0 && o->testSerial != kCancelled && nowMs - o->testStartedMs < m_lostTestMs)
        return; // its outcome is still coming: nothing new is started
    if (!m_online && !isLocal(o)) {
        markInconclusive(o);
        return;
    }
    if (o->status != QLatin1String("TEST"))
        o->statusBefore = o->status;
    o->testSerial = m_nextSerial++;
    o->testStartedMs = nowMs;
    const TestTicket ticket{o->id, o->testSerial, position};
    setStatus(position, QStringLiteral("TEST"));

    // Repaints, queued ticks and user commands run here. Any of them may
    // remove this object or move it; the test follows the object itself.
    // A tick or Refresh of this object meanwhile finds its test under way.
    // In a run of many tests (see TestRun) only every few milliseconds.
    if (m_testRuns == 0 || m_eventsRunMs < 0 || nowMs - m_eventsRunMs >= kEventsEveryMs || nowMs < m_eventsRunMs) {
        QCoreApplication::processEvents();
        m_eventsRunMs = m_monotonic.elapsed();
        position = positionOf(ticket);
        if (position < 0)
            return;
        o = object(position);
    }

    ObserverProbe *probe = m_probes[Records::isKnownKind(o->record.Kind) ? o->record.Kind : 0];
    if (!probe) {
        endTest(o); // unknown kind (or no probe built in): Status stays "TEST"
        return;
    }
    o->ticketTaken = false;
    try {
        probe->test(position);
        // A probe that neither reported nor took the ticket has nothing
        // under way for this object.
        const int now = positionOf(ticket);
        if (now >= 0 && !object(now)->ticketTaken)
            endTest(object(now));
    } catch (...) {
        const int now = positionOf(ticket);
        if (now >= 0) {
            endTest(object(now));
            setStatus(now, QStringLiteral("Error"));
        }
    }
}

void MonitorEngine::TimerTimer(int position)
{
    if (!m_started)
        return;
    if (m_gate && !m_gate->isTestAllowedNow(position))
        return;
    RunTest(position);
}

void MonitorEngine::appendLog(const QString &line)
{
    if (m_events)
        m_events->appendLine(line);
}

void MonitorEngine::ReportOutcome(const TestTicket &ticket, const Outcome &outcome)
{
    const int position = positionOf(ticket);
    if (position >= 0)
        ReportOutcome(position, outcome);
}

const MonitorEngine::OutcomeTime &MonitorEngine::outcomeTime()
{
    OutcomeTime &t = m_outcomeTime;
    QDateTime when;
    qint64 epochMs = 0;
    if (m_clock) {
        // A clock set from outside may jump anywhere, or change its zone.
        when = m_clock();
        epochMs = when.toMSecsSinceEpoch();
    } else {
        epochMs = QDateTime::currentMSecsSinceEpoch();
        // Never the moment a clock set from outside gave (its second is none).
        if (epochMs == t.epochMs && t.second != std::numeric_limits<qint64>::min())
            return t;
        when = QDateTime::fromMSecsSinceEpoch(epochMs);
    }
    t.epochMs = epochMs;
    t.when = when;
    // Within one second of UTC the local time moves only by its
    // milliseconds: a zone's offset changes on whole seconds.
    const qint64 second = epochMs >= 0 ? epochMs / 1000 : -((-epochMs + 999) / 1000);
    if (m_clock || second != t.second) {
        t.longText = Formats::longDateTime(when);
        t.eventText = Formats::eventTime(when);
    }
    t.second = m_clock ? std::numeric_limits<qint64>::min() : second;
    return t;
}

void MonitorEngine::ReportOutcome(int position, const Outcome &outcome)
{
    ObserverObject *o = object(position);
    if (!o)
        return;
    if (o->testSerial == kCancelled) {
        o->testSerial = 0; // the late outcome of a cancelled test
        return;
    }
    endTest(o);
    if (o->pausedUntil.isValid())
        return; // a probe called directly while it is paused
    if (!outcome.pass && !m_online && !isLocal(o)) {
        // A failure of a target off this machine says nothing while this
        // machine has no network.
        markInconclusive(o);
        return;
    }
    // Copies: a receiver below may report another outcome meanwhile.
    const OutcomeTime time = outcomeTime();
    o->inconclusive = false;
    o->failureHeld = !outcome.pass && m_holding;
    o->status = outcome.pass ? QStringLiteral("OK") : outcome.failStatus;
    o->lastTest = time.longText;
    o->lastTestTime = time.when;
    o->lastTestEpochMs = time.epochMs;
    o->cause = outcome.cause;
    o->responseMs = outcome.responseMs;
    rowChanged(position);
    // A failure held back is shown as it was seen, but decided only by the
    // test after the hold.
    if (o->failureHeld)
        return;

    const QString marker = outcome.pass ? QStringLiteral("OK") : outcome.failMarker;
    o->failuresInRow = outcome.pass ? 0 : (o->failuresInRow < INT_MAX ? o->failuresInRow + 1 : INT_MAX);
    // News only when the marker changed, and for a failure only once there
    // were enough bad attempts in a row; otherwise it shows in the row only.
    const bool news = marker != o->record.LastResult &&
                      !(!outcome.pass && m_alertAfter && o->failuresInRow < o->record.AlertAfter);
    const quint64 id = o->id;
    if (news) {
        o->record.LastResult = Ansi::cut(marker, 255);
        appendLog(time.eventText % QLatin1String(";;") % outcome.hostField % QLatin1String(";;") %
                  outcome.statusField % QLatin1String(";;") % outcome.methodName);
    }
    emit outcomeReported(position, outcome, news);
    if (!news)
        return;
    // A receiver of outcomeReported may have changed the list.
    position = positionOf(id);
    o = object(position);
    if (o && m_alerts)
        m_alerts->dispatchAlert(position, o->caption + outcome.alertSuffix, outcome.pass);
}

void MonitorEngine::applyEdit(int position, const QString &caption)
{
    ObserverObject *o = object(position);
    if (!o)
        return;
    o->caption = caption;
    o->interval = Records::intervalText(o->record);
    o->method = Records::kindColumnText(o->record.Kind);
    // A test still under way tested the old values: its outcome is dropped
    // and the next test starts at once.
    if (o->testSerial != 0)
        o->testSerial = kCancelled;
    retime(o, recordIntervalMs(o->record), o->record.Enabled);
    rowChanged(position);
}

void MonitorEngine::StartButtonClick(bool nowStarted)
{
    m_started = nowStarted;
    const QString time = Formats::eventTime(now());
    appendLog(time + (nowStarted ? QLatin1String(";;Sentrova Started;;Start;;Inner")
                                 : QLatin1String(";;Sentrova Stopped;;Stop;;Inner")));
    emit startedChanged(nowStarted);
}

void MonitorEngine::RefreshToolButtonClick(int selectedRow)
{
    if (object(selectedRow))
        RunTest(selectedRow);
}

void MonitorEngine::RefreshAll1Click()
{
    // Collect identities first: a test lets events run, which may remove or
    // add objects; each object still present is tested once, in row order.
    std::vector<quint64> ids;
    for (const auto &o : m_objects)
        ids.push_back(o->id);
    const TestRun run(this);
    for (quint64 id : ids) {
        const int position = positionOf(id);
        if (position >= 0)
            RunTest(position);
    }
}

// ---- the workstation itself --------------------------------------------------

void MonitorEngine::markInconclusive(ObserverObject *o)
{
    o->inconclusive = true;
    o->failureHeld = false;
    o->status = offlineText();
    o->cause = offlineText();
    o->responseMs = -1;
    rowChanged(o->position);
}

void MonitorEngine::retestInconclusive()
{
    std::vector<quint64> ids;
    for (const auto &o : m_objects)
        if (o->inconclusive)
            ids.push_back(o->id);
    for (quint64 id : ids) {
        const int position = positionOf(id);
        if (position >= 0)
            RunTest(position);
    }
}

void MonitorEngine::setOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    if (!online) {
        // Failures of remote targets held back until now cannot be decided
        // any more.
        for (const auto &o : m_objects)
            if (o->failureHeld && !isLocal(o.get()))
                markInconclusive(o.get());
        return;
    }
    if (m_suspended)
        return; // the wake decides what happens
    holdFailures(false);
    retestInconclusive();
}

void MonitorEngine::setSuspended(bool asleep)
{
    if (asleep) {
        if (m_suspended)
            return;
        m_suspended = true;
        m_holdTimer.stop();
        m_waitingForNetwork = false;
        cancelForSleep();
        return;
    }
    const bool announced = m_suspended;
    m_suspended = false;
    if (!announced)
        cancelForSleep();
    holdFailures(true);
    // Pauses that ended while the machine slept end now.
    m_pauseDue = QDateTime();
    pauseTimerFired();
}

void MonitorEngine::cancelForSleep()
{
    // The rows of the cancelled tests show their last outcome again.
    for (const auto &o : m_objects) {
        if (o->testSerial != 0 && o->testSerial != kCancelled && o->status == QLatin1String("TEST")) {
            o->status = o->statusBefore;
            rowChanged(o->position);
        }
    }
    cancelAll();
}

void MonitorEngine::holdFailures(bool afterWake)
{
    m_testAllAfterHold = m_testAllAfterHold || afterWake;
    setHolding(true);
    if (afterWake && !m_online) {
        m_waitingForNetwork = true;
        m_holdTimer.start(int(std::min<qint64>(m_networkWaitMs, std::numeric_limits<int>::max())));
        return;
    }
    // Back online while waiting after a wake, or a new reconnection: the
    // grace period starts (again) now.
    m_waitingForNetwork = false;
    m_holdTimer.start(int(std::min<qint64>(m_graceMs, std::numeric_limits<int>::max())));
}

void MonitorEngine::holdTimerFired()
{
    if (m_waitingForNetwork) {
        // The network did not come back in time: the grace period starts
        // anyway; remote objects stay inconclusive while it is away.
        m_waitingForNetwork = false;
        m_holdTimer.start(int(std::min<qint64>(m_graceMs, std::numeric_limits<int>::max())));
        return;
    }
    endHold();
}

void MonitorEngine::setHolding(bool holding)
{
    if (holding == m_holding)
        return;
    m_holding = holding;
    emit holdingChanged(holding);
}

void MonitorEngine::endHold()
{
    const bool all = m_testAllAfterHold;
    m_testAllAfterHold = false;
    setHolding(false);
    // Objects whose failure was held are tested again, whatever tested
    // them first; after a wake, every object that ticks is tested as its
    // tick would test it. A test lets events run: objects are followed by id.
    std::vector<std::pair<quint64, bool>> ids; // id, tested as a tick
    for (const auto &o : m_objects) {
        if (o->failureHeld)
            ids.emplace_back(o->id, false);
        else if (all && o->timed)
            ids.emplace_back(o->id, true);
    }
    const TestRun run(this);
    for (const auto &[id, asTick] : ids) {
        const int position = positionOf(id);
        if (position < 0)
            continue;
        if (asTick)
            TimerTimer(position);
        else
            RunTest(position);
    }
}

QString MonitorEngine::pausedText(const QDateTime &until, const QDateTime &now)
{
    const QDateTime local = until.toLocalTime();
    const QLocale locale = QLocale::system();
    QString text = QStringLiteral("paused until ");
    if (local.date() != now.toLocalTime().date())
        text += locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ');
    const auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return text + two(local.time().hour()) + Formats::timeSeparator(locale) + two(local.time().minute());
}

bool MonitorEngine::isPaused(int position) const
{
    const ObserverObject *o = object(position);
    return o && o->pausedUntil.isValid();
}

void MonitorEngine::pause(int position, const QDateTime &until)
{
    ObserverObject *o = object(position);
    if (!o)
        return;
    const QDateTime when = now();
    if (!until.isValid() || until <= when) {
        resume(position);
        return;
    }
    if (!o->pausedUntil.isValid()) {
        if (isTestInFlight(position))
            o->testSerial = kCancelled; // its outcome is dropped; statusBefore holds the cell before it
        else
            o->statusBefore = o->status;
    }
    o->pausedUntil = until;
    o->failureHeld = false;
    o->record.KeepIdentity = true;
    o->status = pausedText(until, when);
    if (m_pauseBook)
        m_pauseBook->setPausedUntil(o->record.Identity, until);
    rowChanged(position);
    armPauseTimer(until);
}

void MonitorEngine::resume(int position)
{
    ObserverObject *o = object(position);
    if (!o || !o->pausedUntil.isValid())
        return;
    endPause(o);
    RunTest(position);
}

void MonitorEngine::endPause(ObserverObject *o)
{
    o->pausedUntil = QDateTime();
    o->status = o->statusBefore;
    if (m_pauseBook)
        m_pauseBook->setPausedUntil(o->record.Identity, QDateTime());
    rowChanged(o->position);
}

void MonitorEngine::armPauseTimer(const QDateTime &due)
{
    // One timer for every pause, armed for the earliest end. It wakes at
    // least once a minute, so that a wall clock set by hand, or a sleep,
    // moves the ends of pauses with it.
    if (m_pauseTimer.isActive() && m_pauseDue.isValid() && m_pauseDue <= due)
        return;
    m_pauseDue = due;
    m_pauseTimer.start(int(std::clamp<qint64>(now().msecsTo(due), 0, 60000)));
}

void MonitorEngine::pauseTimerFired()
{
    m_pauseDue = QDateTime();
    const QDateTime when = now();
    std::vector<quint64> ended;
    QDateTime next;
    for (const auto &o : m_objects) {
        if (!o->pausedUntil.isValid())
            continue;
        if (o->pausedUntil <= when)
            ended.push_back(o->id);
        else if (!next.isValid() || o->pausedUntil < next)
            next = o->pausedUntil;
    }
    if (next.isValid())
        armPauseTimer(next);
    else
        m_pauseTimer.stop();
    for (quint64 id : ended) {
        ObserverObject *o = m_byId.value(id);
        if (!o || !o->pausedUntil.isValid() || o->pausedUntil > now())
            continue;
        endPause(o);
        RunTest(o->position);
    }
}
