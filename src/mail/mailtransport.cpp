/*
 * Runs one non-blocking TCP connection on the Qt event loop: a name lookup through QHostInfo, a
 * connect, buffered writes, reads taken in bounded bursts, and an optional switch to TLS through
 * TlsChannel. Results reach the owner only through the on... callbacks. One single-shot timer
 * serves as the deadline for both the lookup and the connect. Every close increments m_connection.
 * Queued lambdas and code that has just run a callback compare that counter with the value they
 * saved, and stop if a callback closed or replaced the connection meanwhile. Output gathers in
 * m_out from offset m_outStart, and the owner can hold reading with holdReading.
 */
#include "mail/mailtransport.h"

#include "mail/mailcodes.h"

#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Read per notification before the event loop gets its turn again, so a
// flooding server cannot starve timers and the rest of the program.
constexpr int ReadChunk = 16 * 1024;
// At most 8 × 16 KiB = 128 KiB per notification.
constexpr int ReadsPerNotification = 8;

} // namespace

MailTransport::MailTransport(QObject *parent) : QObject(parent)
{
    // The deadline is started only by resolve and connectTo; when it fires, the connection is
    // closed and onTimedOut is called.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &MailTransport::deadlineReached);
}

MailTransport::~MailTransport()
{
    // Releases the lookup, the notifiers, TLS and the socket.
    close();
}

QString MailTransport::localHostName()
{
    // Truncated to 255 characters.
    return QHostInfo::localHostName().left(255);
}

bool MailTransport::isIPv6Literal(const QString &text)
{
    QString t = text;
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        t = t.mid(1, t.size() - 2);
    if (!t.contains(QLatin1Char(':')))
        return false;
    const QHostAddress a(t);
    return !a.isNull() && a.protocol() == QAbstractSocket::IPv6Protocol;
}

void MailTransport::startDeadline(int seconds)
{
    // Zero or negative seconds leave no deadline running.
    m_deadline.stop();
    if (seconds > 0)
        m_deadline.start(seconds * 1000);
}

void MailTransport::deadlineReached()
{
    // Closes first, so that onTimedOut finds the transport already closed.
    close();
    if (onTimedOut)
        onTimedOut();
}

int MailTransport::resolve(const QString &hostName)
{
    // While a lookup is in flight, another call starts nothing and returns 0; only the pending
    // lookup answers.
    if (m_lookup)
        return 0;
    // An empty or overlong name fails at once with 11001, and onResolved is not called.
    if (hostName.isEmpty() || hostName.size() > MaxHostName)
        return Winsock::WSAHOST_NOT_FOUND;
    // One context object per lookup: deleting it cancels the delivery, even
    // for names Qt answers from its cache.
    QObject *context = new QObject(this);
    // Marks the lookup in flight; close deletes this object, which cancels the answer.
    m_lookup = context;
    startDeadline(m_resolveTimeout);
    QHostInfo::lookupHost(hostName, context, [this, context](const QHostInfo &info) {
        // An answer meant for a lookup that was cancelled or replaced is dropped.
        if (context != m_lookup)
            return;
        m_lookup = nullptr;
        context->deleteLater();
        m_deadline.stop();
        int error = 0;
        m_resolved.clear();
        // An unknown name gives 11001; any other lookup failure gives 11002.
        if (info.error() == QHostInfo::HostNotFound) {
            error = Winsock::WSAHOST_NOT_FOUND;
        } else if (info.error() != QHostInfo::NoError) {
            error = Winsock::WSATRY_AGAIN;
        } else {
            // The first IPv4 address; a name with AAAA records only gives
            // its first IPv6 address.
            for (const QHostAddress &a : info.addresses()) {
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    m_resolved = a;
                    break;
                }
                if (m_resolved.isNull() && a.protocol() == QAbstractSocket::IPv6Protocol)
                    m_resolved = a;
            }
            // A name with no IPv4 or IPv6 address gives 11004.
            if (m_resolved.isNull())
                error = Winsock::WSANO_DATA;
        }
        // Error 0 means m_resolved holds the address to connect to.
        if (onResolved)
            onResolved(error);
    });
    // 0 means the lookup started; its answer comes later through onResolved.
    return 0;
}

