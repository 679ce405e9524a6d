#pragma once

#include "alerts/webservice.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Sends one web service request and tells how it ended. Over TLS the
// certificate and the host name are checked against the system's trusted
// certificates (and any added with addCaCertificates); plain http only for
// an http:// address. Every wait is bounded: the connection (name lookup,
// connect, TLS, the request written) ConnectTimeoutMs, the whole exchange
// TotalTimeoutMs. Redirects are not followed, so that a token never goes
// along to another address: a redirect is an answer like any other. HTTP/1.1
// only. Of the answer, the status and the first bytes of the body are read;
// a body of any size never fills the memory.
class WebServiceSender : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const WebServiceOutcome &)>;

    explicit WebServiceSender(QObject *parent = nullptr);
    // Requests in flight end without their callbacks.
    ~WebServiceSender() override;

    // Starts the request; `done` is called once, from the event loop, never
    // from inside this call. Returns an id for abort().
    quint64 send(const WebServiceRequest &request, Done done);
    void abort(quint64 id);
    int inFlight() const { return int(m_replies.size()); }

    // Certificates trusted beside the system's (a private authority).
    void addCaCertificates(const QList<QSslCertificate> &certificates);
    void setTimeouts(int connectMs, int totalMs);
    // The clock a Retry-After date is read against.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    struct Exchange;
    void finish(quint64 id, WebServiceOutcome outcome);
    void release(Exchange *exchange);
    void replyFinished(quint64 id);
    void metaData(quint64 id);
    void readSome(quint64 id);

    QNetworkAccessManager *m_manager;
    QHash<quint64, Exchange *> m_replies;
    quint64 m_nextId = 1;
    QList<QSslCertificate> m_extraCa;
    int m_connectMs = WebService::ConnectTimeoutMs;
    int m_totalMs = WebService::TotalTimeoutMs;
    std::function<QDateTime()> m_clock;
};
