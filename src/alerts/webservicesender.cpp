#include "alerts/webservicesender.h"

#include "net/networkcauses.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

namespace
{

// The socket error that names a reply's network error in the words the
// other clients of the program use.
QAbstractSocket::SocketError socketErrorOf(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
        return QAbstractSocket::ConnectionRefusedError;
    case QNetworkReply::RemoteHostClosedError:
        return QAbstractSocket::RemoteHostClosedError;
    case QNetworkReply::HostNotFoundError:
        return QAbstractSocket::HostNotFoundError;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QAbstractSocket::NetworkError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

} // namespace

struct WebServiceSender::Exchange {
    QPointer<QNetworkReply> reply;
    Done done;
    // Children of the sender, let go with deleteLater: one of them may be
    // the very timer whose time-out ends the exchange.
    QTimer *connectTimer = nullptr;
    QTimer *totalTimer = nullptr;
    QByteArray body;
    QString abortReason; // set when one of our bounds ended it
    QString sslReason;   // the certificate's failure
};

WebServiceSender::WebServiceSender(QObject *parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    // No cookies, no cache, no proxy of the environment's choosing: every
    // alert is one plain request.
    m_manager->setCookieJar(nullptr);
}

WebServiceSender::~WebServiceSender()
{
    const QList<quint64> ids = m_replies.keys();
    for (quint64 id : ids)
        abort(id);
}

void WebServiceSender::addCaCertificates(const QList<QSslCertificate> &certificates)
{
    m_extraCa += certificates;
}

void WebServiceSender::setTimeouts(int connectMs, int totalMs)
{
    m_connectMs = connectMs;
    m_totalMs = totalMs;
}

quint64 WebServiceSender::send(const WebServiceRequest &request, Done done)
{
    const quint64 id = m_nextId++;
    QNetworkRequest nr(request.url);
    nr.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    nr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    nr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto &[name, value] : request.headers)
        nr.setRawHeader(name, value);
    if (request.url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_extraCa.isEmpty())
            tls.addCaCertificates(m_extraCa);
        nr.setSslConfiguration(tls);
    }

    auto *x = new Exchange;
    x->done = std::move(done);
    m_replies.insert(id, x);

    QNetworkReply *reply = request.method == "GET" && request.body.isEmpty()
                               ? m_manager->get(nr)
                               : m_manager->sendCustomRequest(nr, request.method, request.body);
    x->reply = reply;
    // The body is read as it comes, so the reply never holds more than this.
    reply->setReadBufferSize(64 * 1024);

    auto bound = [this, id](int ms, const QString &reason) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id, reason] {
            Exchange *e = m_replies.value(id);
            if (!e || !e->reply)
                return;
            e->abortReason = reason;
            e->reply->abort();
        });
        timer->start(ms);
        return timer;
    };
    x->connectTimer = bound(m_connectMs, QStringLiteral("no connection within %1 s").arg(double(m_connectMs) / 1000.0));
    x->totalTimer = bound(m_totalMs, QStringLiteral("no answer within %1 s").arg(double(m_totalMs) / 1000.0));

    connect(reply, &QNetworkReply::requestSent, this, [this, id] {
        if (Exchange *e = m_replies.value(id))
            e->connectTimer->stop();
    });
    connect(reply, &QNetworkReply::sslErrors, this, [this, id](const QList<QSslError> &errors) {
        if (Exchange *e = m_replies.value(id))
            e->sslReason = NetworkCauses::certificateErrors(errors, QStringLiteral("TLS handshake failed"));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { metaData(id); });
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { readSome(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { replyFinished(id); });
    return id;
}

void WebServiceSender::release(Exchange *x)
{
    for (QTimer *t : {x->connectTimer, x->totalTimer}) {
        t->stop();
        t->deleteLater();
    }
    if (x->reply) {
        x->reply->disconnect(this);
        if (!x->reply->isFinished())
            x->reply->abort();
        x->reply->deleteLater();
    }
    delete x;
}

void WebServiceSender::abort(quint64 id)
{
    if (Exchange *x = m_replies.take(id))
        release(x);
}

void WebServiceSender::metaData(quint64 id)
{
    Exchange *x = m_replies.value(id);
    if (!x || !x->reply)
        return;
    const int status = x->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Taken: the body says nothing more that matters.
    if (status >= 200 && status < 300) {
        const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
        finish(id,
               WebService::classifyAnswer(
                   status, x->reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(), {}, {}, now));
    }
}

void WebServiceSender::readSome(quint64 id)
{
    Exchange *x = m_replies.value(id);
    if (!x || !x->reply)
        return;
    // The first bytes are kept for the reason; the rest is let go as it
    // comes, up to the total bound.
    const QByteArray bytes = x->reply->readAll();
    if (x->body.size() < WebService::AnswerSnippetBytes)
        x->body += bytes.left(WebService::AnswerSnippetBytes - x->body.size());
    if (x->body.size() >= WebService::AnswerSnippetBytes)
        replyFinished(id);
}

void WebServiceSender::replyFinished(quint64 id)
{
    Exchange *x = m_replies.value(id);
    if (!x || !x->reply)
        return;
    QNetworkReply *reply = x->reply;
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (x->abortReason.isEmpty() && status.isValid() && status.toInt() > 0) {
        if (x->body.size() < WebService::AnswerSnippetBytes)
            x->body += reply->read(WebService::AnswerSnippetBytes - x->body.size());
        finish(id, WebService::classifyAnswer(
                       status.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                       reply->rawHeader("Retry-After"), x->body, now));
        return;
    }
    if (!reply->isFinished() && x->abortReason.isEmpty())
        return; // only the first bytes of an answer without a status yet
    WebServiceOutcome o;
    o.kind = WebServiceOutcome::Transient;
    const QNetworkReply::NetworkError error = reply->error();
    if (!x->abortReason.isEmpty()) {
        o.reason = x->abortReason;
    } else if (error == QNetworkReply::SslHandshakeFailedError || !x->sslReason.isEmpty()) {
        // A certificate that is refused stays refused.
        o.kind = WebServiceOutcome::Permanent;
        o.reason = x->sslReason.isEmpty() ? reply->errorString() : x->sslReason;
    } else if (error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolInvalidOperationError) {
        o.kind = WebServiceOutcome::Permanent;
        o.reason = reply->errorString();
    } else {
        o.reason = NetworkCauses::socketError(socketErrorOf(error), reply->errorString());
    }
    finish(id, o);
}

void WebServiceSender::finish(quint64 id, WebServiceOutcome outcome)
{
    Exchange *x = m_replies.take(id);
    if (!x)
        return;
    Done done = std::move(x->done);
    release(x);
    // Never from inside send(): QNAM answers from the event loop already,
    // and a caller may start the next request from here.
    if (done)
        done(outcome);
}
