/*
 * Runs TCP connect tests for monitored objects on the GUI thread without blocking it, one Attempt
 * per test. TestTcpConnect picks a path from the target text: an IPv4 or IPv6 literal, a name to
 * look up, or a failure at once. The Attempt then walks its addresses with non-blocking connects
 * under a single deadline, and finish turns its end into an Outcome for the engine. m_attempts
 * maps each key to its live Attempt; in finish or cancelAll the Attempt leaves the map and is
 * deleted later. connectTo is a separate, blocking connect to one IPv4 address that hands the open
 * socket to its caller.
 */
#include "tcpprobe.h"

#include "ipv4lookup.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Closes the socket when the test is over, after ReportOutcome: the
// connection stays open while the alert actions run.
struct SocketGuard {
    // The descriptor to close; -1 means nothing is owned, which is how connectTo lets its caller
    // keep the socket.
    int fd;
    ~SocketGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Turns an errno value into the lower-case cause shown in outcomes and details. The usual connect
// errors get fixed wording; any other goes through strerror, so its text depends on the C library
// and the locale.
QString causeOf(int error)
{
    switch (error) {
    case ECONNREFUSED: return QStringLiteral("connection refused");
    case ENETUNREACH: return QStringLiteral("network unreachable");
    case EHOSTUNREACH: return QStringLiteral("host unreachable");
    case ETIMEDOUT: return QStringLiteral("connection timed out");
    case EADDRNOTAVAIL: return QStringLiteral("address not available");
    case EAFNOSUPPORT: return QStringLiteral("address family not supported");
    default: return QString::fromLocal8Bit(std::strerror(error)).toLower();
    }
}

// Milliseconds as seconds for messages, with no fixed decimals: 2500 gives "2.5" and 3000 gives
// "3".
QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

// One test under way: the lookup, then one non-blocking connect after the
// other, all under one deadline.
class TcpConnectProbe::Attempt : public QObject
{
public:
    // The clock starts here, so both the lookup time and the answer time count from the start of
    // the test. A negative bound is clamped to 0, which fires the deadline on the next pass of the
    // event loop and fails the test.
    Attempt(TcpConnectProbe *probe, quint64 key, const TestTicket &ticket, const QString &host, quint16 port,
            int boundMs)
        : m_probe(probe), m_key(key), m_ticket(ticket), m_host(host), m_port(port), m_boundMs(boundMs)
    {
        m_clock.start();
        m_deadline.setSingleShot(true);
        // An open socket means a connect was under way when time ran out, so that address is
        // logged as unanswered. The message tells a lookup that never came back apart from a
        // connect that got no answer.
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            if (m_fd >= 0)
                m_tried << m_trying + QStringLiteral(" no answer");
            fail(m_lookupPending ? QStringLiteral("no address for the name within %1 s").arg(seconds(m_boundMs))
                                 : QStringLiteral("no answer within %1 s").arg(seconds(m_boundMs)));
        });
        m_deadline.start(qMax(0, boundMs));
    }
    ~Attempt() override { closeSocket(); }

    quint64 key() const { return m_key; }
    const TestTicket &ticket() const { return m_ticket; }
    const QString &host() const { return m_host; }

    // The account of a failure: plain-text lines "label: value", the
    // addresses tried each with its error.
    QString details(const QString &cause) const
    {
        QStringList lines;
        lines << QStringLiteral("host: ") + m_host << QStringLiteral("port: %1").arg(m_port)
              << QStringLiteral("failure: ") + cause;
        // The lookup line appears only when a lookup finished before the failure; literal
        // addresses and deadlines that hit during the lookup leave m_lookupMs at -1.
        if (m_lookupMs >= 0)
            lines << QStringLiteral("name lookup: %1 ms, %2 addresses").arg(m_lookupMs).arg(m_addresses.size());
        for (const QString &tried : m_tried)
            lines << QStringLiteral("address: ") + tried;
        return lines.join(QLatin1Char('\n'));
    }

    void lookUp(const QString &name)
    {
        m_lookupPending = true;
        // The context is a child of this Attempt, so if the Attempt is deleted before the answer
        // comes, Qt drops the callback instead of calling into a deleted object.
        auto *context = new QObject(this);
        QHostInfo::lookupHost(name, context, [this, context](const QHostInfo &info) {
            context->deleteLater();
            m_lookupPending = false;
            m_lookupMs = m_clock.elapsed();
            // The lookup time is kept even when the test has already ended, but a deadline or
            // cancel that came first has decided the outcome, so nothing more is done.
            if (m_done)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                // An answer with no error but no addresses counts as a name not found, like
                // HostNotFound; other errors carry Qt's own error text.
                fail(info.error() == QHostInfo::HostNotFound || info.error() == QHostInfo::NoError
                         ? QStringLiteral("name not found")
                         : QStringLiteral("name lookup failed: ") + info.errorString());
                return;
            }
            tryAddresses(info.addresses());
        });
    }

    void tryAddresses(const QList<QHostAddress> &addresses)
    {
        m_addresses = addresses;
        // Addresses are tried in the order given, which for a lookup is the order of its answer.
        m_next = 0;
        connectNext();
    }

    // Ends the test without an outcome (the test was cancelled).
    void abandon()
    {
        // Marks the test done so that a late lookup answer or socket event does nothing, but calls
        // no finish: no outcome is reported.
        m_done = true;
        m_deadline.stop();
        closeSocket();
    }

    void fail(const QString &cause)
    {
        // Only the first end counts, so a deadline after a failure, or a failure after a cancel,
        // is ignored. finish erases this Attempt from the probe's map and schedules its deletion.
        if (m_done)
            return;
        m_done = true;
        m_deadline.stop();
        closeSocket();
        m_probe->finish(this, false, cause, -1);
    }

    // Hands the connected descriptor to the caller and forgets it, so closeSocket in the
    // destructor leaves it open. The notifier goes too, since it watches a socket this Attempt no
    // longer owns.
    int takeSocket()
    {
        const int fd = m_fd;
        m_fd = -1;
        delete m_notifier;
        m_notifier = nullptr;
        return fd;
    }

