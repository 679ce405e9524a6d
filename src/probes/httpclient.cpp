/*
 * Fetches HTTP and HTTPS URLs with GET over sockets it opens itself, following redirects, sending
 * and storing cookies, and keeping finished connections for the next request to the same place.
 * HttpClient::fetch creates a Fetch that owns one request chain. The chain runs start,
 * beginRequest and attemptRequest, which either reuses an idle connection or looks up and connects
 * to each address in turn. It then goes through onConnected, an optional proxy CONNECT tunnel and
 * TLS handshake, and sendRequest, after which pump feeds the bytes to an HttpResponseReader and
 * onAnswer chooses between redirect, success and failure. bodyDone hands a reusable socket back to
 * the client's idle list and finish queues the caller's callback. The cookie jar and the idle
 * list, keyed by placeKey, live in the HttpClient and are shared by all its fetches.
 */
#include "httpclient.h"

#include "hostlookup.h"
#include "httpresponse.h"
#include "net/networkcauses.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace
{

// Sent as the User-Agent of every request and of every CONNECT request to a proxy.
const QByteArray kUserAgent = "Mozilla/3.0 (compatible; Velmora Sentrova)";
// Bytes the socket may hold beyond what we have taken out: keeps a fast
// server's endless body from growing memory.
constexpr qint64 kSocketBufferSize = 1024 * 1024;
// The most taken from the socket at once and handed to the reader.
constexpr qint64 kReadChunk = 64 * 1024;

// Any scheme other than "https" gets 80; parseUrl lets only "http" and "https" through, so these
// two cases cover every fetch.
int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

// "host" or "[v6]" for a Host header, a CONNECT line or an absolute target.
QByteArray hostForHeader(const QUrl &url)
{
    // A host containing a colon is an IPv6 literal and needs brackets before a port can follow it:
    // "::1" becomes "[::1]".
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    return host;
}

// Percent-encodes only what cannot go raw on a request line: blanks,
// control characters and bytes beyond ASCII (non-ASCII text as UTF-8).
QByteArray encodeForWire(const QByteArray &raw)
{
    // Each byte at or below 0x20 (space and controls) or at or above 0x7F becomes "%XX": "a b"
    // gives "a%20b", and the UTF-8 byte 0xC3 gives "%C3". '%' itself is left raw, so a sequence
    // that is already encoded is not encoded twice.
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(raw.size());
    for (const char ch : raw) {
        const uchar c = uchar(ch);
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

bool hasScheme(const QByteArray &ref)
{
    if (ref.isEmpty() || !std::isalpha(uchar(ref[0])))
        return false;
    for (const char ch : ref) {
        if (ch == ':')
            return true;
        if (!std::isalnum(uchar(ch)) && ch != '+' && ch != '-' && ch != '.')
            return false;
    }
    return false;
}

// Removes "." and ".." segments from a path without touching anything else.
QByteArray removeDotSegments(QByteArray in)
{
    // Moves input to output one segment at a time. For example, "/a/b/../c/./d" gives "/a" and
    // then "/a/b". Next, "/../" removes "/b", "/./" is skipped, and the result is "/a/c/d". A
    // trailing "/.." leaves a slash, so "/a/b/.." gives "/a/". A leading "../" of a relative path
    // is dropped.
    QByteArray out;
    // Cuts the output back to its last slash; when the output is already empty it stays empty, so
    // ".." never climbs above the root.
    auto dropLastSegment = [&out] {
        const qsizetype slash = out.lastIndexOf('/');
        out.truncate(slash < 0 ? 0 : slash);
    };
    while (!in.isEmpty()) {
        if (in.startsWith("../")) {
            in.remove(0, 3);
        } else if (in.startsWith("./")) {
            in.remove(0, 2);
        } else if (in.startsWith("/./")) {
            in.remove(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.startsWith("/../")) {
            in.remove(0, 3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            qsizetype end = in.indexOf('/', in.startsWith('/') ? 1 : 0);
            if (end < 0)
                end = in.size();
            out += in.left(end);
            in.remove(0, end);
        }
    }
    return out;
}

// The cause texts are built by NetworkCauses; a TLS cause gets the "TLS: " prefix so it can be
// told apart from a plain socket cause.
QString socketCause(QAbstractSocket *socket)
{
    return NetworkCauses::socketError(socket->error(), socket->errorString());
}

QString sslCause(const QList<QSslError> &errors, QSslSocket *socket)
{
    return QStringLiteral("TLS: ") + NetworkCauses::certificateErrors(errors, socket->errorString());
}

// Any protocol other than TLS 1.2 or 1.3 is shown as "unknown".
QString tlsVersionName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    default:
        return QStringLiteral("unknown");
    }
}

// "30", "2.5": a bound in seconds for a cause text.
QString seconds(int ms)
{
    // Four significant digits: 30000 ms gives "30", 2500 gives "2.5" and 1234 gives "1.234".
    return QString::number(ms / 1000.0, 'g', 4);
}

} // namespace

// ---- BoundedCookieJar -------------------------------------------------------

bool BoundedCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    // A cookie whose name and value together exceed MaxCookieBytes is never stored. After that the
    // base jar stores the rest and prune() applies the per-host and total limits across the whole
    // jar; the return value is the base jar's.
    QList<QNetworkCookie> usable;
    for (const QNetworkCookie &c : cookies) {
        if (c.name().size() + c.value().size() <= MaxCookieBytes)
            usable << c;
    }
    // A server that sets more than a host may keep: only the last ones count.
    if (usable.size() > MaxPerHost)
        usable = usable.mid(usable.size() - MaxPerHost);
    const bool added = QNetworkCookieJar::setCookiesFromUrl(usable, url);
    prune();
    return added;
}

void BoundedCookieJar::prune()
{
    // Drops expired persistent cookies (session cookies never expire here), then enforces
    // MaxPerHost and MaxTotal. The jar is written back only when the count changed.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> all = allCookies();
    const qsizetype before = all.size();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const QNetworkCookie &c) {
                                 return !c.isSessionCookie() && c.expirationDate().toUTC() <= now;
                             }),
              all.end());
    // Newest last: walk backwards, keeping up to the limits.
    QHash<QString, int> perHost;
    QList<QNetworkCookie> kept;
    // Later entries in allCookies() count as newer, so the backward walk keeps the newest ones and
    // prepend() restores their order. The domain is stripped of its leading dot and lower-cased,
    // so ".Host.org" and "host.org" share one count. Once MaxTotal is reached every older cookie
    // is skipped.
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        QString domain = all[i].domain();
        if (domain.startsWith(QLatin1Char('.')))
            domain.remove(0, 1);
        if (kept.size() >= MaxTotal || ++perHost[domain.toLower()] > MaxPerHost)
            continue;
        kept.prepend(all[i]);
    }
    if (kept.size() != before)
        setAllCookies(kept);
}

