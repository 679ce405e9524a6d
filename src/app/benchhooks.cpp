/*
 * Benchmark hooks turned on by environment variables: fromEnvironment() returns an object only
 * when exit-when-tested or a stall start is given, with its clock started at creation. watch()
 * arms stall measurement and, for exit-when-tested, polls the engine every 5 ms until every row
 * has been tested, then prints timings and resident memory and calls quit. A stall is how late a
 * 10 ms precise timer fires beyond its interval. State shared between callbacks lives in shared
 * pointers captured by value.
 */
#include "benchhooks.h"

#include "app/session.h"
#include "core/engine.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

// Resident memory in kB from the Linux status file, or -1 when it cannot be opened or has no VmRSS
// line. For "VmRSS:   51234 kB", mid(6) drops the label, and trimming then splitting on a space
// leaves "51234".
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

std::unique_ptr<BenchHooks> BenchHooks::fromEnvironment()
{
    const bool exitWhenTested = qEnvironmentVariable("SENTROVA_EXIT_WHEN_TESTED") == QLatin1String("1");
    bool stallGiven = false;
    // stallGiven stays false for an unset or non-numeric value, so only a number arms the stall
    // measurement.
    const double stallAfter = qEnvironmentVariable("SENTROVA_BENCH_STALL_AFTER").toDouble(&stallGiven);
    if (!exitWhenTested && !stallGiven)
        return nullptr;
    std::unique_ptr<BenchHooks> hooks(new BenchHooks);
    hooks->m_clock.start();
    hooks->m_exitWhenTested = exitWhenTested;
    hooks->m_trace = qEnvironmentVariable("SENTROVA_BENCH_TRACE") == QLatin1String("1");
    if (stallGiven)
        hooks->m_stallAfterMs = qMax<qint64>(0, qint64(stallAfter * 1000));
    return hooks;
}

void BenchHooks::watchStalls(Session &session)
{
    auto maxStall = std::make_shared<qint64>(0);
    auto *stall = new QTimer(&session);
    stall->setTimerType(Qt::PreciseTimer);
    stall->setInterval(10);
    // The copy keeps the same start point, so elapsed() still counts from program start.
    const QElapsedTimer clock = m_clock;
    auto last = std::make_shared<qint64>(-1);
    QObject::connect(stall, &QTimer::timeout, &session, [clock, last, maxStall] {
        const qint64 now = clock.elapsed();
        // The first tick only records its time; after that, ticks at 100 and 137 ms count 27 ms of
        // stall.
        if (*last >= 0)
            *maxStall = std::max(*maxStall, now - *last - 10);
        *last = now;
    });
    // Waits until stallAfter past the start, or starts at once if that moment is already behind.
    QTimer::singleShot(std::max<qint64>(0, m_stallAfterMs - clock.elapsed()), stall, [stall] { stall->start(); });
    QObject::connect(&session, &Session::stopped, stall, [stall, maxStall] {
        stall->stop();
        std::printf("max-stall-ms %lld\n", static_cast<long long>(*maxStall));
        std::fflush(stdout);
    });
}

void BenchHooks::watch(Session &session, std::function<void()> quit)
{
    if (m_stallAfterMs >= 0)
        watchStalls(session);
    if (!m_exitWhenTested)
        return;
    const QElapsedTimer clock = m_clock;
    const bool trace = m_trace;
    // Each row's first outcome, in microseconds since the start: taken the
    // moment the engine reports it (the row holds it then), or by the poll
    // below for a row that shows one without a report.
    auto firstUs = std::make_shared<std::vector<qint64>>();
    auto maxStall = std::make_shared<qint64>(0);
    if (trace) {
        QObject::connect(&session.engine(), &MonitorEngine::outcomeReported, &session,
                         [clock, firstUs](int position, const Outcome &, bool) {
                             if (position < 0)
                                 return;
                             if (firstUs->size() <= size_t(position))
                                 firstUs->resize(size_t(position) + 1, -1);
                             qint64 &first = (*firstUs)[size_t(position)];
                             if (first < 0)
                                 first = clock.nsecsElapsed() / 1000;
                         });
        // The trace's times on CLOCK_MONOTONIC, to set beside what is seen on the wire.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The monotonic time of the clock's start: now minus what the clock has counted.
        const qint64 startNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - clock.nsecsElapsed();
        std::printf("clock-start-monotonic-ms %.6f\n", double(startNs) / 1e6);
        auto *stall = new QTimer(&session);
        stall->setTimerType(Qt::PreciseTimer);
        stall->setInterval(10);
        // Unlike watchStalls, last starts at now, so the first tick is measured as well.
        auto last = std::make_shared<qint64>(clock.elapsed());
        QObject::connect(stall, &QTimer::timeout, &session, [clock, last, maxStall] {
            const qint64 now = clock.elapsed();
            *maxStall = std::max(*maxStall, now - *last - 10);
            *last = now;
        });
        stall->start();
    }
    auto *poll = new QTimer(&session);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, &session, [&session, clock, poll, trace, firstUs, maxStall, quit] {
        MonitorEngine &engine = session.engine();
        // Rows added since the last poll get a slot holding -1.
        if (firstUs->size() < size_t(engine.count()))
            firstUs->resize(size_t(engine.count()), -1);
        bool all = true;
        for (int i = 0; i < engine.count(); ++i) {
            const ObserverObject *o = engine.object(i);
            // A row counts as tested once it has a last test or shows an error.
            const bool tested = !o->lastTest.isEmpty() || o->status == QLatin1String("Error");
            all = all && tested;
            // Without tracing, the scan stops at the first untested row; with tracing, it goes on
            // to time every tested row.
            if (!all && !trace)
                return;
            qint64 &first = (*firstUs)[size_t(i)];
            // Rows never reported by the engine get the poll's time, within the 5 ms interval.
            if (tested && first < 0)
                first = clock.nsecsElapsed() / 1000;
        }
        if (!all)
            return;
        // Stopped first, so the poll cannot fire again while the program ends.
        poll->stop();
        if (trace) {
            for (int i = 0; i < engine.count(); ++i)
                std::printf("outcome %d %.6f\n", i, double((*firstUs)[size_t(i)]) / 1e6);
            std::printf("max-stall-ms %lld\n", static_cast<long long>(*maxStall));
        }
        std::printf("tested %d rows in %.3f s, rss %ld kB\n", engine.count(), clock.elapsed() / 1000.0, residentKb());
        std::fflush(stdout);
        quit();
    });
    poll->start();
}