int MailTransport::openSocket(int family)
{
    // Non-blocking and close-on-exec from creation. A failure such as EMFILE becomes 10024.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Winsock::fromErrno(errno);
    // Every command is a write of its own: without this, Nagle's algorithm
    // holds a line back until the server acknowledges the previous one (up
    // to the peer's delayed-ACK time), which multiplies a send's time.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The descriptor is stored only after it was created.
    m_fd = fd;
    return 0;
}

int MailTransport::connectTo(const QString &text, quint16 port)
{
    // A bracketed literal loses its brackets; isIPv6Literal has already checked that both are
    // present.
    if (isIPv6Literal(text)) {
        QString t = text;
        if (t.startsWith(QLatin1Char('[')))
            t = t.mid(1, t.size() - 2);
        return connectTo(QHostAddress(t), port);
    }
    in_addr a{};
    // Only IPv4 text is accepted here, and no name is looked up. inet_aton also takes short forms
    // such as "127.1"; anything it rejects gives 10049.
    if (::inet_aton(text.toLatin1().constData(), &a) == 0)
        return Winsock::WSAEADDRNOTAVAIL;
    // inet_aton gives network order; QHostAddress wants host order.
    return connectTo(QHostAddress(quint32(ntohl(a.s_addr))), port);
}

int MailTransport::connectTo(const QHostAddress &address, quint16 port)
{
    // Any previous connection is closed first, which also moves m_connection on.
    close();
    int rc = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        if (int e = openSocket(AF_INET6))
            return e;
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&sa.sin6_addr, bytes.c, 16);
        // "fe80::1%2" gives scope 2; a scope given as an interface name converts to 0.
        sa.sin6_scope_id = address.scopeId().toUInt();
        rc = ::connect(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    } else {
        bool ok = false;
        // ok is false for an address that has no IPv4 form.
        const quint32 v4 = address.toIPv4Address(&ok);
        // 0.0.0.0 and the broadcast address are not addresses a client can
        // connect to.
        if (!ok || v4 == 0 || v4 == 0xFFFFFFFFu)
            return Winsock::WSAEADDRNOTAVAIL;
        if (int e = openSocket(AF_INET))
            return e;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(v4);
        rc = ::connect(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
    // A non-blocking connect normally reports EINPROGRESS and finishes later. Any other failure is
    // mapped before close and returned at once, and onConnected is not called.
    if (rc != 0 && errno != EINPROGRESS) {
        const int error = Winsock::fromErrno(errno);
        close();
        return error;
    }
    m_peer = address;
    m_connecting = true;
    // Created disabled; it is switched on only once the connect has succeeded.
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &MailTransport::readReady);
    // The end of the connect, good or bad, makes the socket writable.
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    // Left enabled so that the end of the connect shows up here in writeReady.
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &MailTransport::writeReady);
    // Covers the connect only; writeReady stops it.
    startDeadline(m_connectTimeout);
    return 0;
}

void MailTransport::writeReady()
{
    // A signal that was already queued after close dropped the notifiers is ignored.
    if (!m_writeNotifier)
        return;
    if (m_connecting) {
        m_connecting = false;
        m_deadline.stop();
        int error = 0;
        socklen_t len = sizeof error;
        // SO_ERROR holds the connect's outcome; for example, a refused connection becomes 10061 in
        // onConnected.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error != 0) {
            close();
            if (onConnected)
                onConnected(Winsock::fromErrno(error));
            return;
        }
        // From here on the write notifier follows m_wantWrite, which is false, so it is switched
        // off. Reading starts unless it is held.
        m_connected = true;
        updateWriteNotifier();
        if (!m_held)
            m_readNotifier->setEnabled(true);
        if (onConnected)
            onConnected(0);
        return;
    }
    // Cleared before flushing; flush sets it again if the socket still cannot take everything.
    m_wantWrite = false;
    if (m_handshaking) {
        advanceHandshake(false);
        return;
    }
    // A TLS read that had to wait for writability is retried from the event loop.
    if (m_readWantsWrite) {
        m_readWantsWrite = false;
        scheduleRead();
    }
    // onWritten is called only when some queued bytes actually left.
    const qint64 before = bytesToWrite();
    if (const int error = flush()) {
        connectionBroke(error);
        return;
    }
    updateWriteNotifier();
    if (bytesToWrite() < before && onWritten)
        onWritten();
}

