#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// Writes a store off the GUI thread: jobs run one after another on a thread
// of their own, so a slow or hung disk never stalls the window, and their
// outcome comes back on the thread that owns this object. A store that
// changes often is written after a short quiet time (the debounce), not at
// every change.
//
// Failures are told once: writeFailed when writing starts to fail (the file
// and the reason in the message), writeRecovered when a write succeeds
// again; a failure that goes on says nothing more.
class StoreWriter : public QObject
{
    Q_OBJECT
public:
    explicit StoreWriter(QObject *parent = nullptr);
    // Finishes the jobs already posted (waiting at most ShutdownWaitMs for a
    // disk that hangs, which is then left to its thread).
    ~StoreWriter() override;
    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    static constexpr int ShutdownWaitMs = 5000;

    // A job runs on the writer thread and returns an empty text on success,
    // else the failure to tell. `done` then runs on this object's thread
    // with that text, unless the writer is gone by then.
    using Job = std::function<QString()>;
    void post(Job job, std::function<void(const QString &failure)> done = {});

    // Waits until every job posted so far has run and its `done` has been
    // called; false when `timeoutMs` passed first. Events of this thread
    // are not processed meanwhile, except the outcomes of the jobs.
    bool waitIdle(int timeoutMs);

    // The debounce: changed() (re)starts a timer of `ms`; when it fires,
    // `save` runs on this object's thread (and posts the write).
    void setDebounce(int ms, std::function<void()> save);
    void changed();
    // Runs a save that the timer still holds back, at once.
    void flushPending();
    // Drops a save that the timer still holds back (the caller writes the
    // store itself).
    void cancelPending() { m_debounce.stop(); }
    bool hasPendingChange() const { return m_debounce.isActive(); }

    // Tells the outcome of a write: a failure once, a success after
    // failures as recovery. Called by `done` handlers (or by hand).
    void report(const QString &failure);
    bool failing() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

signals:
    void writeFailed(const QString &message);
    void writeRecovered();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QTimer m_debounce;
    std::function<void()> m_save;
    QString m_failure;
};
