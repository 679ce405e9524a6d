/*
 * Keeps the history's database work off the caller's thread. record, recordEvent and recordGap
 * only append to a queue under its mutex; start() creates a writer thread whose worker object runs
 * every database job, so the database is used from that one thread, and a 200 ms timer there
 * drains the queue into the database and writes. Settings given before start() are passed in with
 * the start job, later ones as jobs of their own. Reads run on the writer thread and their answers
 * come back to the store's thread as queued calls that are skipped when the caller's context is
 * gone. close() queues a last write and close, then stops the thread.
 */
#include "historystore.h"

#include "core/paths.h"
#include "core/threadpriority.h"
#include "history/historydatabase.h"

#include <QAtomicInteger>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

namespace
{

// How often the writer thread writes what was recorded.
constexpr int kWriteIntervalMs = 200;
// Results waiting for the writer thread beyond this are dropped (and told):
// a writer that cannot keep up must not take all memory.
constexpr size_t kMaxQueued = 1'000'000;
// A queue this long is written at once, not at the next turn of the timer.
constexpr size_t kWriteAt = 100'000;

// Each store gets its own database connection name from this counter, since Qt names connections
// per process.
QAtomicInteger<quint32> g_connections;

} // namespace

// Shared between the recording threads and the writer thread; everything except lastBatch is
// touched only under the lock.
struct HistoryStore::Queue {
    std::mutex lock;
    std::vector<History::Result> results;
    std::vector<History::Event> events;
    std::vector<History::Gap> gaps;
    qint64 dropped = 0;
    // The size of the last batch taken, used only by the writer thread.
    size_t lastBatch = 0;
};

// An empty path means the default history file in the data directory.
HistoryStore::HistoryStore(const QString &path, QObject *parent)
    : QObject(parent), m_path(path.isEmpty() ? Paths::dataFile(QStringLiteral("history.db")) : path),
      m_queue(std::make_unique<Queue>())
{
    m_clock = [] { return QDateTime::currentSecsSinceEpoch(); };
}

HistoryStore::~HistoryStore()
{
    close();
}

// The clock can be replaced only before start(), since the writer thread calls it afterwards.
void HistoryStore::setClock(std::function<qint64()> nowSecs)
{
    if (!m_started)
        m_clock = std::move(nowSecs);
}