void MailTransport::updateWriteNotifier()
{
    if (m_writeNotifier && !m_connecting)
        m_writeNotifier->setEnabled(m_wantWrite);
}

int MailTransport::write(const QByteArray &bytes)
{
    if (!m_connected)
        return Winsock::WSAENOTCONN;
    // The sent prefix is dropped once it is at least half the buffer. With 100 bytes queued and 60
    // sent, the 60 are removed and the offset returns to 0.
    if (m_outStart > 0 && m_outStart >= m_out.size() / 2) {
        m_out.remove(0, m_outStart);
        m_outStart = 0;
    }
    m_out.append(bytes);
    // During the handshake the bytes only queue up; they are flushed once the handshake succeeds.
    if (m_handshaking)
        return 0; // goes out once TLS is up
    // A send failure is returned to the caller; it does not close the connection or call onClosed.
    const int error = flush();
    updateWriteNotifier();
    return error;
}

int MailTransport::flush()
{
    while (m_outStart < m_out.size()) {
        const char *data = m_out.constData() + m_outStart;
        const qint64 left = m_out.size() - m_outStart;
        // With TLS, a write may have to wait for readable data; readReady then retries it.
        if (m_tls) {
            qint64 taken = 0;
            switch (m_tls->write(data, left, &taken)) {
            case TlsChannel::Progress::Done:
                m_outStart += taken;
                continue;
            case TlsChannel::Progress::WantWrite:
                m_wantWrite = true;
                return 0;
            case TlsChannel::Progress::WantRead:
                m_writeWantsRead = true;
                return 0;
            case TlsChannel::Progress::Closed:
                return Winsock::WSAECONNRESET;
            case TlsChannel::Progress::Failed:
                // The socket's own error if there was one, otherwise 10053.
                return m_tls->socketError() ? m_tls->socketError() : int(Winsock::WSAECONNABORTED);
            }
        }
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE (10054) instead of a signal; a
        // short send just moves the offset.
        const ssize_t n = ::send(m_fd, data, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            m_outStart += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_wantWrite = true;
            return 0;
        }
        return Winsock::fromErrno(errno);
    }
    // Everything is sent: the buffer is emptied and write interest is dropped.
    m_out.clear();
    m_outStart = 0;
    m_wantWrite = false;
    return 0;
}

void MailTransport::readReady()
{
    // A signal that was already queued after close dropped the notifiers is ignored.
    if (!m_readNotifier)
        return;
    // While TLS is starting, every readable event belongs to the handshake.
    if (m_handshaking) {
        advanceHandshake(false);
        return;
    }
    // A TLS write that was waiting for readable data is retried before anything is read.
    if (m_writeWantsRead) {
        m_writeWantsRead = false;
        const qint64 before = bytesToWrite();
        if (const int error = flush()) {
            connectionBroke(error);
            return;
        }
        updateWriteNotifier();
        if (bytesToWrite() < before && onWritten) {
            // onWritten may close, reconnect or delete the transport, so nothing more is done if
            // it did.
            const quint64 connection = m_connection;
            QPointer<MailTransport> self(this);
            onWritten();
            if (!self || connection != m_connection)
                return;
        }
    }
    // The notifier is switched off so that it does not keep firing while data waits unread;
    // holdReading(false) schedules the read.
    if (m_held) {
        // Read later, when reading is let go.
        m_readNotifier->setEnabled(false);
        m_readWaiting = true;
        return;
    }
    readSome();
}

