#include "metricsserver.h"

#include "core/engine.h"
#include "metricstext.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The longest a rendered body is reused although nothing was reported changed.
constexpr qint64 kMaxBodyAgeMs = 1000;

// Connections taken from the listening socket per turn of the event loop:
// between two batches the loop reads and answers the requests that came.
// A batch holds its descriptors until it is judged, so it stays small
// beside the limit of open files the probes share.
constexpr int kAcceptBatch = 128;
// The system's queue of connections not yet taken (it caps this at
// net.core.somaxconn): deep enough that connections waiting to be taken,
// however many a flood opens, never make it drop another client's handshake.
constexpr int kListenBacklog = 4096;
// When the process runs out of file descriptors the server stops taking
// connections; it tries again after this long.
constexpr int kAcceptRetryMs = 100;

// True when nothing waits in the system's buffer of the socket.
bool nothingWaiting(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0;
}

} // namespace

bool MetricsAddress::parse(const QString &typed, MetricsAddress *out, QString *error)
{
    const QString text = typed.trimmed();
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (text.isEmpty())
        return fail(QStringLiteral("No metrics port is given."));
    QString hostText;
    QString portText = text;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0)
            return fail(QStringLiteral("\"%1\" is not an address and port: write an IPv6 address as [::1]:9464.").arg(text));
        hostText = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else if (text.count(QLatin1Char(':')) == 1) {
        hostText = text.section(QLatin1Char(':'), 0, 0);
        portText = text.section(QLatin1Char(':'), 1);
    } else if (text.contains(QLatin1Char(':'))) {
        return fail(QStringLiteral("\"%1\" is not an address and port: write an IPv6 address as [::1]:9464.").arg(text));
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    if (!ok || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return fail(QStringLiteral("\"%1\" is not a port number from 0 to 65535.").arg(portText));
    MetricsAddress a;
    if (!hostText.isEmpty()) {
        if (!a.host.setAddress(hostText))
            return fail(QStringLiteral("\"%1\" is not a numeric IPv4 or IPv6 address.").arg(hostText));
    }
    a.port = quint16(port);
    if (out)
        *out = a;
    return true;
}

QString MetricsAddress::toString() const
{
    if (host.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(host.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(host.toString()).arg(port);
}

MetricsServer::MetricsServer(MonitorEngine *engine, QObject *parent) : QObject(parent), m_engine(engine)
{
    m_clock.start();
    // The bounds of the connections are kept by one sweep, not a timer per
    // connection: a flood of connections then costs no timer work.
    m_sweep = new QTimer(this);
    connect(m_sweep, &QTimer::timeout, this, &MetricsServer::sweep);
    setLimits(m_limits);
    // Any change of a row, of the list or of the observer's state makes the
    // next scrape render the body again.
    const auto stale = [this] { m_rebuild = true; };
    ObserverRowModel *model = engine->model();
    connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        if (m_rebuild)
            return;
        if (to.row() - from.row() > 64 || m_changedRows.size() > 4096) {
            m_rebuild = true;
            return;
        }
        for (int row = from.row(); row <= to.row(); ++row)
            m_changedRows.push_back(row);
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(model, &QAbstractItemModel::rowsMoved, this, stale);
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
    connect(engine, &MonitorEngine::startedChanged, this, [this] { m_reassemble = true; });
}

void MetricsServer::setLimits(const Limits &limits)
{
    m_limits = limits;
    // A bound is kept to within a quarter of the shorter one.
    m_sweep->setInterval(std::clamp(std::min(limits.idleTimeoutMs, limits.requestTimeoutMs) / 4, 10, 250));
}

MetricsServer::~MetricsServer()
{
    close();
}

bool MetricsServer::listen(const MetricsAddress &address, QString *error)
{
    // Already there: the connections in flight go on.
    if (isListening() && address.port != 0 && m_server->serverAddress() == address.host &&
        m_server->serverPort() == address.port)
        return true;
    close();
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(kAcceptBatch);
    m_server->setListenBacklogSize(kListenBacklog);
    if (!m_server->listen(address.host, address.port)) {
        if (error) {
            const bool taken = m_server->serverError() == QAbstractSocket::AddressInUseError;
            *error = taken ? QStringLiteral("The metrics port %1 is already in use by another program. "
                                            "Metrics are not served; choose another port.")
                                 .arg(address.toString())
                           : QStringLiteral("The metrics endpoint cannot listen on %1: %2. Metrics are not served.")
                                 .arg(address.toString(), m_server->errorString());
        }
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // Connections are taken here, not by Qt, which would give each one a
    // socket object before it could be judged.
    m_server->pauseAccepting();
    m_accept = new QSocketNotifier(m_server->socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_accept, &QSocketNotifier::activated, this, &MetricsServer::acceptBatch);
    return true;
}

void MetricsServer::close()
{
    if (!m_server)
        return;
    QTcpServer *server = m_server;
    m_server = nullptr;
    delete m_accept;
    m_accept = nullptr;
    for (const Connection &c : m_connections)
        if (!c.socket)
            ::close(c.fd);
    m_connections.clear();
    m_bySocket.clear();
    m_perPeer.clear();
    server->close();
    // Connections in flight are children of the server and go with it.
    delete server;
}

bool MetricsServer::isListening() const
{
    return m_server && m_server->isListening();
}

MetricsAddress MetricsServer::serverAddress() const
{
    MetricsAddress a;
    if (m_server) {
        a.host = m_server->serverAddress();
        a.port = m_server->serverPort();
    }
    return a;
}

const QByteArray &MetricsServer::body()
{
    if (!m_rebuild && !m_changedRows.empty()) {
        for (int row : m_changedRows) {
            if (!m_renderer.refreshRow(*m_engine, row)) {
                m_rebuild = true;
                break;
            }
        }
        m_changedRows.clear();
        m_reassemble = true;
    }
    if (m_rebuild || !m_rendered.isValid() || m_rendered.elapsed() > kMaxBodyAgeMs) {
        m_renderer.rebuild(*m_engine);
        m_rebuild = false;
        m_changedRows.clear();
        m_rendered.start();
        m_reassemble = true;
    }
    if (m_reassemble) {
        m_body = m_renderer.body(*m_engine);
        m_reassemble = false;
    }
    return m_body;
}

void MetricsServer::acceptBatch()
{
    if (!m_server)
        return;
    const int listening = int(m_server->socketDescriptor());
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(listening, reinterpret_cast<sockaddr *>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                outOfDescriptors();
            break; // EAGAIN: none waits any more
        }
        m_connections.push_back(Connection{fd, nullptr, QHostAddress(reinterpret_cast<sockaddr *>(&from)),
                                           m_clock.elapsed(), QByteArray(), false});
        ++m_perPeer[m_connections.back().peer];
    }
    keepWithinLimits();
    // The connections of this batch that were kept get their sockets.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        const auto next = std::next(it);
        if (!it->socket)
            open(it);
        it = next;
    }
}

void MetricsServer::outOfDescriptors()
{
    // An idle connection gives its descriptor back, and taking connections
    // starts again shortly (until then the system keeps them waiting), so the
    // endpoint never stays shut.
    dropOldestIdle(nullptr);
    if (!m_accept)
        return;
    m_accept->setEnabled(false);
    QTimer::singleShot(kAcceptRetryMs, m_accept, [notifier = m_accept] { notifier->setEnabled(true); });
}

void MetricsServer::keepWithinLimits()
{
    // A peer beyond its share gives up its oldest idle connections.
    QList<QHostAddress> crowded;
    for (auto it = m_perPeer.cbegin(); it != m_perPeer.cend(); ++it)
        if (it.value() > m_limits.maxPerPeer)
            crowded << it.key();
    for (const QHostAddress &peer : crowded)
        while (m_perPeer.value(peer) > m_limits.maxPerPeer && dropOldestIdle(&peer)) {
        }
    // Beyond the cap in all, the peer holding the most gives way.
    while (int(m_connections.size()) > m_limits.maxConnections) {
        QHostAddress busiest;
        int most = 0;
        for (auto it = m_perPeer.cbegin(); it != m_perPeer.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                busiest = it.key();
            }
        }
        if (!dropOldestIdle(&busiest) && !dropOldestIdle(nullptr))
            break;
    }
    // When every connection of a peer is being answered, its newest are
    // refused after all.
    while (int(m_connections.size()) > m_limits.maxConnections && !m_connections.back().socket)
        drop(std::prev(m_connections.end()));
}

void MetricsServer::open(Connections::iterator it)
{
    // The socket lives under the server: closing the endpoint ends it.
    auto *socket = new QTcpSocket(m_server);
    if (!socket->setSocketDescriptor(it->fd)) {
        delete socket;
        drop(it);
        return;
    }
    it->socket = socket;
    m_bySocket.insert(socket, it);
    // Qt takes no more from the kernel than one request may hold; what a
    // client sends beyond it is never read.
    socket->setReadBufferSize(m_limits.maxRequestBytes + 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        const auto it = m_bySocket.constFind(socket);
        if (it != m_bySocket.constEnd())
            readRequest(*it.value());
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    if (!m_sweep->isActive())
        m_sweep->start();
    // A request already waiting is read when the loop next looks at the
    // socket, with those of the other connections.
}

void MetricsServer::sweep()
{
    // One deadline for reading the request and sending the answer: a client
    // that trickles its request or does not read its answer is cut off. One
    // that sends nothing at all goes sooner.
    const qint64 now = m_clock.elapsed();
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        const auto next = std::next(it);
        const qint64 age = now - it->acceptedMs;
        const bool silent = !it->answered && it->request.isEmpty() && it->socket &&
                            it->socket->bytesAvailable() == 0 && nothingWaiting(it->fd);
        if (age >= m_limits.requestTimeoutMs || (silent && age >= m_limits.idleTimeoutMs))
            drop(it);
        it = next;
    }
    if (m_connections.empty())
        m_sweep->stop();
}

bool MetricsServer::dropOldestIdle(const QHostAddress *peer)
{
    // First the oldest that sent nothing at all, then the oldest whose
    // request is not whole yet; never one whose answer is on its way.
    for (const bool silentOnly : {true, false}) {
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->answered || (peer && it->peer != *peer))
                continue;
            if (silentOnly && (!it->request.isEmpty() || (it->socket && it->socket->bytesAvailable() > 0) ||
                               !nothingWaiting(it->fd)))
                continue;
            drop(it);
            ++m_dropped;
            return true;
        }
    }
    return false;
}

