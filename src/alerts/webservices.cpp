/*
 * Owns the secrets, sender, store and queue. They are built in member order, so the queue can
 * borrow the other three. The store's and the queue's file problems are passed to the deliveries
 * under "webservices" and "webservicequeue". open reads both files before asking for the tokens
 * the store names, so the queue's first kick finds reads pending and waits. dispatch queues only
 * for enabled sides, while sendTest builds its request directly and bypasses both the queue and
 * the deliveries.
 */
#include "alerts/webservices.h"

#include "alerts/deliveries.h"
#include "alerts/webservicequeue.h"
#include "alerts/webservicesecrets.h"
#include "alerts/webservicesender.h"
#include "alerts/webservicestore.h"
#include "core/formats.h"

#include <QDir>
#include <QPointer>

WebServices::WebServices(AlertDeliveries &deliveries, PlaceholderFill fill, QObject *parent)
    : QObject(parent), m_deliveries(deliveries), m_fill(std::move(fill)),
      m_secrets(std::make_unique<WebServiceSecrets>()), m_sender(std::make_unique<WebServiceSender>()),
      m_store(std::make_unique<WebServiceStore>()),
      m_queue(std::make_unique<WebServiceQueue>(*m_store, *m_secrets, *m_sender, deliveries, m_fill))
{
    connect(m_store.get(), &WebServiceStore::problemChanged, this,
            [this](const QString &problem) { m_deliveries.setStoreProblem(QStringLiteral("webservices"), problem); });
    connect(m_queue.get(), &WebServiceQueue::problemChanged, this, [this](const QString &problem) {
        m_deliveries.setStoreProblem(QStringLiteral("webservicequeue"), problem);
    });
}

WebServices::~WebServices()
{
    // The last writes of the files may still tell of their outcome; the
    // deliveries are not told any more.
    m_store->disconnect(this);
    m_queue->disconnect(this);
    // The queue goes first: its destructor aborts requests through the sender and saves, and it
    // borrows the store and the secrets.
    m_queue.reset();
    m_store.reset();
}

bool WebServices::open(const QString &folder)
{
    const bool settings = m_store->open(QDir(folder).filePath(QLatin1String(WebServiceStore::FileName)));
    const bool queue = m_queue->open(QDir(folder).filePath(QLatin1String(WebServiceQueue::FileName)));
    // Runs after the queue has opened; its kick is posted, so by then these reads are pending and
    // the stored alerts wait for them.
    m_secrets->load(m_store->secretKeys());
    return settings && queue;
}

bool WebServices::dispatch(const QString &profile, const WebServiceAlert &alert)
{
    // Nothing is queued for a side that is off. The queue checks enabled again at every attempt,
    // since the setting may change while an alert waits.
    if (!m_store->enabled(profile, alert.alive))
        return false;
    m_queue->enqueue(profile, alert);
    return true;
}

WebServiceAlert WebServices::testAlert(bool alive, const QDateTime &when)
{
    WebServiceAlert a;
    a.object = QStringLiteral("test.example.com");
    a.alive = alive;
    a.status = alive ? QStringLiteral("test.example.com Connect OK (a test message from Velmora Sentrova)")
                     : QStringLiteral("test.example.com TCP Connect Error (a test message from Velmora Sentrova)");
    a.dateTime = Formats::longDateTime(when);
    a.testMethod = QStringLiteral("TCP Connect");
    a.comment = QStringLiteral("Sent with \"Send test\"");
    a.transactionId = WebService::newTransactionId();
    return a;
}

void WebServices::sendTest(const WebServiceSettings &settings, const QString &secret, bool alive,
                           std::function<void(const WebServiceOutcome &)> done)
{
    WebServiceRequest request;
    QString problem;
    // A false result leaves the reason in problem, and no request is sent.
    if (!WebService::buildRequest(settings, secret, testAlert(alive, QDateTime::currentDateTime()), m_fill, &request,
                                  &problem)) {
        WebServiceOutcome o;
        o.kind = WebServiceOutcome::Permanent;
        o.reason = problem;
        // From the event loop, as an answer would come.
        QMetaObject::invokeMethod(
            this, [done, o] { done(o); }, Qt::QueuedConnection);
        return;
    }
    m_sender->send(request, std::move(done));
}

void WebServices::removeProfile(const QString &profile)
{
    // The store returns the secret keys of the entries it removed, and each token is then removed
    // from memory and the secret store.
    for (const QString &key : m_store->removeProfile(profile))
        m_secrets->remove(key);
}

void WebServices::renameProfile(const QString &from, const QString &to)
{
    // An entry left under the new name gives way, tokens and all.
    if (m_store->secretKey(to, false) != m_store->secretKey(from, false))
        removeProfile(to);
    m_store->renameProfile(from, to);
}