void MailTransport::readSome()
{
    QByteArray data;
    // 0 is an orderly close by the peer; a positive value is a Winsock error.
    int closed = -1; // the error the connection ended with; -1: it goes on
    bool more = false;
    char buf[ReadChunk];
    // Ends on would-block, close, error or the burst limit; there is no other exit.
    for (int reads = 0;; ++reads) {
        if (reads == ReadsPerNotification) {
            // Unread socket data makes the notifier fire again, but text TLS has already decrypted
            // would not, so only that case schedules another pass.
            more = m_tls && m_tls->hasPending();
            break;
        }
        if (m_tls) {
            qint64 got = 0;
            const TlsChannel::Progress p = m_tls->read(buf, sizeof buf, &got);
            if (p == TlsChannel::Progress::Done) {
                data.append(buf, got);
                continue;
            }
            // WantRead simply ends the burst. WantWrite makes writeReady schedule the read again.
            if (p == TlsChannel::Progress::WantWrite)
                m_wantWrite = m_readWantsWrite = true;
            else if (p == TlsChannel::Progress::Closed)
                closed = 0;
            else if (p == TlsChannel::Progress::Failed)
                closed = m_tls->socketError() ? m_tls->socketError() : int(Winsock::WSAECONNABORTED);
            break;
        }
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            data.append(buf, n);
            continue;
        }
        // recv gives 0 when the peer closed; EAGAIN means the socket is drained and the connection
        // stays open.
        if (n == 0)
            closed = 0;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            closed = Winsock::fromErrno(errno);
        break;
    }
    // A TLS read may have set m_wantWrite.
    updateWriteNotifier();
    const quint64 connection = m_connection;
    const bool plain = !m_tls;
    QPointer<MailTransport> self(this);
    // Data is delivered before any close is reported, so a last reply that came just before the
    // disconnect is still handled.
    if (!data.isEmpty() && onReceived) {
        onReceived(data);
        if (!self || connection != m_connection)
            return;
        // TLS began on what was read: the rest of the stream, its end
        // included, is the handshake's to read.
        if (plain && m_tls)
            return;
    }
    // Reported only after the data, and only if the callback left the same connection in place.
    if (closed >= 0) {
        connectionBroke(closed);
        return;
    }
    if (more)
        scheduleRead();
}

void MailTransport::scheduleRead()
{
    // TLS may hold decrypted text that no socket notification announces.
    if (m_readScheduled)
        return;
    // At most one read is queued at a time. It runs only if the same connection is still up and
    // TLS is not in its handshake.
    m_readScheduled = true;
    const quint64 connection = m_connection;
    QMetaObject::invokeMethod(
        this,
        [this, connection] {
            m_readScheduled = false;
            if (connection == m_connection && m_connected && !m_handshaking)
                readReady();
        },
        Qt::QueuedConnection);
}

void MailTransport::holdReading(bool hold)
{
    // Repeating the current state changes nothing.
    if (m_held == hold)
        return;
    m_held = hold;
    // Holding only records the state; readReady switches the notifier off when it next fires.
    // Letting go before a connection exists just records the state for writeReady.
    if (hold || !m_connected)
        return;
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
    // A read that was put off, or text TLS has decrypted without a socket notification, is read
    // from the event loop.
    if (m_readWaiting || (m_tls && m_tls->hasPending())) {
        m_readWaiting = false;
        scheduleRead();
    }
}

void MailTransport::connectionBroke(int error)
{
    // The callback sees a closed transport; error 0 means the peer ended the connection in order.
    close();
    if (onClosed)
        onClosed(error);
}