// Stops at the first cookie that would push the header past MaxLineBytes, so the result is a
// prefix of the jar's list. The 2 counts the "; " that cookieLine puts between cookies: "a=1"
// costs 3, and a following "bb=22" costs 2 + 5, making 10.
QList<QNetworkCookie> BoundedCookieJar::cookiesForUrl(const QUrl &url) const
{
    // Qt's jar leaves expired cookies out already; the line's bound is ours.
    const QList<QNetworkCookie> all = QNetworkCookieJar::cookiesForUrl(url);
    QList<QNetworkCookie> fit;
    qsizetype length = 0;
    for (const QNetworkCookie &c : all) {
        const qsizetype size = c.toRawForm(QNetworkCookie::NameAndValueOnly).size() + (fit.isEmpty() ? 0 : 2);
        if (length + size > MaxLineBytes)
            break;
        length += size;
        fit << c;
    }
    return fit;
}

// Prunes first so that expired or over-limit cookies are never sent. The joined line has exactly
// the length that cookiesForUrl summed, so it stays within MaxLineBytes; with no matching cookie
// it is empty and buildRequest leaves the header out.
QByteArray BoundedCookieJar::cookieLine(const QUrl &url)
{
    prune();
    QByteArray line;
    for (const QNetworkCookie &c : cookiesForUrl(url)) {
        if (!line.isEmpty())
            line += "; ";
        line += c.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return line;
}

// ---- one fetch --------------------------------------------------------------

class HttpClient::Fetch : public QObject
{
public:
    // The proxy and the three bounds are copied from the client here, so changing them later
    // affects only fetches started afterwards. The phase timer is reused for each phase with that
    // phase's bound; the fetch timer bounds the whole chain, redirects included.
    Fetch(HttpClient *client, quint64 id, const FetchOptions &options, Callback done)
        : m_client(client), m_id(id), m_options(options), m_done(std::move(done)), m_proxyHost(client->m_proxyHost),
          m_proxyPort(client->m_proxyPort), m_connectMs(client->m_connectTimeoutMs),
          m_silenceMs(client->m_silenceTimeoutMs), m_fetchMs(client->m_fetchTimeoutMs)
    {
        m_phaseTimer.setSingleShot(true);
        m_fetchTimer.setSingleShot(true);
        // What an expiry means depends on m_phase when it fires (see onPhaseTimeout).
        connect(&m_phaseTimer, &QTimer::timeout, this, [this] { onPhaseTimeout(); });
        // The overall bound ends the fetch whatever phase it is in.
        connect(&m_fetchTimer, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("no answer within %1 s").arg(seconds(m_fetchMs)),
                 QStringLiteral("the fetch took longer than its bound"));
        });
    }

    // Deleting a fetch (abort) closes its socket. The lookup context is a child of this object and
    // goes with it. The queued callback in finish() has this object as its context, so a deleted
    // fetch never calls back.
    ~Fetch() override { dropSocket(); }

    // The clock starts before parsing so that responseMs counts from the call. std::max turns a
    // bound of zero or less into 1 ms. An invalid URL finishes without any socket, and the
    // callback still arrives queued.
    void start(const QString &text)
    {
        m_clock.start();
        m_fetchTimer.start(std::max(1, m_fetchMs));
        m_url = parseUrl(text, &m_result.error);
        if (!m_url.isValid()) {
            m_result.cause = QStringLiteral("invalid URL");
            m_result.trace.url = text.trimmed();
            finish();
            return;
        }
        // The target comes from the text as written, not from QUrl's normalised form, so the path
        // and query go out byte for byte, with only blanks and non-ASCII bytes encoded.
        m_target = wireTarget(text);
        beginRequest();
    }

