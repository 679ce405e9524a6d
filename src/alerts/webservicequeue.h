#pragma once

#include "core/postedcall.h"

// Alerts on their way to web services: kept until the service has taken
// them, tried again when the failure may pass, as alert mails are.
//
// An alert is queued with the profile and side it belongs to and the values
// of its message. At each attempt the request is built afresh from the
// side's settings and token as they are then, so that a corrected setting
// helps the waiting alerts, and no token ever reaches the queue's file. A
// failure that may pass (no connection, a time-out, 408, 425, 429, 5xx) is
// tried again after the mail queue's growing waits, or after the wait the
// server named (Retry-After; Matrix's retry_after_ms), for up to 24 hours
// after it was queued. A failure for good (401, 403, 404, any other answer,
// a refused certificate, settings that cannot send) is recorded at once and
// not tried again. Alerts to one profile side keep their order; at most
// MaxInFlight requests are under way at a time.
//
// The queue lives in "webservicequeue.json" in the data folder, written as
// the other stores are, and is tried again at once after a restart or a
// crash (a Matrix message keeps its transaction id, so the room never shows
// it twice). At start, alerts wait for the secret store's answer, at most
// SecretWaitMs.

#include "alerts/retryschedule.h"
#include "alerts/webservice.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class AlertDeliveries;
class WebServiceFile;
class WebServiceSecrets;
class WebServiceSender;
class WebServiceStore;

struct QueuedWebAlert {
    quint64 id = 0;   // unique in this run
    QDateTime queued; // it is given up a day later
    QString profile;  // the profile whose side sends it
    WebServiceAlert alert;
    int attempts = 0; // attempts that failed
    QDateTime due;    // the next attempt
    QString lastFailure;
};

class WebServiceQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *FileName = "webservicequeue.json";
    static constexpr int DefaultLimit = 1000;
    static constexpr int MaxInFlight = 4;
    static constexpr int SecretWaitMs = 5000;
    static constexpr int SaveDelayMs = 1000;

    // Everything is borrowed and must outlive the queue. `fill` fills the
    // webhook body's placeholders as the mail text's are filled.
    WebServiceQueue(WebServiceStore &store, WebServiceSecrets &secrets, WebServiceSender &sender,
                    AlertDeliveries &deliveries, PlaceholderFill fill, QObject *parent = nullptr);
    ~WebServiceQueue() override;

    // Reads the stored alerts (tried again at once) and keeps the file up to
    // date from now on; false when the file could not be read whole.
    bool open(const QString &path);
    void save();
    QString problem() const;

    // Takes an alert of the profile's side and starts it at once when it
    // may go.
    void enqueue(const QString &profile, const WebServiceAlert &alert);

    const QList<QueuedWebAlert> &alerts() const { return m_alerts; }
    // Alerts not under way right now.
    int waiting() const { return int(m_alerts.size()) - int(m_inFlight.size()); }
    int dropped() const { return m_dropped; }
    QDateTime nextAttempt() const;
    void retryNow();

    void setLimit(int limit) { m_limit = qMax(1, limit); }
    void setRetryWaits(const QList<qint64> &waitsMs) { m_schedule.setWaits(waitsMs); }
    void setGiveUpAfter(qint64 ms) { m_schedule.giveUpAfterMs = ms; }
    void setSecretWaitMs(int ms) { m_secretTimer.setInterval(ms); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void changed();
    void problemChanged(const QString &problem);

private:
    QDateTime now() const;
    void kick();
    void postKick();
    void start(int index);
    void finished(quint64 id, const WebServiceOutcome &outcome, const QString &target);
    void record(const QueuedWebAlert &a, const QString &target, int state, const QString &reason);
    void dropOldestWaiting();
    int indexOf(quint64 id) const;
    void markChanged();
    QByteArray serialize() const;

    WebServiceStore &m_store;
    WebServiceSecrets &m_secrets;
    WebServiceSender &m_sender;
    AlertDeliveries &m_deliveries;
    PlaceholderFill m_fill;

    QList<QueuedWebAlert> m_alerts;
    QSet<quint64> m_inFlight;
    QHash<quint64, quint64> m_requests; // alert id -> the sender's id
    quint64 m_nextId = 1;
    int m_limit = DefaultLimit;
    int m_dropped = 0;
    RetrySchedule m_schedule;
    std::function<QDateTime()> m_clock;
    QTimer m_dueTimer;
    QTimer m_secretTimer;
    bool m_secretWaitOver = false;
    PostedCall m_kickCall{this, [this] { kick(); }};
    std::unique_ptr<WebServiceFile> m_file;
};