private:
    void closeSocket()
    {
        delete m_notifier;
        m_notifier = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Tries addresses in order until one connects at once, one is left pending under a write
    // notifier, or the list runs out. Each address that fails at once adds a line to m_tried and
    // the loop moves on without waiting, all under the one deadline set in the constructor.
    void connectNext()
    {
        while (!m_done) {
            if (m_next >= m_addresses.size()) {
                // An empty m_lastCause means no address got as far as a socket, for example when
                // every address was of a protocol other than IPv4 and IPv6, so the name counts as
                // not found.
                fail(m_lastCause.isEmpty() ? QStringLiteral("name not found") : m_lastCause);
                return;
            }
            const QHostAddress address = m_addresses.at(m_next++);
            m_trying = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(m_port)
                           : QStringLiteral("%1:%2").arg(address.toString()).arg(m_port);
            sockaddr_storage to{};
            socklen_t length = 0;
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                auto *in4 = reinterpret_cast<sockaddr_in *>(&to);
                in4->sin_family = AF_INET;
                in4->sin_port = htons(m_port);
                in4->sin_addr.s_addr = htonl(address.toIPv4Address());
                length = sizeof(sockaddr_in);
            } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
                auto *in6 = reinterpret_cast<sockaddr_in6 *>(&to);
                in6->sin6_family = AF_INET6;
                in6->sin6_port = htons(m_port);
                const Q_IPV6ADDR bytes = address.toIPv6Address();
                std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
                bool ok = false;
                // A numeric scope id, as on link-local addresses, is kept so the kernel can pick
                // the interface; a named or absent scope leaves 0.
                const uint scope = address.scopeId().toUInt(&ok);
                if (ok)
                    in6->sin6_scope_id = scope;
                length = sizeof(sockaddr_in6);
            } else {
                // Any other protocol is skipped and leaves no line in m_tried.
                continue;
            }
            m_fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (m_fd < 0) {
                m_lastCause = causeOf(errno);
                m_tried << m_trying + QLatin1Char(' ') + m_lastCause;
                continue;
            }
            if (::connect(m_fd, reinterpret_cast<sockaddr *>(&to), length) == 0) {
                succeed();
                return;
            }
            // EINPROGRESS is the normal answer of a non-blocking connect. EINTR is treated the
            // same way, since the connect goes on in the background, and both wait for the socket
            // to become writable.
            if (errno != EINPROGRESS && errno != EINTR) {
                m_lastCause = causeOf(errno);
                m_tried << m_trying + QLatin1Char(' ') + m_lastCause;
                closeSocket();
                continue;
            }
            // Writability marks the end of the connect, whether it worked or failed; connectEnded
            // reads which.
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
            connect(m_notifier, &QSocketNotifier::activated, this, [this] { connectEnded(); });
            return;
        }
    }

    void connectEnded()
    {
        if (m_done || m_fd < 0)
            return;
        int error = 0;
        socklen_t len = sizeof error;
        // SO_ERROR holds the result of the finished connect; if even reading it fails, the errno
        // of that call becomes the cause.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error == 0) {
            succeed();
            return;
        }
        m_lastCause = causeOf(error);
        m_tried << m_trying + QLatin1Char(' ') + m_lastCause;
        closeSocket();
        connectNext(); // the next address, within what is left of the bound
    }

    void succeed()
    {
        // The socket stays open here; finish takes it with takeSocket.
        m_done = true;
        m_deadline.stop();
        const qint64 ms = m_clock.elapsed();
        m_probe->finish(this, true, QStringLiteral("answered in %1 ms").arg(ms), ms);
    }

    TcpConnectProbe *m_probe;
    quint64 m_key;
    TestTicket m_ticket;
    QString m_host;
    quint16 m_port;
    int m_boundMs;
    QElapsedTimer m_clock;
    QTimer m_deadline;
    QList<QHostAddress> m_addresses;
    qsizetype m_next = 0;
    QString m_lastCause;
    QString m_trying;    // "address:port" of the connect under way
    QStringList m_tried; // each address tried, with its error
    qint64 m_lookupMs = -1;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_lookupPending = false;
    bool m_done = false;
};

