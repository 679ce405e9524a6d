#pragma once

#include <functional>
#include <memory>

class ProbeWorkers;
class QEventLoop;

// Reads stores where a read that never ends can be abandoned: each read runs
// on a worker thread into a store of its own, within a bound. A read that
// ends in time hands its store over on the calling thread; one that does not
// ends as TimedOut, the target stays as it was, and the worker goes on alone
// (it never joins: a thread stuck in a system call must not hold the program
// back; the program ends without static destruction while such a thread
// lives). Each read works on a store of its own, so nothing is shared
// between threads; the store takes over what it loaded by move assignment.
class BoundedReads
{
public:
    enum class Ending { Read, Failed, TimedOut };

    explicit BoundedReads(int boundMs);
    ~BoundedReads();
    BoundedReads(const BoundedReads &) = delete;
    BoundedReads &operator=(const BoundedReads &) = delete;

    // Starts load(a new, empty store) on a worker. Within the bound: what it
    // loaded is moved into target and done(Read) or done(Failed) follows, as
    // load returned true or false; otherwise done(TimedOut) and target is
    // left alone. done runs on the calling thread's event loop, never inside
    // this call, and never after abandon().
    template <typename Store>
    void read(Store &target, std::function<bool(Store &)> load, std::function<void(Ending)> done)
    {
        struct Job {
            Store store;
            bool ok = false;
        };
        auto job = std::make_shared<Job>();
        start([job, load] { job->ok = load(job->store); },
              [job, &target, done](bool inTime) {
                  if (!inTime) {
                      done(Ending::TimedOut);
                      return;
                  }
                  target = std::move(job->store);
                  done(job->ok ? Ending::Read : Ending::Failed);
              });
    }

    // Lets events run until every read has ended, or until abandon().
    void waitForAll();
    // Drops the endings of every read still running: no done() follows, and
    // waitForAll() returns.
    void abandon();
    int pending() const { return m_pending; }
    // The bound of the reads started from now on.
    void setBoundMs(int ms) { m_boundMs = ms; }

private:
    void start(std::function<void()> work, std::function<void(bool inTime)> finish);
    void ended();

    int m_boundMs;
    int m_pending = 0;
    bool m_abandoned = false;
    std::unique_ptr<ProbeWorkers> m_workers;
    QEventLoop *m_loop = nullptr;
};
