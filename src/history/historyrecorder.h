#pragma once

#include "history/historytypes.h"

#include <QObject>
#include <QUuid>

#include <functional>

class HistoryStore;
class MonitorEngine;
struct ObserverObject;
struct Outcome;

// Hands every outcome the engine reports to the history: the result of each
// test, and with a change to failing the probe's account of it.
//
// An object's identity comes from the given function (an object without one,
// a null QUuid, is not recorded). Its name in the history is its row
// caption, with the port for a TCP Connect object, so that two ports of one
// host are two objects; its log host is the event log's host field, with a
// database password masked as the list masks it.
class HistoryRecorder : public QObject
{
    Q_OBJECT
public:
    using Identity = std::function<QUuid(const ObserverObject &)>;

    // The engine and the store are borrowed and must outlive the recorder.
    HistoryRecorder(MonitorEngine *engine, HistoryStore *store, Identity identity, QObject *parent = nullptr);

    // The history's account of one outcome of the object.
    static History::Result resultOf(const ObserverObject &object, const Outcome &outcome, const QUuid &id,
                                    qint64 timeMs);

private:
    void outcomeReported(int position, const Outcome &outcome, bool news);

    MonitorEngine *m_engine;
    HistoryStore *m_store;
    Identity m_identity;
};