TcpConnectProbe::TcpConnectProbe(MonitorEngine *engine) : m_engine(engine) {}

TcpConnectProbe::~TcpConnectProbe()
{
    // Each Attempt is abandoned before deletion, so its socket closes and it cannot call finish on
    // this probe.
    for (auto &entry : m_attempts) {
        entry.second->abandon();
        delete entry.second;
    }
    m_attempts.clear();
}

void TcpConnectProbe::cancelAll()
{
    // Deleted later: this may run inside one of their own handlers.
    auto attempts = std::move(m_attempts);
    // A moved-from map is only in a valid but unspecified state, so it is cleared to be sure it is
    // empty for new tests.
    m_attempts.clear();
    for (auto &entry : attempts) {
        // abandon comes first, so no Attempt can report an outcome or call finish on the map that
        // was just emptied.
        entry.second->abandon();
        entry.second->deleteLater();
    }
}

// Blocks the calling thread for up to timeoutMs while connecting to one IPv4 address. Returns the
// connected descriptor, which the caller must close, or -1 on any failure; the guard closes the
// socket on every early return.
int TcpConnectProbe::connectTo(const QString &host, qint32 port, int timeoutMs)
{
    quint32 address = 0;
    if (!Ipv4Lookup::resolve(host, &address))
        return -1; // no address: no connection attempt
    // Only the low 16 bits of the port are kept: 65616 becomes 80, and 65536 becomes 0, which is
    // refused.
    const quint16 portNumber = quint16(quint32(port) & 0xFFFF);
    if (portNumber == 0)
        return -1;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(portNumber);
    // The resolved value goes into s_addr as it stands, so it is taken to be in network order
    // already.
    to.sin_addr.s_addr = address;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    SocketGuard guard{fd};

    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return -1;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // The time left is worked out again on each turn, so a retry after EINTR does not
            // stretch the wait: with 2000 ms and an interrupt at 1500 ms, the next poll gets about
            // 500 ms.
            const qint64 remaining = qint64(qMax(0, timeoutMs)) - clock.elapsed();
            if (remaining <= 0)
                return -1; // the wait ran out
            pollfd pfd{fd, POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, int(remaining));
            if (ready < 0 && errno == EINTR)
                continue;
            // 0 means the poll ran out of time; any other error also ends the attempt.
            if (ready <= 0)
                return -1;
            int error = 0;
            socklen_t len = sizeof error;
            // A writable socket is not proof of a connection: SO_ERROR tells whether the connect
            // failed.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
                return -1;
            break;
        }
    }
    // Takes the descriptor out of the guard so it survives the return.
    guard.fd = -1;
    return fd;
}

