/*
 * Keeps web service alerts in one list, oldest first, and sends them through the sender, with at
 * most MaxInFlight requests under way and only one per profile side. enqueue appends an alert and
 * calls kick. kick starts, for each destination, only the first alert in the list, and only when
 * it is due and a slot is free; it then arms m_dueTimer for the earliest later due time. finished
 * removes an alert once it is sent or has failed for good; otherwise it counts the attempt and
 * sets a new due time. Every change passes through markChanged, so m_file rewrites the JSON that
 * serialize builds; open reads it back ahead of newer alerts.
 */
#include "alerts/webservicequeue.h"

#include "alerts/deliveries.h"
#include "alerts/webservicefile.h"
#include "alerts/webservicesecrets.h"
#include "alerts/webservicesender.h"
#include "alerts/webservicestore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

constexpr int FileVersion = 1;

QString isoText(const QDateTime &t)
{
    // Keeps the time's own UTC offset and its milliseconds in the text, so open's fromString with
    // the same format reads the same instant back.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Alerts of one profile side go one after another.
QString destination(const QueuedWebAlert &a)
{
    // Case-folded, so profile names that differ only in case, such as "Web" and "WEB", share one
    // destination and one order. The side is part of the key, so a profile's Alive and Dead alerts
    // do not wait for each other.
    return a.profile.toCaseFolded() + (a.alert.alive ? QLatin1String("/Alive") : QLatin1String("/Dead"));
}

} // namespace

WebServiceQueue::WebServiceQueue(WebServiceStore &store, WebServiceSecrets &secrets, WebServiceSender &sender,
                                 AlertDeliveries &deliveries, PlaceholderFill fill, QObject *parent)
    : QObject(parent), m_store(store), m_secrets(secrets), m_sender(sender), m_deliveries(deliveries),
      m_fill(std::move(fill)), m_file(std::make_unique<WebServiceFile>([this] { return serialize(); }, SaveDelayMs))
{
    // File problems are passed on unchanged; problem() reads the current one from m_file.
    connect(m_file.get(), &WebServiceFile::problemChanged, this, &WebServiceQueue::problemChanged);
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &WebServiceQueue::kick);
    m_secretTimer.setSingleShot(true);
    m_secretTimer.setInterval(SecretWaitMs);
    connect(&m_secretTimer, &QTimer::timeout, this, [this] {
        // Once the bound has passed, the flag stays set for the rest of the run, and later kicks
        // no longer wait for pending reads.
        m_secretWaitOver = true;
        kick();
    });
    // When the last pending read answers, held-back alerts go at once instead of at the timer's
    // bound.
    connect(&m_secrets, &WebServiceSecrets::loaded, this, &WebServiceQueue::postKick);
}

WebServiceQueue::~WebServiceQueue()
{
    // Requests under way end without an outcome: their alerts stay in the
    // file and go again at the next start.
    for (quint64 request : std::as_const(m_requests))
        m_sender.abort(request);
    // Clearing these before save leaves every alert in m_alerts, so serialize writes the aborted
    // ones too.
    m_requests.clear();
    m_inFlight.clear();
    save();
}

