/*
 * Turns each outcome the engine reports into a history result and, when it newly fails, an event,
 * and hands both to the store. outcomeReported looks up the object by position, asks the identity
 * function for its id, takes the engine's time for the outcome and builds the result through
 * resultOf, which fits the numbers into the result's field ranges and builds its name, method and
 * log host.
 */
#include "historyrecorder.h"

#include "core/engine.h"
#include "core/records.h"
#include "history/historystore.h"

#include <limits>

HistoryRecorder::HistoryRecorder(MonitorEngine *engine, HistoryStore *store, Identity identity, QObject *parent)
    : QObject(parent), m_engine(engine), m_store(store), m_identity(std::move(identity))
{
    connect(engine, &MonitorEngine::outcomeReported, this, &HistoryRecorder::outcomeReported);
}

History::Result HistoryRecorder::resultOf(const ObserverObject &object, const Outcome &outcome, const QUuid &id,
                                          qint64 timeMs)
{
    History::Result r;
    r.object = id;
    r.timeMs = timeMs;
    r.pass = outcome.pass;
    // Negative means no response time and stays -1; larger values are clamped to fit qint32, so
    // 3,000,000,000 ms becomes 2,147,483,647.
    r.responseMs = outcome.responseMs < 0 ? -1
                                          : qint32(std::min<qint64>(outcome.responseMs,
                                                                    std::numeric_limits<qint32>::max()));
    r.cause = outcome.cause;
    // Echo counts are clamped to [-1, 30000] so they fit in qint16.
    r.echoesSent = qint16(std::clamp(outcome.echoesSent, -1, 30000));
    r.echoesAnswered = qint16(std::clamp(outcome.echoesAnswered, -1, 30000));
    r.name = object.caption;
    if (const TcpConnectParams *tcp = object.record.params<TcpConnectParams>()) {
        // Example: caption "db1" with port 5432 gives "db1:5432"; a caption already ending in
        // ":5432" is left as it is.
        const QString port = QLatin1Char(':') + QString::number(tcp->Port & 0xffff);
        if (!r.name.endsWith(port))
            r.name += port;
    }
    // The outcome's method name wins; the object's method is used only when that name is empty.
    r.method = outcome.methodName.isEmpty() ? object.method : outcome.methodName;
    r.logHost = object.record.Kind == okDatabase ? Records::maskPassword(outcome.hostField) : outcome.hostField;
    return r;
}

void HistoryRecorder::outcomeReported(int position, const Outcome &outcome, bool news)
{
    const ObserverObject *object = m_engine->object(position);
    if (!object)
        return;
    // Without an identity function the id is null, so nothing is recorded.
    const QUuid id = m_identity ? m_identity(*object) : QUuid();
    if (id.isNull())
        return;
    // The time the engine gave the outcome's row.
    const qint64 now = object->lastTestTime.isValid() ? object->lastTestEpochMs : m_engine->now().toMSecsSinceEpoch();
    m_store->record(resultOf(*object, outcome, id, now));
    // Only a change to failing adds an event; a failure that is not news adds just its result.
    if (news && !outcome.pass) {
        History::Event e;
        e.object = id;
        e.timeMs = now;
        e.status = outcome.failStatus;
        e.cause = outcome.cause;
        e.details = outcome.details;
        m_store->recordEvent(e);
    }
}
