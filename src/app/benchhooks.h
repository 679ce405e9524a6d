#pragma once

#include <QElapsedTimer>

#include <functional>
#include <memory>

class Session;

// For the start-up and fleet benchmarks only, never part of a normal run.
//
// SENTROVA_EXIT_WHEN_TESTED=1: once every row of the project shows its first
// outcome, print "tested N rows in S s, rss K kB" (seconds since the program
// started) and end as a normal exit. With SENTROVA_BENCH_TRACE=1 as well,
// each row's first outcome is printed at the end as "outcome ROW S" (the
// moment the engine reported it, to the microsecond), and then
// "max-stall-ms M": the longest delay of a 10 ms timer beyond its interval,
// how long the event loop was ever held.
//
// SENTROVA_BENCH_STALL_AFTER=S: from S seconds after the program started
// (the project open and its first round of tests behind it) until the
// program ends, the longest delay of a 10 ms timer beyond its interval is
// measured and printed at the end as "max-stall-ms M".
class BenchHooks
{
public:
    // Null unless the environment asks for the hooks; made first thing in
    // main(), so that its clock starts with the program.
    static std::unique_ptr<BenchHooks> fromEnvironment();

    // Watches the session's rows from now on; quit ends the program as a
    // normal exit (the stores written).
    void watch(Session &session, std::function<void()> quit);

private:
    BenchHooks() = default;

    void watchStalls(Session &session);

    QElapsedTimer m_clock;
    bool m_exitWhenTested = false;
    bool m_trace = false;
    qint64 m_stallAfterMs = -1;
};