void MetricsServer::drop(Connections::iterator it)
{
    QTcpSocket *socket = it->socket;
    if (!socket) {
        // Judged before it was given a socket: only its descriptor to close.
        ::close(it->fd);
        const auto count = m_perPeer.find(it->peer);
        if (count != m_perPeer.end() && --count.value() <= 0)
            m_perPeer.erase(count);
        m_connections.erase(it);
        return;
    }
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

void MetricsServer::forget(QTcpSocket *socket)
{
    const auto found = m_bySocket.find(socket);
    if (found == m_bySocket.end())
        return;
    const Connections::iterator it = found.value();
    const auto count = m_perPeer.find(it->peer);
    if (count != m_perPeer.end() && --count.value() <= 0)
        m_perPeer.erase(count);
    m_bySocket.erase(found);
    m_connections.erase(it);
}

void MetricsServer::readRequest(Connection &c)
{
    if (c.answered)
        return; // whatever follows the request is left unread until the close
    QTcpSocket *socket = c.socket;
    QByteArray &buffer = c.request;
    const qint64 room = qint64(m_limits.maxRequestBytes) + 1 - buffer.size();
    buffer += socket->read(qMax<qint64>(room, 0));
    const qsizetype headEnd = [&] {
        const qsizetype crlf = buffer.indexOf("\r\n\r\n");
        const qsizetype lf = buffer.indexOf("\n\n");
        return crlf >= 0 && (lf < 0 || crlf < lf) ? crlf : lf;
    }();
    if (headEnd < 0) {
        if (buffer.size() > m_limits.maxRequestBytes) {
            answer(c, 431, "Request Header Fields Too Large", "text/plain; charset=utf-8", "request too large\n");
            return;
        }
        // A request line that cannot be HTTP is refused without waiting
        // for the rest.
        const qsizetype lineEnd = buffer.indexOf('\n');
        if (lineEnd >= 0 && !buffer.left(lineEnd).trimmed().contains(" HTTP/"))
            answer(c, 400, "Bad Request", "text/plain; charset=utf-8", "bad request\n");
        return;
    }
    const QByteArray requestLine = buffer.left(buffer.indexOf('\n')).trimmed();
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) {
        answer(c, 400, "Bad Request", "text/plain; charset=utf-8", "bad request\n");
        return;
    }
    QByteArray path = parts[1];
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    if (parts[0] != "GET" || path != "/metrics") {
        answer(c, 404, "Not Found", "text/plain; charset=utf-8", "not found: only GET /metrics is served\n");
        return;
    }
    ++m_scrapes;
    answer(c, 200, "OK", MetricsText::ContentType, body());
}

void MetricsServer::answer(Connection &c, int code, const char *reason, const QByteArray &contentType,
                           const QByteArray &content)
{
    c.answered = true;
    c.request = QByteArray();
    QTcpSocket *socket = c.socket;
    // Room for the whole answer in the kernel at once: one write instead of a
    // round of "writable" wake-ups per few kilobytes.
    if (content.size() > 64 * 1024)
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(qMin<qsizetype>(content.size() + 4096, 4 << 20)));
    QByteArray head = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    socket->write(content);
    // Closes once everything has been written; the deadline still applies.
    socket->disconnectFromHost();
}