void HistoryStore::start()
{
    if (m_started)
        return;
    m_started = true;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("history writer"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    // The worker is deleted on the writer thread once its loop has finished.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start(QThread::LowPriority);
    // fetchAndAddRelaxed returns the value before the increment, so the first store's connection
    // ends in 0.
    const QString connection = QStringLiteral("sentrova-history-%1").arg(g_connections.fetchAndAddRelaxed(1));
    m_db = std::make_shared<HistoryDatabase>(m_path, connection);
    // Runs on the writer thread: the message is kept under a lock for lastProblem(), and the
    // signal is emitted on the store's thread.
    m_db->setMessageHandler([this](const QString &message) {
        {
            std::lock_guard<std::mutex> guard(m_problemLock);
            m_lastProblem = message;
        }
        QMetaObject::invokeMethod(this, [this, message] { emit problem(message); }, Qt::QueuedConnection);
    });
    const int rawDays = m_rawDays, summaryDays = m_summaryDays;
    const qint64 cap = m_cap;
    // The timer is created inside this job so that it belongs to the writer thread; parented to
    // the worker, it goes when the worker is deleted.
    onWriter([this, rawDays, summaryDays, cap](HistoryDatabase &db) {
        ThreadPriority::lowerThisThread();
        db.setRawRetentionDays(rawDays);
        db.setSummaryRetentionDays(summaryDays);
        db.setSizeCap(cap);
        db.open(m_clock());
        auto *timer = new QTimer(m_worker);
        timer->setInterval(kWriteIntervalMs);
        QObject::connect(timer, &QTimer::timeout, m_worker, [this] { writeNow(*m_db); });
        timer->start();
        // The first write happens at once rather than after the first timer interval.
        writeNow(db);
    });
}

void HistoryStore::onWriter(std::function<void(HistoryDatabase &)> work)
{
    // Before start() or after close() jobs are silently dropped.
    if (!m_worker || m_closed)
        return;
    // The job holds its own reference to the database, not the member.
    std::shared_ptr<HistoryDatabase> db = m_db;
    QMetaObject::invokeMethod(m_worker, [db, work = std::move(work)] { work(*db); }, Qt::QueuedConnection);
}

void HistoryStore::writeNow(HistoryDatabase &db)
{
    // The queue gets room for a batch like the last one, allocated here
    // rather than grown result by result on the caller's thread.
    std::vector<History::Result> results;
    // Example: a last batch of 8,000 reserves 10,000; one of 200,000 reserves only kWriteAt,
    // 100,000. After the swap below, this reserved vector is the one the callers fill.
    results.reserve(std::min(m_queue->lastBatch + m_queue->lastBatch / 4, kWriteAt));
    std::vector<History::Event> events;
    std::vector<History::Gap> gaps;
    qint64 dropped = 0;
    {
        // The lock is held only for the swaps, so recording threads wait no longer than that.
        std::lock_guard<std::mutex> guard(m_queue->lock);
        results.swap(m_queue->results);
        m_queue->lastBatch = results.size();
        events.swap(m_queue->events);
        gaps.swap(m_queue->gaps);
        // Taking the count also resets it to zero for the next batch.
        std::swap(dropped, m_queue->dropped);
    }
    for (const History::Result &r : results)
        db.add(r);
    for (const History::Event &e : events)
        db.addEvent(e);
    for (const History::Gap &g : gaps)
        db.addGap(g);
    if (dropped > 0) {
        const QString message =
            QStringLiteral("The history could not keep up: %1 results were not kept.").arg(dropped);
        {
            std::lock_guard<std::mutex> guard(m_problemLock);
            m_lastProblem = message;
        }
        QMetaObject::invokeMethod(this, [this, message] { emit problem(message); }, Qt::QueuedConnection);
    }
    const qint64 now = m_clock();
    // Write even with nothing new, so changes kept back by a failed write are tried again.
    const bool ok = db.write(now);
    // Size and projection are stored for readers on other threads.
    m_size.store(db.sizeBytes());
    m_projected.store(db.projectedYearBytes(now));
    // written is emitted only when something new was written successfully.
    if (ok && (!results.empty() || !events.empty() || !gaps.empty()))
        QMetaObject::invokeMethod(this, [this] { emit written(); }, Qt::QueuedConnection);
}

void HistoryStore::close(int timeoutMs)
{
    if (!m_started || m_closed)
        return;
    std::shared_ptr<HistoryDatabase> db = m_db;
    auto clock = m_clock;
    // The last write and close are queued before the thread is told to quit.
    QMetaObject::invokeMethod(
        m_worker,
        [this, db, clock] {
            writeNow(*db);
            db->close(clock());
        },
        Qt::QueuedConnection);
    // Marked closed now, so later onWriter calls drop their jobs.
    m_closed = true;
    m_thread->quit();
    if (m_thread->wait(QDeadlineTimer(timeoutMs))) {
        delete m_thread;
    } else {
        // Still inside SQLite (a lock held elsewhere): the thread ends on its
        // own; it is not waited for.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
    m_worker = nullptr;
}

// A copy goes through the move overload, so the queue logic lives in one place.
void HistoryStore::record(const History::Result &result)
{
    record(History::Result(result));
}

void HistoryStore::record(History::Result &&result)
{
    std::lock_guard<std::mutex> guard(m_queue->lock);
    // Past kMaxQueued results are not kept but counted; the next write tells how many.
    if (m_queue->results.size() >= kMaxQueued) {
        ++m_queue->dropped;
        return;
    }
    m_queue->results.push_back(std::move(result));
    // Comparing with == asks for an early write once, as the queue reaches kWriteAt; the timer
    // drains it otherwise.
    if (m_queue->results.size() == kWriteAt && m_worker)
        QMetaObject::invokeMethod(m_worker, [this] { writeNow(*m_db); }, Qt::QueuedConnection);
}

void HistoryStore::recordEvent(const History::Event &event)
{
    std::lock_guard<std::mutex> guard(m_queue->lock);
    // Events and gaps are capped at 10,000 queued; beyond that they are dropped without being
    // counted.
    if (m_queue->events.size() < 10000)
        m_queue->events.push_back(event);
}

void HistoryStore::recordGap(const QDateTime &from, const QDateTime &to, const QString &reason)
{
    std::lock_guard<std::mutex> guard(m_queue->lock);
    if (m_queue->gaps.size() < 10000)
        m_queue->gaps.push_back({from.toSecsSinceEpoch(), to.toSecsSinceEpoch(), reason});
}

qint64 HistoryStore::queuedResults() const
{
    std::lock_guard<std::mutex> guard(m_queue->lock);
    return qint64(m_queue->results.size());
}

void HistoryStore::setRawRetentionDays(int days)
{
    m_rawDays = days;
    onWriter([days](HistoryDatabase &db) { db.setRawRetentionDays(days); });
}

void HistoryStore::setSummaryRetentionDays(int days)
{
    m_summaryDays = days;
    onWriter([days](HistoryDatabase &db) { db.setSummaryRetentionDays(days); });
}

void HistoryStore::setSizeCap(qint64 bytes)
{
    m_cap = bytes;
    onWriter([bytes](HistoryDatabase &db) { db.setSizeCap(bytes); });
}

// Blocks the caller until the writer thread has drained and written the queue; false before
// start(), after close() or when the timeout passes first.
bool HistoryStore::flush(int timeoutMs)
{
    if (!m_worker)
        return false;
    auto done = std::make_shared<QSemaphore>();
    onWriter([this, done](HistoryDatabase &db) {
        writeNow(db);
        done->release();
    });
    return done->tryAcquire(1, timeoutMs);
}

QString HistoryStore::lastProblem() const
{
    std::lock_guard<std::mutex> guard(m_problemLock);
    return m_lastProblem;
}

// The guard is taken on the caller's thread when the read is asked for: by
// the time the writer thread answers, the context may be gone, and a guard
// cannot be taken of an object that no longer exists.
template <class T>
void HistoryStore::answer(const QPointer<QObject> &guard, std::function<void(const T &)> done, T value)
{
    QMetaObject::invokeMethod(
        this,
        [guard, done = std::move(done), value = std::move(value)] {
            if (guard)
                done(value);
        },
        Qt::QueuedConnection);
}

// The queue is drained first, so results still waiting in it are part of the answer.
void HistoryStore::readSeries(const QUuid &object, qint64 from, qint64 to, QObject *context,
                              std::function<void(const History::Series &)> done)
{
    const QPointer<QObject> guard(context);
    onWriter([=, this](HistoryDatabase &db) {
        writeNow(db);
        answer<History::Series>(guard, done, db.series(object, from, to));
    });
}

void HistoryStore::readFigures(qint64 fromWall, qint64 toWall, QObject *context,
                               std::function<void(const History::Figures &)> done)
{
    const QPointer<QObject> guard(context);
    onWriter([=, this](HistoryDatabase &db) {
        writeNow(db);
        answer<History::Figures>(guard, done, db.figures(fromWall, toWall));
    });
}

void HistoryStore::readEvents(const QUuid &object, qint64 from, qint64 to, QObject *context,
                              std::function<void(const std::vector<History::StoredEvent> &)> done)
{
    const QPointer<QObject> guard(context);
    onWriter([=, this](HistoryDatabase &db) {
        writeNow(db);
        answer<std::vector<History::StoredEvent>>(guard, done, db.events(object, from, to));
    });
}

// Unlike the other reads, objects are read without draining the queue first.
void HistoryStore::readObjects(QObject *context, std::function<void(const std::vector<History::ObjectInfo> &)> done)
{
    const QPointer<QObject> guard(context);
    onWriter([=, this](HistoryDatabase &db) { answer<std::vector<History::ObjectInfo>>(guard, done, db.objects()); });
}