private:
    // The phase decides how a timer expiry, a socket error and a close are read. Done makes fail()
    // and finish() run at most once. After tells bodyDone what to do once the body is read.
    enum class Phase { Idle, Connect, Tunnel, Handshake, Head, Body, Done };
    enum class After { Succeed, Redirect, Fail };
    using Reader = HttpResponseReader;

    // parseUrl lower-cases the scheme, so an exact comparison is enough.
    bool tls() const { return m_url.scheme() == QLatin1String("https"); }
    bool viaProxy() const { return !m_proxyHost.isEmpty(); }
    Trace &trace() { return m_result.trace; }

    // Names a pool place, for example "tcp h 80", or "tls p 3128 tunnel h 443" for HTTPS through a
    // proxy. Plain HTTP through a proxy is keyed by the proxy alone, so one kept connection can
    // serve different origins.
    QString placeKey() const
    {
        const QString host = m_url.host();
        const int port = m_url.port(defaultPort(m_url.scheme()));
        QString key = QStringLiteral("%1 %2 %3")
                          .arg(tls() ? "tls" : "tcp", viaProxy() ? m_proxyHost : host)
                          .arg(viaProxy() ? m_proxyPort : port);
        if (viaProxy() && tls())
            key += QStringLiteral(" tunnel %1 %2").arg(host).arg(port);
        return key;
    }

    QByteArray buildRequest() const
    {
        // An https request through a proxy travels inside a CONNECT tunnel
        // and so takes the direct form.
        const bool proxyForm = viaProxy() && !tls();
        QByteArray target = m_target;
        if (proxyForm) {
            QByteArray origin = m_url.scheme().toLatin1() + "://" + hostForHeader(m_url);
            if (m_url.port() != -1)
                origin += ':' + QByteArray::number(m_url.port());
            target = origin + target;
        }
        QByteArray host = hostForHeader(m_url);
        const int port = m_url.port(defaultPort(m_url.scheme()));
        if (port != defaultPort(m_url.scheme()))
            host += ':' + QByteArray::number(port);

        QByteArray req;
        req.reserve(256 + target.size());
        req += "GET " + target + " HTTP/1.0\r\n";
        req += proxyForm ? "Proxy-Connection: keep-alive\r\n" : "Connection: keep-alive\r\n";
        req += "Content-Type: text/html\r\n";
        req += "Host: " + host + "\r\n";
        req += "Accept: text/html, */*\r\n";
        req += "User-Agent: " + kUserAgent + "\r\n";
        // cookieLine prunes the jar and keeps the header within MaxLineBytes; redirects send the
        // cookies stored from earlier answers.
        const QByteArray cookies = m_client->m_jar->cookieLine(m_url);
        if (!cookies.isEmpty())
            req += "Cookie: " + cookies + "\r\n";
        req += "\r\n";
        return req;
    }

    // ---- connection ----

    void beginRequest()
    {
        // Each redirect hop counts as a request, and onAnswer compares the count with MaxRequests.
        // The attempt counter is reset so that every request gets its own single retry over a new
        // connection.
        ++m_result.requests;
        m_attempt = 0;
        // The account of a failure tells of the last request only.
        trace() = Trace();
        trace().url = m_url.toString();
        if (viaProxy())
            trace().proxy = QStringLiteral("%1:%2").arg(m_proxyHost).arg(m_proxyPort);
        attemptRequest();
    }

    // A kept connection skips connect and handshake, so noteTls reads the TLS details from it
    // directly. Its lookup, connect and TLS times stay unset in the trace.
    void attemptRequest()
    {
        m_key = placeKey();
        if (std::unique_ptr<QTcpSocket> kept = m_client->takeIdle(m_key)) {
            m_reused = true;
            trace().reused = true;
            attach(std::move(kept));
            noteTls();
            sendRequest();
            return;
        }
        m_reused = false;
        trace().reused = false;
        // Another place closes the connections kept for the old one first.
        m_client->closeIdleExcept(m_key);

        // Checked only before a new connection; a proxy port outside 1..65535 ends the fetch.
        if (viaProxy() && (m_proxyPort < 1 || m_proxyPort > 65535)) {
            fail(QStringLiteral("invalid proxy port"), QStringLiteral("invalid proxy port"));
            return;
        }
        if (tls() && !QSslSocket::supportsSsl()) {
            fail(QStringLiteral("TLS is not available"), QStringLiteral("TLS is not available"));
            return;
        }
        m_phase = Phase::Connect;
        // The name lookup and the connect attempts share the connect bound.
        m_phaseTimer.start(std::max(1, m_connectMs));
        const QString host = viaProxy() ? m_proxyHost : m_url.host();
        QHostAddress literal;
        // A literal address skips the lookup, so lookupMs stays unset.
        if (literal.setAddress(host)) {
            m_addresses = {literal};
            tryNextAddress();
            return;
        }
        // A new context for each lookup. finish() deletes it, and onPhaseTimeout uses whether it
        // still exists to tell a lookup still under way from a connect.
        delete m_lookupContext;
        m_lookupContext = new QObject(this);
        m_stepClock.start();
        HostLookup::start(host, m_lookupContext, [this](HostLookup::Error error, const QList<QHostAddress> &found) {
            // The callback clears the context, which marks the lookup as over.
            m_lookupContext->deleteLater();
            m_lookupContext = nullptr;
            trace().lookupMs = m_stepClock.elapsed();
            if (error != HostLookup::NoError) {
                fail(HostLookup::errorText(error), QStringLiteral("cannot resolve ") + m_url.host());
                return;
            }
            m_addresses = found;
            tryNextAddress();
        });
    }

    // Tries the addresses in the order found. Each failed connect comes back here through
    // onSocketError or onClosed. When the list runs out, the last connect cause becomes the
    // fetch's cause.
    void tryNextAddress()
    {
        if (m_addresses.isEmpty()) {
            fail(m_lastConnectCause.isEmpty() ? QStringLiteral("connection failed") : m_lastConnectCause,
                 QStringLiteral("connection failed: ") + m_lastConnectCause);
            return;
        }
        const QHostAddress address = m_addresses.takeFirst();
        const quint16 port = quint16(viaProxy() ? m_proxyPort : m_url.port(defaultPort(m_url.scheme())));
        m_connecting = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
                           : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
        std::unique_ptr<QTcpSocket> socket;
        if (tls())
            socket = std::make_unique<QSslSocket>();
        else
            socket = std::make_unique<QTcpSocket>();
        // The proxy, when there is one, is spoken to directly, so Qt must not route this socket
        // through a proxy of its own.
        socket->setProxy(QNetworkProxy::NoProxy);
        // Together with refill's 64 KiB chunks, this limits how much a fast sender can queue in
        // memory.
        socket->setReadBufferSize(kSocketBufferSize);
        attach(std::move(socket));
        m_stepClock.start();
        m_socket->connectToHost(address, port);
    }

    // Resets the per-connection read state. Every signal is tied to this fetch, and dropSocket()
    // cuts them, so a socket that was let go never calls back into the fetch.
    void attach(std::unique_ptr<QTcpSocket> socket)
    {
        dropSocket();
        m_socket = std::move(socket);
        m_pending.clear();
        m_pendingPos = 0;
        m_eof = false;
        m_gotBytes = 0;
        QTcpSocket *s = m_socket.get();
        connect(s, &QAbstractSocket::connected, this, [this] { onConnected(); });
        connect(s, &QIODevice::readyRead, this, [this] { onReadable(); });
        // The silence bound for the answer counts from the moment the request was actually
        // written, not from the moment it was queued.
        connect(s, &QIODevice::bytesWritten, this, [this] {
            if (m_phase == Phase::Head || m_phase == Phase::Tunnel)
                m_phaseTimer.start(std::max(1, m_silenceMs));
        });
        connect(s, &QAbstractSocket::disconnected, this, [this] { onClosed(); });
        connect(s, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { onSocketError(); });
        if (auto *ssl = qobject_cast<QSslSocket *>(s))
            connect(ssl, &QSslSocket::encrypted, this, [this] {
                trace().tlsMs = m_stepClock.elapsed();
                noteTls();
                sendRequest();
            });
    }

    // Disconnects before abort() so that the disconnected and error signals abort raises cannot
    // re-enter the fetch. deleteLater, because this may run inside one of the socket's own
    // signals.
    void dropSocket()
    {
        if (!m_socket)
            return;
        QTcpSocket *s = m_socket.release();
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }

    // Ignored once the phase has moved on, for example after a timeout. Only new connections are
    // counted. LowDelay turns off Nagle's algorithm so the small request goes out at once.
    void onConnected()
    {
        if (m_phase != Phase::Connect)
            return;
        ++m_result.connections;
        trace().connectMs = m_stepClock.elapsed();
        trace().tried << m_connecting + QStringLiteral(" connected");
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (viaProxy() && tls()) {
            // Ask the proxy for a tunnel to the origin; TLS runs inside it.
            const QByteArray hostPort = hostForHeader(m_url) + ':' + QByteArray::number(m_url.port(443));
            const QByteArray req = "CONNECT " + hostPort + " HTTP/1.0\r\nHost: " + hostPort +
                                   "\r\nProxy-Connection: keep-alive\r\nUser-Agent: " + kUserAgent + "\r\n\r\n";
            m_phase = Phase::Tunnel;
            // The reader is reset so it can parse the proxy's answer head; tunnelAnswered handles
            // that answer in pump().
            m_reader.reset();
            m_phaseTimer.start(std::max(1, m_silenceMs));
            m_socket->write(req);
            return;
        }
        if (tls()) {
            startHandshake();
            return;
        }
        sendRequest();
    }

    // Used after a direct connect or after an opened tunnel. The name checked against the
    // certificate is the URL's host, never the proxy. The handshake gets a fresh connect bound,
    // and the step clock measures tlsMs.
    void startHandshake()
    {
        auto *ssl = static_cast<QSslSocket *>(m_socket.get());
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (!m_client->m_extraCas.isEmpty())
            config.addCaCertificates(m_client->m_extraCas);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ssl->setSslConfiguration(config);
        ssl->setPeerVerifyName(m_url.host());
        m_phase = Phase::Handshake;
        m_phaseTimer.start(std::max(1, m_connectMs));
        m_stepClock.start();
        ssl->startClientEncryption();
    }

    // What the TLS layer of the connection shows: its version and the
    // peer's certificates (also for a kept connection).
    void noteTls()
    {
        auto *ssl = qobject_cast<QSslSocket *>(m_socket.get());
        if (!ssl || !ssl->isEncrypted())
            return;
        trace().tlsVersion = tlsVersionName(ssl->sessionProtocol());
        const QSslCertificate peer = ssl->peerCertificate();
        if (!peer.isNull()) {
            trace().certSubject = peer.subjectDisplayName();
            trace().certIssuer = peer.issuerDisplayName();
            trace().certExpiry = peer.expiryDate().toUTC();
        }
        QDateTime earliest = trace().certExpiry;
        for (const QSslCertificate &c : ssl->peerCertificateChain()) {
            const QDateTime expiry = c.expiryDate().toUTC();
            if (expiry.isValid() && (!earliest.isValid() || expiry < earliest))
                earliest = expiry;
        }
        trace().chainExpiry = earliest;
    }

    // The step clock restarts so that firstByteMs counts from the send. A short write is handled
    // as a stale kept connection, which is retried, or as a failure.
    void sendRequest()
    {
        m_phase = Phase::Head;
        m_reader.reset();
        m_phaseTimer.start(std::max(1, m_silenceMs));
        const QByteArray request = buildRequest();
        m_stepClock.start();
        if (m_socket->write(request) != request.size()) {
            staleOrFail(QStringLiteral("cannot send the request"));
            return;
        }
        // A kept connection may already hold the server's close.
        if (m_socket->bytesAvailable() > 0)
            onReadable();
    }

    // A kept connection that the server closed while it was idle fails
    // before any byte of the answer: the request goes once more over a new
    // connection. Anything else ends the fetch.
    void staleOrFail(const QString &cause)
    {
        // The request is retried only once, only over a kept connection, and only when no byte
        // came back. The retry uses a new connection, so a second failure there ends the fetch.
        if (m_reused && m_attempt == 0 && m_gotBytes == 0) {
            ++m_attempt;
            dropSocket();
            attemptRequest();
            return;
        }
        fail(cause, cause);
    }

    // A connect error moves on to the next address. A handshake error becomes a TLS cause with the
    // certificate noted. Errors while reading count as end of stream, so an answer framed by the
    // close can still complete. Errors in Idle or Done are ignored.
    void onSocketError()
    {
        switch (m_phase) {
        case Phase::Connect:
            m_lastConnectCause = socketCause(m_socket.get());
            trace().tried << m_connecting + QLatin1Char(' ') + m_lastConnectCause;
            dropSocket();
            tryNextAddress();
            return;
        case Phase::Handshake: {
            auto *ssl = static_cast<QSslSocket *>(m_socket.get());
            const QString cause = sslCause(ssl->sslHandshakeErrors(), ssl);
            noteCertificateOf(ssl);
            fail(cause, QStringLiteral("TLS handshake failed: ") + cause);
            return;
        }
        case Phase::Tunnel:
        case Phase::Head:
        case Phase::Body:
            // A close or a reset: what was received before still counts.
            onClosed();
            return;
        default:
            return;
        }
    }

    // The certificate of a handshake that failed, for the account.
    void noteCertificateOf(QSslSocket *ssl)
    {
        const QList<QSslCertificate> chain = ssl->peerCertificateChain();
        const QSslCertificate peer = chain.isEmpty() ? ssl->peerCertificate() : chain.first();
        if (peer.isNull())
            return;
        trace().certSubject = peer.subjectDisplayName();
        trace().certIssuer = peer.issuerDisplayName();
        trace().certExpiry = peer.expiryDate().toUTC();
    }

    // Both disconnected and errorOccurred can arrive for one close; m_eof lets only the first one
    // reach pump(), which then lets the reader settle a body that runs until the close.
    void onClosed()
    {
        if (m_phase == Phase::Connect) {
            m_lastConnectCause = QStringLiteral("connection closed");
            trace().tried << m_connecting + QStringLiteral(" connection closed");
            dropSocket();
            tryNextAddress();
            return;
        }
        if (m_phase == Phase::Handshake) {
            fail(QStringLiteral("connection closed during the TLS handshake"),
                 QStringLiteral("connection closed during the TLS handshake"));
            return;
        }
        if (m_eof)
            return;
        m_eof = true;
        pump();
    }

    // In Connect, a live lookup context means the time ran out during the lookup, so no address
    // line is added to the trace.
    void onPhaseTimeout()
    {
        switch (m_phase) {
        case Phase::Connect:
            if (!m_lookupContext)
                trace().tried << m_connecting + QStringLiteral(" no answer");
            fail(QStringLiteral("no connection within %1 s").arg(seconds(m_connectMs)),
                 QStringLiteral("no connection within the connect bound"));
            return;
        case Phase::Handshake:
            fail(QStringLiteral("no TLS handshake within %1 s").arg(seconds(m_connectMs)),
                 QStringLiteral("the TLS handshake took longer than the connect bound"));
            return;
        case Phase::Tunnel:
        case Phase::Head:
            fail(QStringLiteral("no answer within %1 s").arg(seconds(m_silenceMs)),
                 QStringLiteral("no answer within the silence bound"));
            return;
        case Phase::Body:
            fail(QStringLiteral("the body stalled for %1 s").arg(seconds(m_silenceMs)),
                 QStringLiteral("the body stalled beyond the silence bound"));
            return;
        default:
            return;
        }
    }

    // Each arrival restarts the silence timer, so m_silenceMs bounds each gap between arrivals and
    // the fetch timer bounds the total.
    void onReadable()
    {
        if (m_phase == Phase::Head || m_phase == Phase::Tunnel || m_phase == Phase::Body) {
            m_phaseTimer.start(std::max(1, m_silenceMs));
            pump();
        }
    }

    // ---- moving bytes to the reader ----

    bool reading() const { return m_phase == Phase::Head || m_phase == Phase::Tunnel || m_phase == Phase::Body; }
    bool pendingEmpty() const { return m_pendingPos >= m_pending.size(); }

    // Takes the next bytes the socket holds; false when it holds none.
    bool refill()
    {
        m_pending.resize(0);
        m_pendingPos = 0;
        const qint64 available = m_socket ? m_socket->bytesAvailable() : 0;
        if (available <= 0)
            return false;
        m_pending.resize(qsizetype(std::min(available, kReadChunk)));
        const qint64 got = m_socket->read(m_pending.data(), m_pending.size());
        m_pending.resize(qsizetype(std::max<qint64>(got, 0)));
        if (got <= 0)
            return false;
        if (m_gotBytes == 0 && m_phase != Phase::Tunnel)
            trace().firstByteMs = m_stepClock.elapsed();
        m_gotBytes += got;
        return true;
    }

    // Feeds the reader what the connection holds and acts on what it
    // found, until it needs bytes that have not come yet or the fetch moved
    // on (to the next request, or to its end).
    void pump()
    {
        while (reading()) {
            switch (m_reader.state()) {
            case Reader::State::Head:
            case Reader::State::Body:
                break;
            case Reader::State::HeadDone:
                if (m_phase == Phase::Tunnel) {
                    tunnelAnswered();
                    return;
                }
                onAnswer();
                if (m_phase != Phase::Body)
                    return;
                continue;
            case Reader::State::LimitReached:
                // The body goes on beyond what is read: the connection cannot
                // serve another request.
                dropSocket();
                m_result.bodyCut = true;
                bodyDone();
                return;
            case Reader::State::Done:
                bodyDone();
                return;
            case Reader::State::Failed:
                fail(QStringLiteral("malformed answer"), m_reader.error());
                return;
            }
            // At end of stream with no head yet, the close came before any answer, which is the
            // sign of a stale kept connection. With a head, endOfStream lets the reader end a body
            // that runs until the close.
            if (pendingEmpty() && !refill()) {
                if (!m_eof)
                    return; // more bytes later
                if (m_reader.state() == Reader::State::Head) {
                    if (m_phase == Phase::Tunnel)
                        fail(QStringLiteral("the proxy closed the connection"),
                             QStringLiteral("connection closed (tunnel)"));
                    else
                        staleOrFail(QStringLiteral("connection closed before an answer"));
                    return;
                }
                m_reader.endOfStream();
                continue;
            }
            // feed returns how many bytes it consumed; the rest wait in m_pending for the next
            // pass.
            m_pendingPos += m_reader.feed(QByteArrayView(m_pending).sliced(m_pendingPos));
        }
    }

    // Any 2xx opens the tunnel. Bytes that follow the proxy's head would be fed to TLS as if they
    // were the server's, so they end the fetch.
    void tunnelAnswered()
    {
        const int status = m_reader.head().status;
        if (status / 100 != 2) {
            fail(QStringLiteral("the proxy refused the tunnel (HTTP %1)").arg(status),
                 QStringLiteral("the proxy refused the tunnel (%1)").arg(status));
            return;
        }
        if (!pendingEmpty() || m_socket->bytesAvailable() > 0) {
            fail(QStringLiteral("the proxy sent data before the tunnel opened"),
                 QStringLiteral("the proxy sent data before the tunnel opened"));
            return;
        }
        startHandshake();
    }

    // Without an accepts function, only 2xx counts as accepted.
    bool accepted(int status) const
    {
        return m_options.accepts ? m_options.accepts(status) : status / 100 == 2;
    }

    // Cookies are stored from every answer, redirects and failures included. With MaxPerHost = n,
    // the list is cut back to the newest n whenever it passes 2n, so one answer full of Set-Cookie
    // lines cannot build up a long list.
    void onAnswer()
    {
        const Reader::Head &h = m_reader.head();
        if (!h.cookies.isEmpty()) {
            QList<QNetworkCookie> cookies;
            for (const QByteArray &value : h.cookies) {
                cookies += QNetworkCookie::parseCookies(value);
                // Only the newest can be kept: older ones go at once.
                if (cookies.size() > 2 * BoundedCookieJar::MaxPerHost)
                    cookies.remove(0, cookies.size() - BoundedCookieJar::MaxPerHost);
            }
            m_client->m_jar->setCookiesFromUrl(cookies, m_url);
        }
        m_result.status = h.status;
        trace().statusLine = h.statusLine;
        trace().headers = h.headerText;
        const Reader::Framing framing = m_reader.framing();
        // The connection can be reused only when the server keeps it alive and the body has a
        // known end.
        const bool reusable = h.keepAlive && !h.close && framing != Reader::Framing::UntilClose;

        // A status the fetch accepts explicitly is final even when it is a
        // redirect.
        const bool listedRedirect = m_options.accepts && h.status / 100 == 3 && accepted(h.status);
        // A Location on any status counts as a redirect (a 201 with Location is followed), and so
        // does any 3xx except 304, even without a Location. A 3xx that accepts lists explicitly is
        // final.
        const bool redirect = (h.hasLocation || (h.status / 100 == 3 && h.status != 304)) && !listedRedirect;
        // Once MaxRequests is reached, the redirect falls through and is handled as the final
        // answer.
        if (redirect && m_result.requests < MaxRequests) {
            if (!h.hasLocation) {
                fail(QStringLiteral("HTTP %1 without a Location").arg(h.status),
                     QStringLiteral("redirect without a Location"));
                return;
            }
            const QUrl location = QUrl::fromEncoded(h.location, QUrl::TolerantMode);
            m_nextUrl = parseUrl(m_url.resolved(location).toString(), &m_result.error);
            if (!m_nextUrl.isValid()) {
                fail(QStringLiteral("redirect to an unusable URL"), m_result.error);
                return;
            }
            // An absolute Location takes its own path bytes. A relative one is resolved against
            // the current target, so the bytes the server sent are kept instead of QUrl's
            // normalised form.
            m_nextTarget = hasScheme(h.location.trimmed()) ? wireTarget(QString::fromUtf8(h.location))
                                                           : resolveTarget(m_target, h.location);
            // Read the redirect's body only when the connection may be used
            // again; otherwise closing is quicker and safer.
            if (reusable) {
                readBody(After::Redirect, true);
            } else {
                dropSocket();
                followRedirect();
            }
            return;
        }

        // Counted from start(), so it includes every redirect hop.
        m_result.responseMs = m_clock.elapsed();
        // Without a list of its own, the last allowed answer is final (and a
        // success) even when it is again a redirect.
        const bool success = m_options.accepts ? accepted(h.status) : (redirect || h.status / 100 == 2);
        if (success) {
            readBody(After::Succeed, redirect);
            return;
        }
        // Marks the HTTP cause so that a later fail() while reading the body does not replace it.
        m_answerFailed = true;
        m_result.cause = QStringLiteral("HTTP %1").arg(h.status);
        if (!h.reason.isEmpty())
            m_result.cause += QLatin1Char(' ') + QString::fromLatin1(h.reason);
        m_result.error = QStringLiteral("answer %1").arg(h.status);
        // A failure still leaves a kept-alive connection usable for the next
        // test once its (framed, short) body is read.
        if (h.status >= 200 && reusable) {
            readBody(After::Fail, true);
        } else {
            dropSocket();
            finish();
        }
    }

    // Reads the answer's body. A body read only to keep the connection
    // (skipOnly) is read up to MaxSkippedBody and not at all when it
    // announces more or runs until the close; a successful answer's body is
    // read up to BodyLimit, and kept when the fetch asked for it.
    void readBody(After after, bool skipOnly)
    {
        m_after = after;
        const Reader::Framing framing = m_reader.framing();
        if (skipOnly && (framing == Reader::Framing::UntilClose ||
                         (framing == Reader::Framing::Length && m_reader.head().contentLength > MaxSkippedBody))) {
            // Too long to read for nothing: close instead.
            dropSocket();
            bodyDone();
            return;
        }
        if (skipOnly)
            m_reader.beginBody(MaxSkippedBody);
        else
            m_reader.beginBody(BodyLimit, m_options.keepBody ? BodyLimit : 0);
        m_phase = Phase::Body;
    }

    // keepOrClose runs before followRedirect, so a redirect to the same place can take the
    // connection just pooled back out of the idle list.
    void bodyDone()
    {
        m_phase = Phase::Idle;
        m_phaseTimer.stop();
        keepOrClose();
        switch (m_after) {
        case After::Succeed:
            m_result.bodyBytes = m_reader.bodyBytes();
            m_result.body = m_reader.body();
            m_result.ok = true;
            m_result.error.clear();
            m_result.cause = QStringLiteral("answered in %1 ms").arg(m_result.responseMs);
            finish();
            return;
        case After::Redirect:
            followRedirect();
            return;
        case After::Fail:
            finish();
            return;
        }
    }

    // Keeps the socket only when the answer was fully read, nothing extra arrived, and the socket
    // is still connected. Once pooled, the socket's signals go to the client, which drops it on
    // close, error or unexpected data.
    void keepOrClose()
    {
        if (!m_socket)
            return;
        const Reader::Head &h = m_reader.head();
        const bool keep = h.keepAlive && !h.close && m_reader.framing() != Reader::Framing::UntilClose &&
                          m_reader.state() == Reader::State::Done && !m_reader.endedEarly() && !m_eof &&
                          pendingEmpty() && m_socket->bytesAvailable() == 0 &&
                          m_socket->state() == QAbstractSocket::ConnectedState;
        if (!keep) {
            dropSocket();
            return;
        }
        QTcpSocket *s = m_socket.get();
        s->disconnect(this);
        m_client->keepIdle(m_key, std::move(m_socket));
    }

    // The next request starts over with a fresh trace and its own retry.
    void followRedirect()
    {
        m_url = m_nextUrl;
        m_target = m_nextTarget;
        beginRequest();
    }

    // ---- ending ----

    void fail(const QString &cause, const QString &error)
    {
        if (m_phase == Phase::Done)
            return;
        dropSocket();
        // A failure answer keeps its own cause when reading its body fails.
        if (!m_answerFailed) {
            m_result.ok = false;
            m_result.cause = cause;
            m_result.error = error;
        }
        finish();
    }

    // Stops every timer and releases the lookup and the socket before the queued call, so the
    // callback never runs inside a fetch method. The lambda moves the callback out and copies the
    // result before finished() schedules deletion; deleteLater keeps this object valid until the
    // lambda returns.
    void finish()
    {
        if (m_phase == Phase::Done)
            return;
        m_phase = Phase::Done;
        m_phaseTimer.stop();
        m_fetchTimer.stop();
        delete m_lookupContext;
        m_lookupContext = nullptr;
        dropSocket();
        // The callback runs from the event loop, never inside a call of ours.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Callback done = std::move(m_done);
                const Result result = m_result;
                m_client->finished(m_id); // deletes this later
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    }

    // The three bounds and the proxy are copies taken when the fetch was created.
    HttpClient *m_client;
    quint64 m_id;
    FetchOptions m_options;
    Callback m_done;
    Result m_result;
    QString m_proxyHost;
    qint32 m_proxyPort;
    int m_connectMs, m_silenceMs, m_fetchMs;
    QElapsedTimer m_clock;
    QElapsedTimer m_stepClock; // the step under way: lookup, connect, handshake, or request to first byte
    QTimer m_phaseTimer, m_fetchTimer;

    QUrl m_url, m_nextUrl;
    QByteArray m_target, m_nextTarget;
    // The placeKey of the current request, under which its socket is pooled.
    QString m_key;
    Phase m_phase = Phase::Idle;
    std::unique_ptr<QTcpSocket> m_socket;
    QObject *m_lookupContext = nullptr;
    QList<QHostAddress> m_addresses;
    QString m_connecting; // "address:port" of the connect under way
    QString m_lastConnectCause;
    bool m_reused = false;
    // Retries used for the current request: 0 or 1.
    int m_attempt = 0;
    qint64 m_gotBytes = 0; // bytes received over the current connection in this attempt
    bool m_eof = false;
    bool m_answerFailed = false;

    // Bytes taken from the socket that the reader has not consumed yet,
    // from m_pendingPos on.
    QByteArray m_pending;
    qsizetype m_pendingPos = 0;
    HttpResponseReader m_reader;
    After m_after = After::Succeed;
};

