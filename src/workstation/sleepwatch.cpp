/*
 * Reports sleep and wake from two sources that can both fire for one sleep: logind's
 * PrepareForSleep signal on the system bus, and a timer that compares CLOCK_BOOTTIME with
 * CLOCK_MONOTONIC. A start announcement records m_asleepFrom, emits aboutToSleep() and drops the
 * delay lock. The following wake, from either source, goes through woke(), which re-baselines the
 * clock gap so the sleep is not reported twice and asks logind for a new lock. Lock requests are
 * asynchronous and tracked by m_lockPending and m_lockFd.
 */
#include "sleepwatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
// A wake that logind reports this long after the clocks reported it is the
// same wake.
constexpr qint64 kSameWakeMs = 60 * 1000;

qint64 readClockMs(clockid_t id)
{
    timespec ts{};
    ::clock_gettime(id, &ts);
    // Example: 12 s and 500000000 ns give 12500 ms.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

SleepWatch::ClockSample SleepWatch::systemClocks()
{
    return ClockSample{readClockMs(CLOCK_BOOTTIME), readClockMs(CLOCK_MONOTONIC)};
}

SleepWatch::SleepWatch(QObject *parent) : SleepWatch(QDBusConnection::systemBus(), parent) {}

SleepWatch::SleepWatch(const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent), m_bus(systemBus), m_clocks(&SleepWatch::systemClocks)
{
    // The gap at construction is the baseline; only growth after it counts as sleep.
    m_gapMs = clockGap();
    m_check.setInterval(DefaultCheckIntervalMs);
    connect(&m_check, &QTimer::timeout, this, &SleepWatch::checkClocks);
    m_check.start();

    if (!m_bus.isConnected())
        return; // the clocks alone, silently
    m_bus.connect(kLogindService, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
    auto *watcher = new QDBusServiceWatcher(kLogindService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // A logind that starts again has forgotten the lock.
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        releaseDelayLock();
        takeDelayLock();
    });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        releaseDelayLock();
        m_hasLogind = false;
    });
    takeDelayLock();
}

SleepWatch::~SleepWatch()
{
    releaseDelayLock();
}

void SleepWatch::setClockSource(std::function<ClockSample()> source)
{
    m_clocks = std::move(source);
    // A new source gets a new baseline, so switching clocks is not mistaken for a sleep.
    m_gapMs = clockGap();
}

qint64 SleepWatch::clockGap() const
{
    const ClockSample s = m_clocks();
    return s.bootMs - s.monotonicMs;
}

void SleepWatch::checkClocks()
{
    const qint64 gap = clockGap();
    // Example: a gap of 1000 ms at the last check and 61000 ms now is growth 60000 above 3000, a
    // wake dated 60 s back unless logind announced the start.
    const qint64 growth = gap - m_gapMs;
    m_gapMs = gap;
    if (growth <= m_thresholdMs)
        return;
    // Lets a PrepareForSleep(false) that arrives shortly after tell that this wake was already
    // reported.
    m_sinceClockWake.start();
    woke(m_asleep ? m_asleepFrom : wallNow().addMSecs(-growth));
}

void SleepWatch::prepareForSleep(bool start)
{
    if (start) {
        // A repeated start announcement keeps the first start time.
        if (m_asleep)
            return;
        m_asleep = true;
        m_asleepFrom = wallNow();
        emit aboutToSleep();
        // Released after aboutToSleep() so that its direct handlers finish first; logind may then
        // sleep.
        releaseDelayLock();
        return;
    }
    if (m_asleep) {
        woke(m_asleepFrom);
        return;
    }
    // The clocks reported this wake already (or no sleep was announced).
    if (!m_sinceClockWake.isValid() || m_sinceClockWake.elapsed() > kSameWakeMs)
        m_gapMs = clockGap();
    takeDelayLock();
}

void SleepWatch::woke(const QDateTime &from)
{
    m_asleep = false;
    m_gapMs = clockGap(); // this sleep is not seen again by the clocks
    emit resumed(from, wallNow());
    takeDelayLock();
}

void SleepWatch::takeDelayLock()
{
    // One request at a time, none while a lock is held, and none while asleep.
    if (!m_bus.isConnected() || m_lockFd >= 0 || m_lockPending || m_asleep)
        return;
    m_lockPending = true;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                          QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Velmora Sentrova")
            << QStringLiteral("Stops its tests before the system sleeps") << QStringLiteral("delay");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(inhibit, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_lockPending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError() || !reply.value().isValid()) {
            // An error or an invalid descriptor leaves only the clock check.
            m_hasLogind = false;
            return;
        }
        m_hasLogind = true;
        // Our own copy of the descriptor: the reply's copy goes with the
        // reply, and closing ours gives the lock back.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (m_asleep || m_lockFd >= 0) {
            ::close(fd); // the sleep came first: no lock to hold now
            return;
        }
        m_lockFd = fd;
    });
}

void SleepWatch::releaseDelayLock()
{
    // Closing the descriptor gives the inhibitor back; -1 marks that none is held.
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}