void TcpConnectProbe::TestTcpConnect(int Index)
{
    const ObserverObject *o = m_engine->object(Index);
    const TcpConnectParams *p = o ? o->record.params<TcpConnectParams>() : nullptr;
    // An index with no object or no TCP parameters reports nothing at all.
    if (!p)
        return;
    const QString host = p->Target;
    // The same 16-bit truncation as in connectTo; a port that truncates to 0 fails below.
    const quint16 port = quint16(quint32(p->Port) & 0xFFFF);

    const quint64 key = m_nextAttempt++;
    auto *attempt = new Attempt(this, key, m_engine->testTicket(Index), host, port, m_connectTimeoutMs);
    // The Attempt is registered before any branch can fail it. fail calls finish at once, which
    // erases the key and schedules deletion, so registering it later would leave a deleted Attempt
    // in the map. It also means ReportOutcome may run before this method returns.
    m_attempts.emplace(key, attempt);

    const QString name = host.trimmed();
    quint32 dotted = 0;
    QHostAddress literal;
    // Brackets are removed only for the IPv6 literal check, so "[::1]" is tried as ::1; the other
    // branches see the trimmed text with its brackets.
    QString bracketless = name;
    if (bracketless.startsWith(u'[') && bracketless.endsWith(u']'))
        bracketless = bracketless.mid(1, bracketless.size() - 2);

    if (name.isEmpty()) {
        attempt->fail(QStringLiteral("no host name"));
    } else if (port == 0) {
        attempt->fail(QStringLiteral("port 0 cannot be connected"));
    } else if (Ipv4Lookup::parseDotted(name, &dotted)) {
        // A dotted IPv4 address is taken as it stands.
        attempt->tryAddresses({QHostAddress(ntohl(dotted))});
    } else if (literal.setAddress(bracketless) && literal.protocol() == QAbstractSocket::IPv6Protocol) {
        attempt->tryAddresses({literal});
    } else if (Ipv4Lookup::isReservedInvalid(name)) {
        attempt->fail(QStringLiteral("name not found")); // never asked of a name server
    } else {
        // International names in their ASCII form; a text that is no valid
        // host name fails without a query.
        const QByteArray ace = QUrl::toAce(name);
        if (ace.isEmpty())
            attempt->fail(QStringLiteral("name not found"));
        else
            attempt->lookUp(QString::fromLatin1(ace));
    }
}

// Runs once per Attempt, from fail or succeed. The Attempt is deleted later, so it can still be
// read for the rest of this call. On a pass, its socket is held by the guard until ReportOutcome
// has returned.
void TcpConnectProbe::finish(Attempt *attempt, bool pass, const QString &cause, qint64 responseMs)
{
    m_attempts.erase(attempt->key());
    attempt->deleteLater();
    SocketGuard connection{pass ? attempt->takeSocket() : -1};

    const QString host = attempt->host();
    Outcome outcome;
    outcome.pass = pass;
    outcome.failMarker = QStringLiteral("TCP Connect Error");
    outcome.failStatus = QStringLiteral("TCP Connect Error");
    outcome.hostField = host;
    // For host "db1", this gives "db1 Connect OK" or "db1 TCP Connect Error".
    outcome.statusField = host + (pass ? QStringLiteral(" Connect OK") : QStringLiteral(" TCP Connect Error"));
    outcome.methodName = QStringLiteral("TCP Connect");
    outcome.alertSuffix = pass ? QStringLiteral(" TCP Connect ok") : QStringLiteral(" TCP Connect Error");
    outcome.cause = cause;
    outcome.responseMs = responseMs;
    // Only failures carry details, with the addresses tried and their errors.
    if (!pass)
        outcome.details = attempt->details(cause);
    m_engine->ReportOutcome(attempt->ticket(), outcome);
}