// ---- HttpClient -------------------------------------------------------------

HttpClient::HttpClient(QObject *parent) : QObject(parent), m_jar(std::make_unique<BoundedCookieJar>()) {}

// Running fetches are deleted first, so their callbacks never run; the idle connections are closed
// after that.
HttpClient::~HttpClient()
{
    abortAll();
    closeConnection();
}

// Brackets are removed, so "[::1]" becomes "::1", which QHostAddress accepts. An empty server
// means no proxy. Fetches already running keep the proxy they copied.
void HttpClient::setProxy(const QString &server, qint32 port)
{
    QString host = server.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    m_proxyHost = host;
    m_proxyPort = port;
}

// Kept connections are closed so that the next TLS connection is verified against the enlarged
// set.
void HttpClient::addCaCertificates(const QList<QSslCertificate> &certificates)
{
    m_extraCas += certificates;
    closeConnection(); // a kept TLS connection was verified against the old set
}

// The id is registered before start(), because an invalid URL finishes inside start() and its
// queued callback looks the id up. The callback never runs before fetch() returns.
quint64 HttpClient::fetch(const QString &url, const FetchOptions &options, Callback done)
{
    const quint64 id = m_nextId++;
    auto *f = new Fetch(this, id, options, std::move(done));
    m_fetches[id] = f;
    f->start(url);
    return id;
}

