#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <array>
#include <functional>
#include <limits>
#include <vector>

class HistoryStore;

// The last 24 hours of each object's tests, folded into 48 half-hours, for
// the main list's trend column. Filled from the history store when a row is
// first drawn (read on the store's thread, once per object) and from every
// outcome as it arrives, so drawing never reads the store.
class TrendCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int Slots = 48;
    static constexpr qint64 SlotSecs = 1800;

    struct Slot {
        qint64 index = -1; // absolute half-hour (seconds since 1970 / SlotSecs)
        int tests = 0;
        int failures = 0;
        int responded = 0;
        qint64 sumMs = 0;
        double meanMs() const { return responded > 0 ? double(sumMs) / responded : -1; }
    };
    // The half-hours of the last 24 hours, oldest first; empty ones have no
    // tests.
    using Trend = std::array<Slot, Slots>;

    explicit TrendCache(QObject *parent = nullptr);

    // The store read for the objects not yet known (none: only outcomes
    // fill the trends). The clock gives the time the window ends at.
    void setHistory(HistoryStore *history);
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

    // A test's result as it arrives.
    void add(const QUuid &object, const QDateTime &when, bool pass, qint64 responseMs);
    // The object's trend now; asks the store once for what it has.
    Trend trend(const QUuid &object);
    // How many tests and failures the trend holds (for sorting).
    static int failures(const Trend &trend);

signals:
    // The object's trend gained data from the store.
    void loaded(const QUuid &object);

private:
    struct Entry {
        std::array<Slot, Slots> ring;
        // The time of the first result added in this run (the store's answer
        // adds only what came before it).
        qint64 firstLive = std::numeric_limits<qint64>::max();
    };
    void addTo(Entry &entry, qint64 secs, bool pass, qint64 responseMs);

    QHash<QUuid, Entry> m_entries;
    QSet<QUuid> m_asked;
    HistoryStore *m_history = nullptr;
    std::function<QDateTime()> m_clock;
};
