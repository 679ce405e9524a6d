#include "storewriter.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The state the writer thread and the owner share. It outlives the owner
// when a hung disk keeps the thread past the owner's end: the thread then
// finds no receiver and touches nothing else.
struct StoreWriter::Shared {
    std::mutex mutex;
    std::condition_variable wake;  // the thread: a job or the stop
    std::condition_variable ready; // the owner: a job done, the thread ended
    std::deque<std::pair<Job, std::function<void(const QString &)>>> jobs;
    std::deque<std::pair<std::function<void(const QString &)>, QString>> finished;
    quint64 posted = 0;
    quint64 ran = 0;
    bool stop = false;
    bool ended = false;
    bool started = false;
    StoreWriter *receiver = nullptr;
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !jobs.empty(); });
            if (jobs.empty())
                break; // stopped, and nothing left to write
            auto [job, done] = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            QString failure;
            try {
                failure = job();
            } catch (...) {
                failure = QStringLiteral("the write failed unexpectedly");
            }
            lock.lock();
            ++ran;
            if (receiver && done) {
                finished.emplace_back(std::move(done), failure);
                StoreWriter *owner = receiver;
                QMetaObject::invokeMethod(owner, [owner] { owner->m_shared->deliver(); }, Qt::QueuedConnection);
            }
            ready.notify_all();
        }
        ended = true;
        ready.notify_all();
    }

    // Calls the `done` handlers of the jobs that ran, on the owner's thread.
    void deliver()
    {
        std::deque<std::pair<std::function<void(const QString &)>, QString>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(finished);
        }
        for (auto &[done, failure] : batch)
            done(failure);
    }
};

StoreWriter::StoreWriter(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = this;
    m_debounce.setSingleShot(true);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (m_save)
            m_save();
    });
}

StoreWriter::~StoreWriter()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->receiver = nullptr;
    m_shared->stop = true;
    m_shared->wake.notify_all();
    if (!m_shared->started)
        return;
    // The jobs already posted are finished; a disk that does not answer
    // within the bound keeps its thread, which then ends on its own.
    const bool ended = m_shared->ready.wait_for(lock, std::chrono::milliseconds(ShutdownWaitMs),
                                                [this] { return m_shared->ended; });
    lock.unlock();
    if (ended)
        m_shared->thread.join();
    else
        m_shared->thread.detach();
}

void StoreWriter::post(Job job, std::function<void(const QString &failure)> done)
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->started) {
        m_shared->started = true;
        // The thread holds the shared state, never the writer itself.
        m_shared->thread = std::thread([shared = m_shared] { shared->run(); });
    }
    m_shared->jobs.emplace_back(std::move(job), std::move(done));
    ++m_shared->posted;
    m_shared->wake.notify_all();
}

bool StoreWriter::waitIdle(int timeoutMs)
{
    bool idle = false;
    {
        std::unique_lock lock(m_shared->mutex);
        idle = m_shared->ready.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                        [this] { return m_shared->ran == m_shared->posted; });
    }
    m_shared->deliver();
    return idle;
}

void StoreWriter::setDebounce(int ms, std::function<void()> save)
{
    m_debounce.setInterval(ms);
    m_save = std::move(save);
}

void StoreWriter::changed()
{
    m_debounce.start();
}

void StoreWriter::flushPending()
{
    if (!m_debounce.isActive())
        return;
    m_debounce.stop();
    if (m_save)
        m_save();
}

void StoreWriter::report(const QString &failure)
{
    if (failure.isEmpty()) {
        if (!m_failure.isEmpty()) {
            m_failure.clear();
            emit writeRecovered();
        }
        return;
    }
    const bool first = m_failure.isEmpty();
    m_failure = failure;
    if (first)
        emit writeFailed(failure);
}