// An unknown or finished id does nothing. The entry is erased before the delete, and the deleted
// fetch never calls back.
void HttpClient::abort(quint64 id)
{
    const auto it = m_fetches.find(id);
    if (it == m_fetches.end())
        return;
    Fetch *f = it->second;
    m_fetches.erase(it);
    delete f;
}

// The map is swapped out first, so it is already empty while the fetches are being destroyed.
void HttpClient::abortAll()
{
    std::map<quint64, Fetch *> all;
    all.swap(m_fetches);
    for (auto &entry : all)
        delete entry.second;
}

// deleteLater, because this runs from inside the fetch's own queued lambda.
void HttpClient::finished(quint64 id)
{
    const auto it = m_fetches.find(id);
    if (it == m_fetches.end())
        return;
    it->second->deleteLater();
    m_fetches.erase(it);
}

HttpClient::Result HttpClient::get(const QString &url)
{
    return get(url, FetchOptions());
}

// Blocks in a nested event loop, which also runs other fetches, timers and signals while it waits.
// The callback is always queued, so it cannot have run before the check; the check only skips
// exec() if it had.
HttpClient::Result HttpClient::get(const QString &url, const FetchOptions &options)
{
    Result result;
    QEventLoop loop;
    bool done = false;
    fetch(url, options, [&](const Result &r) {
        result = r;
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
    return result;
}

// Returns the first matching connection that is still usable; each dead match is closed and the
// search goes on.
std::unique_ptr<QTcpSocket> HttpClient::takeIdle(const QString &key)
{
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        std::unique_ptr<QTcpSocket> socket = std::move(it->socket);
        it = m_idle.erase(it);
        socket->disconnect(this);
        // Use only a connection that is still up and has nothing unread: a
        // peek notices a close the server made while it was idle, even when
        // no events ran since.
        bool alive = socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0;
        if (alive) {
            char probe;
            // With MSG_PEEK and MSG_DONTWAIT, EAGAIN or EWOULDBLOCK means the connection is open
            // and has nothing to read. 0 means the peer has closed, a positive count means
            // unexpected data, and any other error means the socket is dead, so all three discard
            // it.
            const ssize_t n = ::recv(int(socket->socketDescriptor()), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            alive = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        if (alive)
            return socket;
        socket->abort();
        socket.release()->deleteLater();
    }
    return nullptr;
}

// Any event on an idle socket drops it, because a close, an error or bytes nobody asked for all
// make it unusable. New sockets go to the back, so the front is always the oldest. The loop first
// trims the same key to MaxIdlePerPlace, then the whole list to MaxIdle.
void HttpClient::keepIdle(const QString &key, std::unique_ptr<QTcpSocket> socket)
{
    QTcpSocket *s = socket.get();
    connect(s, &QAbstractSocket::disconnected, this, [this, s] { dropIdle(s); });
    connect(s, &QIODevice::readyRead, this, [this, s] { dropIdle(s); });
    connect(s, &QAbstractSocket::errorOccurred, this, [this, s] { dropIdle(s); });
    m_idle.push_back(Idle{key, std::move(socket)});
    // The oldest go first.
    for (;;) {
        const auto same = std::count_if(m_idle.begin(), m_idle.end(), [&](const Idle &i) { return i.key == key; });
        if (same > MaxIdlePerPlace) {
            dropIdle(std::find_if(m_idle.begin(), m_idle.end(), [&](const Idle &i) { return i.key == key; })
                         ->socket.get());
        } else if (int(m_idle.size()) > MaxIdle) {
            dropIdle(m_idle.front().socket.get());
        } else {
            break;
        }
    }
}

// A socket not in the list, for example one already dropped, is ignored. The loop returns at once
// because erase invalidates the iterator.
void HttpClient::dropIdle(QTcpSocket *socket)
{
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it->socket.get() != socket)
            continue;
        QTcpSocket *s = it->socket.release();
        m_idle.erase(it);
        s->disconnect(this);
        s->abort();
        s->deleteLater();
        return;
    }
}

void HttpClient::closeIdleExcept(const QString &key)
{
    // The sockets are collected first because dropIdle erases from m_idle.
    std::vector<QTcpSocket *> others;
    for (const Idle &i : m_idle)
        if (i.key != key)
            others.push_back(i.socket.get());
    for (QTcpSocket *s : others)
        dropIdle(s);
}

void HttpClient::closeConnection()
{
    while (!m_idle.empty())
        dropIdle(m_idle.front().socket.get());
}

bool HttpClient::hasOpenConnection() const
{
    for (const Idle &i : m_idle)
        if (i.socket->state() == QAbstractSocket::ConnectedState)
            return true;
    return false;
}

QUrl HttpClient::parseUrl(const QString &text, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QUrl();
    };
    const QString t = text.trimmed();
    if (t.isEmpty())
        return fail(QStringLiteral("empty URL"));
    QUrl url(t, QUrl::TolerantMode);
    if (!url.isValid())
        return fail(QStringLiteral("invalid URL: ") + url.errorString());
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return fail(QStringLiteral("unsupported scheme: ") + url.scheme());
    url.setScheme(scheme);
    if (url.host().isEmpty())
        return fail(QStringLiteral("the URL names no host"));
    const int port = url.port();
    if (port == 0 || port > 65535)
        return fail(QStringLiteral("invalid port"));
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}

