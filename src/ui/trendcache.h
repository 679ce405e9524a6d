#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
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

    // 16 bytes: a trend is kept for every object, and a project may hold
    // tens of thousands. A half-hour holds at most 1,800 tests of one
    // object (one a second), so the counts fit 16 bits and their sum of
    // milliseconds 32 (it stops at the largest it can hold).
    struct Slot {
        qint32 index = -1; // absolute half-hour (seconds since 1970 / SlotSecs)
        quint16 tests = 0;
        quint16 failures = 0;
        quint16 responded = 0;
        quint32 sumMs = 0;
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
    void add(const QUuid &object, qint64 whenSecs, bool pass, qint64 responseMs);
    // The object's trend now; asks the store once for what it has.
    Trend trend(const QUuid &object);
    // How many tests and failures the trend holds (for sorting).
    static int failures(const Trend &trend);

signals:
    // The object's trend gained data from the store.
    void loaded(const QUuid &object);

private:
    struct QtHasher {
        size_t operator()(const QUuid &id) const noexcept { return qHash(id); }
    };
    // The half-hour of the latest results, and the ring of the day's others
    // once there are any: most objects of a run that began less than half an
    // hour ago have no other, and a burst of first outcomes then takes a
    // few bytes per object, not a whole day's ring.
    struct Entry {
        Slot latest;
        std::unique_ptr<std::array<Slot, Slots>> ring;
        // The time of the first result added in this run (the store's answer
        // adds only what came before it).
        qint64 firstLive = std::numeric_limits<qint64>::max();
    };
    static Slot &slotFor(Entry &entry, qint64 index);
    static void addTo(Entry &entry, qint64 secs, bool pass, qint64 responseMs);

    // Node storage: a new object's entry never moves the others.
    std::unordered_map<QUuid, Entry, QtHasher> m_entries;
    QSet<QUuid> m_asked;
    HistoryStore *m_history = nullptr;
    std::function<QDateTime()> m_clock;
};