void MailTransport::startTls(const TlsChannel::Options &options)
{
    // Reported from the event loop, never inside the call, with refused false. A queued report is
    // dropped if the connection changed first.
    if (!m_connected || m_tls) {
        const quint64 connection = m_connection;
        QMetaObject::invokeMethod(
            this,
            [this, connection] {
                if (connection == m_connection && onTlsFailed)
                    onTlsFailed(QStringLiteral("not connected"), false);
            },
            Qt::QueuedConnection);
        return;
    }
    // Set before begin, so that writes queue from now on instead of going out as plain text.
    m_tls = std::make_unique<TlsChannel>();
    m_tlsReady = false;
    m_handshaking = true;
    if (!m_tls->begin(m_fd, options)) {
        const QString reason = m_tls->failure();
        const quint64 connection = m_connection;
        QMetaObject::invokeMethod(
            this,
            [this, connection, reason] {
                // The failure of begin is also reported later, and the connection is closed only
                // then.
                if (connection != m_connection)
                    return;
                close();
                if (onTlsFailed)
                    onTlsFailed(reason, false);
            },
            Qt::QueuedConnection);
        return;
    }
    advanceHandshake(true);
}

void MailTransport::advanceHandshake(bool fromCall)
{
    const TlsChannel::Progress p = m_tls->handshake();
    switch (p) {
    case TlsChannel::Progress::WantRead:
        // The read notifier is switched on even while reading is held, because the handshake
        // itself must read.
        m_wantWrite = false;
        updateWriteNotifier();
        if (m_readNotifier)
            m_readNotifier->setEnabled(true);
        return;
    case TlsChannel::Progress::WantWrite:
        // Only write interest is needed; readable events would also be routed to the handshake.
        m_wantWrite = true;
        updateWriteNotifier();
        return;
    default:
        break;
    }
    // The handshake has ended one way or the other. Until that is told
    // (from the event loop when this is still inside startTls) the socket
    // is not watched, so it is told once.
    m_handshaking = false;
    // Both notifiers stay off until tell has run, so the outcome is reported only once.
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    const quint64 connection = m_connection;
    // The reason and the certificate flag are copied now, because close in tell destroys the
    // TlsChannel.
    auto tell = [this, connection, p, reason = m_tls->failure(), refused = m_tls->certificateRefused()] {
        if (connection != m_connection)
            return;
        // On failure the connection is closed before onTlsFailed is called.
        if (p != TlsChannel::Progress::Done) {
            close();
            if (onTlsFailed)
                onTlsFailed(reason, refused);
            return;
        }
        // Reading resumes only when it is not held.
        m_tlsReady = true;
        if (m_readNotifier && !m_held)
            m_readNotifier->setEnabled(true);
        // Output queued meanwhile, and text that came with the last
        // handshake record, are handled now.
        if (const int error = flush()) {
            connectionBroke(error);
            return;
        }
        updateWriteNotifier();
        if (m_tls->hasPending())
            scheduleRead();
        if (onTlsReady)
            onTlsReady();
    };
    // Inside startTls the report is queued, so the owner never hears of the outcome before
    // startTls returns.
    if (fromCall)
        QMetaObject::invokeMethod(this, tell, Qt::QueuedConnection);
    else
        tell();
}

void MailTransport::dropNotifiers()
{
    // The notifier may be the one whose signal is being handled: switch it
    // off now and delete it later.
    for (QSocketNotifier **n : {&m_readNotifier, &m_writeNotifier}) {
        // Disconnecting from this object means a signal that is already in flight can no longer
        // reach it.
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->disconnect(this);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}

void MailTransport::close()
{
    // Deleting the context object cancels the lookup's answer.
    if (m_lookup) {
        delete m_lookup;
        m_lookup = nullptr;
    }
    m_deadline.stop();
    dropNotifiers();
    if (m_tls) {
        // The close-notify is tried while the descriptor is still open; destroying the channel
        // frees the SSL object and its BIO.
        m_tls->shutdown();
        m_tls.reset();
    }
    // The descriptor is closed here, and only here.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connecting = m_connected = false;
    m_handshaking = m_tlsReady = false;
    m_wantWrite = m_writeWantsRead = m_readWantsWrite = false;
    m_readWaiting = false;
    m_out.clear();
    m_outStart = 0;
    // Invalidates queued lambdas and the counters saved around callbacks for the connection that
    // just ended.
    ++m_connection;
}
