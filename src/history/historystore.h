#pragma once

#include "history/historytypes.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class HistoryDatabase;
class QThread;

// The history of every test: the results, the changes to failing with the
// probe's account, and the times the workstation slept, kept in
// "history.db" in the data folder beside the event log (which stays as it
// is).
//
// record() and the other calls that add are cheap appends to a queue: the
// database is written by a thread of its own, several times a second, so a
// test never waits for the disk and a program killed outright loses at most
// the last fraction of a second. Reads run on that thread as well and hand
// their answer to a callback on the caller's thread; nothing here blocks the
// caller except flush() and close(), which wait a bounded time.
//
// Problems (a database moved aside, a full disk, a lock held by another
// program) are told once each through problem().
class HistoryStore : public QObject
{
    Q_OBJECT
public:
    // path: the database file; empty for "history.db" in the data folder.
    explicit HistoryStore(const QString &path = QString(), QObject *parent = nullptr);
    ~HistoryStore() override;

    QString path() const { return m_path; }

    // The clock the folding and trimming go by, in seconds since 1970 UTC.
    // It is called on the writer thread. Set it before start().
    void setClock(std::function<qint64()> nowSecs);
    // Opens the database on the writer thread; results recorded before are
    // kept and written then.
    void start();
    // Writes what is queued and closes the database, waiting at most the
    // given time (a lock held by another program cannot hold the end back).
    void close(int timeoutMs = 3000);

    void record(const History::Result &result);
    void record(History::Result &&result);
    void recordEvent(const History::Event &event);
    // A time nothing was tested for a known reason, such as "workstation
    // asleep" from a suspend to the resume.
    void recordGap(const QDateTime &from, const QDateTime &to, const QString &reason);

    // Options, before start() or at any time after. Raw results are kept
    // this many days before they are folded into hours (14 unless set);
    // hours are kept two years; the file stays under the cap (200 MB unless
    // set).
    void setRawRetentionDays(int days);
    void setSummaryRetentionDays(int days);
    void setSizeCap(qint64 bytes);

    // As of the last write: the size of the database, and what it will be
    // after a year at the present rate of tests.
    qint64 sizeBytes() const { return m_size.load(); }
    qint64 projectedYearBytes() const { return m_projected.load(); }
    // Results recorded and not yet handed to the writer thread.
    qint64 queuedResults() const;
    // Waits until everything recorded so far has been written (or tried);
    // false when the wait ran out.
    bool flush(int timeoutMs = 5000);
    QString lastProblem() const;

    // Reads. The callback runs on the context's thread, unless the context
    // is gone by then.
    void readSeries(const QUuid &object, qint64 from, qint64 to, QObject *context,
                    std::function<void(const History::Series &)> done);
    void readFigures(qint64 fromWall, qint64 toWall, QObject *context,
                     std::function<void(const History::Figures &)> done);
    void readEvents(const QUuid &object, qint64 from, qint64 to, QObject *context,
                    std::function<void(const std::vector<History::StoredEvent> &)> done);
    void readObjects(QObject *context, std::function<void(const std::vector<History::ObjectInfo> &)> done);

signals:
    void problem(const QString &message);
    // After each write that succeeded.
    void written();

private:
    struct Queue;
    void onWriter(std::function<void(HistoryDatabase &)> work);
    template <class T>
    void answer(const QPointer<QObject> &guard, std::function<void(const T &)> done, T value);
    void writeNow(HistoryDatabase &db);

    QString m_path;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives on m_thread
    std::unique_ptr<Queue> m_queue;
    std::shared_ptr<HistoryDatabase> m_db; // used on m_thread only
    std::function<qint64()> m_clock;
    std::atomic<qint64> m_size{0};
    std::atomic<qint64> m_projected{0};
    mutable std::mutex m_problemLock;
    QString m_lastProblem;
    bool m_started = false;
    bool m_closed = false;
    int m_rawDays = 14;
    int m_summaryDays = 730;
    qint64 m_cap = 200ll * 1024 * 1024;
};
