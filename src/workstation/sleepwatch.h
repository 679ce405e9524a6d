#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Notices when the workstation goes to sleep and when it wakes.
//
// Where logind runs, its PrepareForSleep(true) on the system bus announces
// the sleep and PrepareForSleep(false) the wake. The watch holds a "delay"
// inhibitor lock, so that the system waits (a few seconds at most, as
// logind allows) until aboutToSleep() has been handled before it sleeps;
// the lock is given back right after and taken again on waking.
//
// Without logind, or without a system bus at all, the clocks tell: the
// boot-time clock counts the time the machine was suspended and the
// monotonic clock does not, so the difference between them grows by the
// length of every sleep. It is checked every two seconds; a growth above
// the threshold (three seconds) is a sleep that just ended. Changing the
// wall clock by hand moves neither clock. A sleep that logind announced and
// the clocks see first is reported once.
class SleepWatch : public QObject
{
    Q_OBJECT
public:
    struct ClockSample {
        qint64 bootMs = 0;      // CLOCK_BOOTTIME
        qint64 monotonicMs = 0; // CLOCK_MONOTONIC
    };
    static constexpr int DefaultCheckIntervalMs = 2000;
    static constexpr qint64 DefaultJumpThresholdMs = 3000;

    // Follows logind on the system bus; the clock check runs from the start.
    explicit SleepWatch(QObject *parent = nullptr);
    SleepWatch(const QDBusConnection &systemBus, QObject *parent = nullptr);
    ~SleepWatch() override;

    // Test seams: the two clocks, the wall clock of the times reported, and
    // how often and how strictly they are compared.
    void setClockSource(std::function<ClockSample()> source);
    void setWallClock(std::function<QDateTime()> clock) { m_wall = std::move(clock); }
    void setCheckIntervalMs(int ms) { m_check.setInterval(ms); }
    void setJumpThresholdMs(qint64 ms) { m_thresholdMs = ms; }
    // Compares the clocks now (the timer does it every check interval).
    void checkClocks();

    // logind answered the inhibitor request.
    bool hasLogind() const { return m_hasLogind; }
    bool holdsDelayLock() const { return m_lockFd >= 0; }
    bool isAsleep() const { return m_asleep; }

    static ClockSample systemClocks();

signals:
    // The system is about to sleep: stop what must not span the sleep.
    // Handled before the delay lock is given back.
    void aboutToSleep();
    // The system woke after sleeping from asleepFrom to asleepTo (wall
    // clock).
    void resumed(const QDateTime &asleepFrom, const QDateTime &asleepTo);

private slots:
    void prepareForSleep(bool start);

private:
    QDateTime wallNow() const { return m_wall ? m_wall() : QDateTime::currentDateTime(); }
    qint64 clockGap() const;
    void takeDelayLock();
    void releaseDelayLock();
    void woke(const QDateTime &from);

    QDBusConnection m_bus;
    std::function<ClockSample()> m_clocks;
    std::function<QDateTime()> m_wall;
    QTimer m_check;
    qint64 m_thresholdMs = DefaultJumpThresholdMs;
    qint64 m_gapMs = 0; // boot-time minus monotonic at the last check
    bool m_asleep = false;
    QDateTime m_asleepFrom;
    QElapsedTimer m_sinceClockWake; // invalid until the clocks saw a wake
    bool m_hasLogind = false;
    bool m_lockPending = false;
    int m_lockFd = -1;
};
