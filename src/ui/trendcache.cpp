#include "trendcache.h"

#include "history/historystore.h"

#include <limits>

TrendCache::TrendCache(QObject *parent) : QObject(parent) {}

void TrendCache::setHistory(HistoryStore *history)
{
    m_history = history;
    m_asked.clear();
}

TrendCache::Slot &TrendCache::slotFor(Entry &entry, qint64 index)
{
    if (entry.latest.index == index)
        return entry.latest;
    if (entry.latest.index < 0) {
        entry.latest = Slot{qint32(index)};
        return entry.latest;
    }
    if (!entry.ring)
        entry.ring = std::make_unique<std::array<Slot, Slots>>();
    if (index > entry.latest.index) { // a new half-hour: the latest joins the ring
        (*entry.ring)[size_t(entry.latest.index % Slots)] = entry.latest;
        entry.latest = Slot{qint32(index)};
        return entry.latest;
    }
    Slot &slot = (*entry.ring)[size_t(index % Slots)];
    if (slot.index != index)
        slot = Slot{qint32(index)};
    return slot;
}

void TrendCache::addTo(Entry &entry, qint64 secs, bool pass, qint64 responseMs)
{
    if (secs < 0 || secs / SlotSecs > std::numeric_limits<qint32>::max())
        return; // before 1970, or beyond what a half-hour's number holds
    Slot &slot = slotFor(entry, secs / SlotSecs);
    constexpr quint16 maxCount = std::numeric_limits<quint16>::max();
    if (slot.tests == maxCount || (responseMs >= 0 && slot.responded == maxCount))
        return; // more tests than a half-hour can hold: the mean stays
    ++slot.tests;
    if (!pass)
        ++slot.failures;
    if (responseMs >= 0) {
        ++slot.responded;
        const quint64 sum = quint64(slot.sumMs) + quint64(qMin<qint64>(responseMs, std::numeric_limits<quint32>::max()));
        slot.sumMs = quint32(qMin<quint64>(sum, std::numeric_limits<quint32>::max()));
    }
}

void TrendCache::add(const QUuid &object, qint64 secs, bool pass, qint64 responseMs)
{
    if (object.isNull())
        return;
    Entry &entry = m_entries[object];
    entry.firstLive = qMin(entry.firstLive, secs);
    addTo(entry, secs, pass, responseMs);
}

TrendCache::Trend TrendCache::trend(const QUuid &object)
{
    Trend out;
    if (object.isNull())
        return out;
    const qint64 nowSecs = now().toSecsSinceEpoch();
    if (m_history && !m_asked.contains(object)) {
        m_asked.insert(object);
        // The store adds what came before this run's first result of the
        // object; the results since then are here already (the store may
        // not have written the latest yet).
        m_history->readSeries(object, nowSecs - Slots * SlotSecs, nowSecs + 1, this,
                              [this, object](const History::Series &series) {
                                  Entry &e = m_entries[object];
                                  for (const History::Point &p : series.points) {
                                      if (p.time < e.firstLive)
                                          addTo(e, p.time, p.pass, p.responseMs);
                                  }
                                  emit loaded(object);
                              });
    }
    const auto found = m_entries.find(object);
    if (found == m_entries.end())
        return out;
    const Entry &entry = found->second;
    // The ring in time order, oldest first; slots of another day are empty.
    const qint64 last = nowSecs / SlotSecs;
    for (int i = 0; i < Slots; ++i) {
        const qint64 index = last - (Slots - 1) + i;
        const Slot *slot = &entry.latest;
        if (slot->index != index && entry.ring)
            slot = &(*entry.ring)[size_t(((index % Slots) + Slots) % Slots)];
        out[size_t(i)] = slot->index == index ? *slot : Slot{qint32(index)};
    }
    return out;
}

int TrendCache::failures(const Trend &trend)
{
    int n = 0;
    for (const Slot &s : trend)
        n += s.failures;
    return n;
}