QByteArray HttpClient::wireTarget(const QString &text)
{
    const QByteArray t = text.trimmed().toUtf8();
    qsizetype start = t.indexOf("://");
    start = start < 0 ? 0 : start + 3;
    // The authority ends at the first "/", "?" or "#".
    qsizetype end = start;
    while (end < t.size() && t[end] != '/' && t[end] != '?' && t[end] != '#')
        ++end;
    QByteArray rest = t.mid(end);
    const qsizetype hash = rest.indexOf('#');
    if (hash >= 0)
        rest.truncate(hash);
    if (rest.isEmpty() || rest.startsWith('?'))
        rest.prepend('/');
    return encodeForWire(rest);
}

// Examples with the base "/a/b?x": "c" gives "/a/c", "?y" gives "/a/b?y", "../c" gives "/c", and
// "//h2/p" gives "/p". An empty reference, or a fragment alone, returns the base unchanged, query
// included. An absolute or scheme-relative reference is checked before encoding.
QByteArray HttpClient::resolveTarget(const QByteArray &base, const QByteArray &reference)
{
    QByteArray ref = reference.trimmed();
    const qsizetype hash = ref.indexOf('#');
    if (hash >= 0)
        ref.truncate(hash);
    if (hasScheme(ref))
        return wireTarget(QString::fromUtf8(ref));
    if (ref.startsWith("//"))
        return wireTarget(QStringLiteral("http:") + QString::fromUtf8(ref));
    ref = encodeForWire(ref);

    const qsizetype baseQuery = base.indexOf('?');
    const QByteArray basePath = baseQuery >= 0 ? base.left(baseQuery) : base;
    if (ref.isEmpty())
        return base;
    if (ref.startsWith('?'))
        return basePath + ref;
    const qsizetype query = ref.indexOf('?');
    QByteArray path = query >= 0 ? ref.left(query) : ref;
    const QByteArray tail = query >= 0 ? ref.mid(query) : QByteArray();
    // A relative path replaces the base's last segment: everything up to and including the base
    // path's last slash is kept.
    if (!path.startsWith('/')) {
        const qsizetype slash = basePath.lastIndexOf('/');
        path = (slash >= 0 ? basePath.left(slash + 1) : QByteArray("/")) + path;
    }
    path = removeDotSegments(path);
    if (path.isEmpty())
        path = "/";
    return path + tail;
}