QDateTime WebServiceQueue::now() const
{
    // setClock replaces the wall clock. Every due time, give-up check and queued time reads it.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void WebServiceQueue::save()
{
    m_file->flush();
}

QString WebServiceQueue::problem() const
{
    return m_file->problem();
}

int WebServiceQueue::indexOf(quint64 id) const
{
    // Ids stay unique within a run, so a linear search by id finds the alert even after removals
    // have shifted indexes. The result is -1 once the alert is gone.
    for (int i = 0; i < m_alerts.size(); ++i)
        if (m_alerts[i].id == id)
            return i;
    return -1;
}

void WebServiceQueue::enqueue(const QString &profile, const WebServiceAlert &alert)
{
    QueuedWebAlert a;
    a.id = m_nextId++;
    a.profile = profile;
    a.alert = alert;
    // A transaction id given by the caller is kept; otherwise a new one is made, and it stays with
    // the alert through retries and the file.
    if (a.alert.transactionId.isEmpty())
        a.alert.transactionId = WebService::newTransactionId();
    a.queued = now();
    // Due as soon as it is queued, so the kick below may start it at once.
    a.due = a.queued;
    // Makes room before appending. With m_limit 1000 and 1000 alerts waiting, the oldest waiting
    // one is dropped and recorded as failed. Alerts under way are neither counted here nor
    // dropped.
    while (waiting() >= m_limit)
        dropOldestWaiting();
    m_alerts.append(a);
    markChanged();
    kick();
}

void WebServiceQueue::dropOldestWaiting()
{
    // Scans from the front, which is the oldest end. The first alert not under way is dropped.
    for (int i = 0; i < m_alerts.size(); ++i) {
        if (m_inFlight.contains(m_alerts[i].id))
            continue;
        const QueuedWebAlert a = m_alerts.takeAt(i);
        ++m_dropped;
        record(a, a.profile, AlertDelivery::Failed,
               QStringLiteral("dropped, %1 newer alerts were waiting").arg(m_limit));
        markChanged();
        return;
    }
}

QDateTime WebServiceQueue::nextAttempt() const
{
    QDateTime next;
    for (const QueuedWebAlert &a : m_alerts)
        if (!m_inFlight.contains(a.id) && (!next.isValid() || a.due < next))
            next = a.due;
    return next;
}

void WebServiceQueue::retryNow()
{
    const QDateTime t = now();
    // Alerts under way get the new time too; kick skips them while they are in flight.
    for (QueuedWebAlert &a : m_alerts)
        a.due = t;
    markChanged();
    kick();
}

void WebServiceQueue::postKick()
{
    m_kickCall.post();
}

void WebServiceQueue::kick()
{
    // The tokens of the secret store first, for a while: an alert sent
    // without its token would be refused for good.
    if (m_secrets.pending() && !m_secretWaitOver && !m_alerts.isEmpty()) {
        if (!m_secretTimer.isActive())
            m_secretTimer.start();
        return; // the answer or the bound comes back here
    }
    const QDateTime t = now();
    QSet<QString> ahead; // destinations with an earlier alert still queued
    QList<quint64> ready;
    QDateTime earliest;
    // Free request slots: with 3 requests under way, only one more starts in this round.
    int room = MaxInFlight - int(m_inFlight.size());
    for (const QueuedWebAlert &a : std::as_const(m_alerts)) {
        const QString key = destination(a);
        // The first alert of a destination in list order claims it, whether it is in flight, due
        // or not. A later alert of that side waits even when it is due. For example, if A1 is due
        // at 10:05 and A2 at 10:00 for one side, neither starts at 10:02, and the timer is set for
        // 10:05.
        if (ahead.contains(key))
            continue;
        ahead.insert(key);
        if (m_inFlight.contains(a.id))
            continue;
        if (a.due <= t) {
            if (room > 0) {
                ready << a.id;
                --room;
            }
        } else if (!earliest.isValid() || a.due < earliest) {
            earliest = a.due;
        }
    }
    // Started after the scan because start may remove an alert from m_alerts. indexOf finds each
    // alert again by its id.
    for (quint64 id : ready)
        start(indexOf(id));
    if (earliest.isValid())
        m_dueTimer.start(int(qBound<qint64>(0, t.msecsTo(earliest), 24LL * 3600 * 1000)));
    else
        m_dueTimer.stop();
}

void WebServiceQueue::start(int index)
{
    if (index < 0)
        return;
    const QueuedWebAlert &a = m_alerts[index];
    const quint64 id = a.id;
    // Settings and token are read fresh at each attempt, so the request reflects the side's
    // current state.
    const WebServiceSettings settings = m_store.settings(a.profile, a.alert.alive);
    const QString secret = m_secrets.secret(m_store.secretKey(a.profile, a.alert.alive));
    WebServiceRequest request;
    QString problem;
    if (!settings.enabled)
        problem = QStringLiteral("the web service action of the profile \"%1\" is off or gone").arg(a.profile);
    else
        WebService::buildRequest(settings, secret, a.alert, m_fill, &request, &problem);
    // The text that records name as the target. The profile name is used when the action is off,
    // since there are no settings to describe.
    const QString target = settings.enabled ? WebService::targetText(settings, secret) : a.profile;
    if (!problem.isEmpty()) {
        // Nothing to send until the settings change: for good.
        record(a, target, AlertDelivery::Failed, problem);
        m_alerts.removeAt(index);
        markChanged();
        // The destination is free again, so its next alert may go in the posted kick.
        postKick();
        return;
    }
    m_inFlight.insert(id);
    // The sender's id is kept so the destructor can abort the request. The callback captures the
    // alert id, not the index, because the list may shift before the answer comes.
    m_requests.insert(id, m_sender.send(request, [this, id, target](const WebServiceOutcome &outcome) {
        finished(id, outcome, target);
    }));
}

void WebServiceQueue::finished(quint64 id, const WebServiceOutcome &outcome, const QString &target)
{
    m_inFlight.remove(id);
    m_requests.remove(id);
    // The posted kick runs after this method returns, so for a retry it already sees the new a.due
    // and arms the timer for it.
    postKick();
    const int index = indexOf(id);
    // An alert no longer in the list gets no record for this outcome.
    if (index < 0)
        return;
    QueuedWebAlert &a = m_alerts[index];
    if (outcome.kind == WebServiceOutcome::Sent || outcome.kind == WebServiceOutcome::Permanent) {
        record(a, target, outcome.kind == WebServiceOutcome::Sent ? AlertDelivery::Sent : AlertDelivery::Failed,
               outcome.kind == WebServiceOutcome::Sent ? QString() : outcome.reason);
        m_alerts.removeAt(index);
        markChanged();
        return;
    }
    const QDateTime t = now();
    a.attempts += 1;
    a.lastFailure = outcome.reason;
    // Counted from the time the alert was queued, which the file keeps, so restarts do not extend
    // the 24 hours.
    const QDateTime giveUp = a.queued.addMSecs(m_schedule.giveUpAfterMs);
    if (t >= giveUp) {
        record(a, target, AlertDelivery::Failed,
               QStringLiteral("%1 (given up after %2)")
                   .arg(outcome.reason, RetrySchedule::durationText(m_schedule.giveUpAfterMs)));
        m_alerts.removeAt(index);
        markChanged();
        return;
    }
    // The service's own word on when to come back wins over the schedule.
    QString reason = outcome.reason;
    // attempts has already been raised, so the first failure asks the schedule for the wait after
    // attempt 1.
    qint64 wait = m_schedule.waitAfter(a.attempts);
    if (outcome.retryAfterMs >= 0) {
        // At least one second. For example, a retryAfterMs of 1500 waits 1500 ms and reads "asked
        // to wait 2 s"; a value of 200 waits 1000 ms and reads "1 s".
        wait = qMax<qint64>(outcome.retryAfterMs, 1000);
        reason += QStringLiteral(" (asked to wait %1 s)").arg((wait + 999) / 1000);
    }
    // For example, with the give-up time at 24:00 and a failure at 23:55 with a 10-minute wait,
    // the alert is due at 24:00. That attempt's failure then meets t >= giveUp and is recorded as
    // given up.
    a.due = qMin(t.addMSecs(wait), giveUp); // one last attempt when the time is up
    record(a, target, AlertDelivery::Retrying, reason);
    markChanged();
}

void WebServiceQueue::record(const QueuedWebAlert &a, const QString &target, int state, const QString &reason)
{
    AlertDelivery d;
    d.object = a.alert.object;
    d.alive = a.alert.alive;
    d.channel = DeliveryChannel::WebService;
    d.target = target;
    // state arrives as an int and is cast back. Retrying records carry the new due time as
    // retryAt.
    d.state = AlertDelivery::State(state);
    d.reason = reason;
    if (d.state == AlertDelivery::Retrying)
        d.retryAt = a.due;
    // Without a clock, d.time is left as AlertDelivery sets it.
    if (m_clock)
        d.time = m_clock();
    m_deliveries.record(d);
}

void WebServiceQueue::markChanged()
{
    emit changed();
    // m_file was built with SaveDelayMs, so a burst of changes leads to delayed writes, not one
    // write per change.
    m_file->changed();
}

QByteArray WebServiceQueue::serialize() const
{
    QJsonArray list;
    // id and due are not written: open gives fresh ids and makes every alert due at once. No token
    // is written, only the alert's values.
    for (const QueuedWebAlert &a : m_alerts) {
        QJsonObject o;
        o.insert(QStringLiteral("queued"), isoText(a.queued));
        o.insert(QStringLiteral("profile"), a.profile);
        o.insert(QStringLiteral("side"), a.alert.alive ? QStringLiteral("Alive") : QStringLiteral("Dead"));
        o.insert(QStringLiteral("object"), a.alert.object);
        o.insert(QStringLiteral("status"), a.alert.status);
        o.insert(QStringLiteral("dateTime"), a.alert.dateTime);
        o.insert(QStringLiteral("testMethod"), a.alert.testMethod);
        o.insert(QStringLiteral("comment"), a.alert.comment);
        o.insert(QStringLiteral("transactionId"), a.alert.transactionId);
        o.insert(QStringLiteral("attempts"), a.attempts);
        o.insert(QStringLiteral("lastFailure"), a.lastFailure);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), FileVersion);
    root.insert(QStringLiteral("alerts"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool WebServiceQueue::open(const QString &path)
{
    QJsonObject root;
    bool ok = m_file->open(path, &root);
    QList<QueuedWebAlert> loaded;
    // A root with content but no "alerts" array counts as damaged. An empty root yields no alerts
    // and no damage.
    bool damaged = !root.isEmpty() && !root.value(QStringLiteral("alerts")).isArray();
    const QDateTime t = now();
    for (const QJsonValue &v : root.value(QStringLiteral("alerts")).toArray()) {
        const QJsonObject o = v.toObject();
        QueuedWebAlert a;
        a.queued = QDateTime::fromString(o.value(QStringLiteral("queued")).toString(), Qt::ISODateWithMs);
        a.profile = o.value(QStringLiteral("profile")).toString();
        const QString side = o.value(QStringLiteral("side")).toString();
        a.alert.alive = side == QLatin1String("Alive");
        a.alert.object = o.value(QStringLiteral("object")).toString();
        a.alert.status = o.value(QStringLiteral("status")).toString();
        a.alert.dateTime = o.value(QStringLiteral("dateTime")).toString();
        a.alert.testMethod = o.value(QStringLiteral("testMethod")).toString();
        a.alert.comment = o.value(QStringLiteral("comment")).toString();
        a.alert.transactionId = o.value(QStringLiteral("transactionId")).toString();
        a.attempts = qMax(0, o.value(QStringLiteral("attempts")).toInt());
        a.lastFailure = o.value(QStringLiteral("lastFailure")).toString();
        // An entry without a valid queued time, a profile, or a side of Alive or Dead is skipped
        // and marks the file damaged. The other entries still load.
        if (!a.queued.isValid() || a.profile.isEmpty() ||
            (side != QLatin1String("Alive") && side != QLatin1String("Dead"))) {
            damaged = true;
            continue;
        }
        if (a.alert.transactionId.isEmpty())
            a.alert.transactionId = WebService::newTransactionId();
        a.id = m_nextId++;
        a.due = t; // a new start is a new chance
        loaded.append(a);
    }
    // Marked only when the file itself opened, so an earlier failure keeps its own reason.
    if (damaged && ok) {
        m_file->markDamaged(QStringLiteral("an alert in it is damaged"));
        ok = false;
    }
    // Alerts of earlier runs are older than any queued before the file was
    // read.
    m_alerts = loaded + m_alerts;
    // Rewrites the file when anything is queued or the file was damaged, so a damaged file is
    // replaced with what could be read.
    if (!m_alerts.isEmpty() || !ok)
        markChanged();
    // Posted, so the first attempt happens from the event loop after open returns, and after the
    // caller has asked for the tokens.
    postKick();
    return ok;
}
