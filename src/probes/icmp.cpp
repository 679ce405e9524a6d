#include "icmp.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

// Plain ASCII, the same for every ping.
const char kPayloadText[] = "Velmora Sentrova echo request: are you alive?";
static_assert(sizeof(kPayloadText) - 1 == TICMP::PayloadTextLength);

constexpr quint8 kEchoReply = 0;
constexpr quint8 kEchoRequest = 8;
constexpr quint8 kEchoReply6 = 129;
constexpr quint8 kEchoRequest6 = 128;
constexpr int kIcmpHeader = 8;
// Work done in one go before the event loop gets its turn again: results
// handed over start alert actions and repaint rows, and a thousand of them at
// once would hold the GUI thread.
constexpr qint64 kWorkSliceNs = 4000000;
// Room for the replies of a whole burst of echoes while the GUI thread is
// busy; the system may cap it lower.
constexpr int kReceiveBuffer = 1 << 20;
// One pacing token per started block of this many bytes on the wire.
constexpr int kTokenBytes = 1500;
// How long the list of this machine's own addresses is trusted.
constexpr qint64 kOwnAddressesNs = 2000000000;

std::atomic<quint16> g_instances{0};

quint16 get16(const uchar *p) { return quint16((p[0] << 8) | p[1]); }

qint64 clockNs(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
qint64 monotonicNs() { return clockNs(CLOCK_MONOTONIC); }
qint64 wallNs() { return clockNs(CLOCK_REALTIME); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)).toLower(); }

} // namespace

TICMP::TICMP(SocketKind kind, QObject *parent) : QObject(parent), m_wanted(kind)
{
    // A raw socket sees every ICMP packet of the host: our identifiers keep
    // this object's replies apart from other programs' and other instances'.
    m_identifierBase = quint16((::getpid() + 0x9E37 * g_instances.fetch_add(1)) & 0xFFFF);
    m_v6.family = AF_INET6;
    m_buffer.resize(65536 + 64);

    m_pacer.setTimerType(Qt::PreciseTimer);
    m_pacer.setInterval(1);
    connect(&m_pacer, &QTimer::timeout, this, [this] { pace(); });
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] { expireDeadlines(); });
    m_tokensAtNs = monotonicNs();

    openFamily(m_v4);
}

TICMP::~TICMP()
{
    closeFamily(m_v4);
    closeFamily(m_v6);
}

bool TICMP::openFamily(Family &f)
{
    const bool v6 = f.family == AF_INET6;
    const int protocol = v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    QStringList errors;
    if (m_wanted == skAuto || m_wanted == skDatagram) {
        f.fd = ::socket(f.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (f.fd >= 0)
            f.kind = skDatagram;
        else
            errors << QStringLiteral("ICMP datagram socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (f.fd < 0 && (m_wanted == skAuto || m_wanted == skRaw)) {
        f.fd = ::socket(f.family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (f.fd >= 0) {
            f.kind = skRaw;
            // Let only echo replies through, where the system supports the
            // filter; the checks on every packet stay in any case.
            if (v6) {
                icmp6_filter filter;
                ICMP6_FILTER_SETBLOCKALL(&filter);
                ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
                ::setsockopt(f.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
            } else {
                icmp_filter filter{};
                filter.data = ~(1u << ICMP_ECHOREPLY);
                ::setsockopt(f.fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
            }
        } else {
            errors << QStringLiteral("raw ICMP socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    if (f.fd < 0) {
        f.kind = skAuto;
        if (!v6)
            m_openError = errors.join(QStringLiteral("; "));
        return false;
    }
    if (!v6)
        m_openError.clear();

    const int on = 1;
    // The system's receive time of each reply, and its TTL where the socket
    // does not hand over the IP header.
    ::setsockopt(f.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (v6) {
        ::setsockopt(f.fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    } else {
        ::setsockopt(f.fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        const int tos = 0;
        ::setsockopt(f.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    }
    const int buffer = kReceiveBuffer;
    if (::setsockopt(f.fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(f.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    f.ttl = -2;
    f.pmtu = -1;

    f.notifier = new QSocketNotifier(qintptr(f.fd), QSocketNotifier::Read, this);
    Family *family = &f;
    connect(f.notifier, &QSocketNotifier::activated, this, [this, family] { readReplies(*family); });
    return true;
}

void TICMP::closeFamily(Family &f)
{
    if (f.notifier) {
        f.notifier->setEnabled(false);
        f.notifier->deleteLater(); // this may run inside its own signal
        f.notifier = nullptr;
    }
    if (f.fd >= 0)
        ::close(f.fd);
    f.fd = -1;
    f.kind = skAuto;
    f.waiting.clear();
}

bool TICMP::reopen()
{
    cancelAll();
    closeFamily(m_v4);
    closeFamily(m_v6);
    return openFamily(m_v4);
}

QString TICMP::unavailableMessage()
{
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QStringLiteral("<program>");
    return QStringLiteral("Ping is not available: the system does not allow this program to send ICMP echo "
                          "requests, so every Ping test reports \"Ping error\".\n\n"
                          "To allow ping, do one of these:\n"
                          "- widen the groups allowed to ping: sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" "
                          "(as root; put it into /etc/sysctl.d/ to keep it);\n"
                          "- give the program the capability: setcap cap_net_raw+ep %1 "
                          "(as root; a rebuilt or copied program loses it);\n"
                          "- run the program as root.\n\n"
                          "Then start the program again.")
        .arg(program);
}

QByteArray TICMP::buildPayload(int size)
{
    if (size <= 0)
        return QByteArray();
    QByteArray payload(size, ' ');
    std::memcpy(payload.data(), kPayloadText, size_t(qMin(size, PayloadTextLength)));
    return payload;
}

quint16 TICMP::checksum(const uchar *p, qsizetype n)
{
    quint32 sum = 0;
    qsizetype i = 0;
    for (; i + 1 < n; i += 2)
        sum += get16(p + i);
    if (i < n)
        sum += quint32(p[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum & 0xFFFF);
}

quint16 TICMP::checksum(const QByteArray &data)
{
    return checksum(reinterpret_cast<const uchar *>(data.constData()), data.size());
}

QByteArray TICMP::buildEchoRequest(quint16 identifier, quint16 sequence, const QByteArray &payload, bool v6)
{
    QByteArray packet(kIcmpHeader, '\0');
    packet[0] = char(v6 ? kEchoRequest6 : kEchoRequest);
    packet[1] = 0;
    packet[4] = char(identifier >> 8);
    packet[5] = char(identifier & 0xFF);
    packet[6] = char(sequence >> 8);
    packet[7] = char(sequence & 0xFF);
    packet += payload;
    if (v6)
        return packet; // the ICMPv6 checksum covers the IPv6 addresses: the system fills it in
    const quint16 sum = checksum(packet);
    packet[2] = char(sum >> 8);
    packet[3] = char(sum & 0xFF);
    return packet;
}

TICMP::Family *TICMP::familyFor(const QHostAddress &address)
{
    Family &f = address.protocol() == QAbstractSocket::IPv6Protocol ? m_v6 : m_v4;
    if (f.fd < 0 && !openFamily(f))
        return nullptr;
    return &f;
}

quint64 TICMP::send(const EchoRequest &request, Done done)
{
    const quint64 handle = m_nextHandle++;
    Echo &echo = m_echoes[handle];
    echo.request = request;
    echo.done = std::move(done);

    const QAbstractSocket::NetworkLayerProtocol protocol = request.address.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol) {
        fail(handle, echo, IpBadDestination, QStringLiteral("no address to ping"));
    } else if (protocol == QAbstractSocket::IPv4Protocol && request.address.toIPv4Address() == 0xFFFFFFFFu) {
        fail(handle, echo, IpBadDestination, QStringLiteral("255.255.255.255 is not a host address"));
    } else if (request.size < 0 || request.size > MaxSize) {
        // No echo request can carry such a payload.
        fail(handle, echo, IpGeneralFailure, QStringLiteral("packet size out of range"));
    } else if (!(echo.family = familyFor(request.address))) {
        fail(handle, echo, IpGeneralFailure, QStringLiteral("ping is not allowed on this system"));
    } else {
        echo.sentNs = monotonicNs(); // until it goes out: when it was queued
        (isPaced(request.address) ? m_queue : m_localQueue).push_back(handle);
        pace();
    }
    return handle;
}

bool TICMP::isPaced(const QHostAddress &address)
{
    if (address.isLoopback() || address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4) ||
        address == QHostAddress(QHostAddress::AnyIPv6))
        return false;
    // The interfaces' addresses, read again every few seconds: an address
    // that left the machine a moment ago goes out paced soon after.
    const qint64 now = monotonicNs();
    if (!m_ownAddressesAtNs || now - m_ownAddressesAtNs > kOwnAddressesNs) {
        m_ownAddresses.clear();
        for (const QHostAddress &own : QNetworkInterface::allAddresses())
            if (own.scopeId().isEmpty()) // a link-local address leaves through its link
                m_ownAddresses.insert(own);
        m_ownAddressesAtNs = now;
    }
    return !m_ownAddresses.contains(address);
}

void TICMP::pace()
{
    const qint64 now = monotonicNs();
    m_tokens = qMin<double>(PacingBurst, m_tokens + double(now - m_tokensAtNs) * PacingPerMs / 1e6);
    m_tokensAtNs = now;
    // Sends the queue's echoes (a paced queue while there are tokens);
    // false when the socket is full for the moment.
    const auto drain = [&](std::deque<quint64> &queue, bool paced) {
        while (!queue.empty() && (!paced || m_tokens > 0)) {
            const quint64 handle = queue.front();
            const auto it = m_echoes.find(handle);
            if (it == m_echoes.end()) {
                queue.pop_front(); // cancelled
                continue;
            }
            Echo &echo = it->second;
            if (!transmit(handle, echo)) {
                // Tried again on each tick for as long as the echo's own time-out.
                if (now - echo.sentNs > qint64(qMax(0, echo.request.timeoutMs)) * 1000000) {
                    queue.pop_front();
                    fail(handle, echo, IpGeneralFailure, QStringLiteral("the echo request could not be sent"));
                    continue;
                }
                return false;
            }
            queue.pop_front();
            if (paced)
                m_tokens -= 1 + (kIcmpHeader + echo.request.size) / kTokenBytes;
        }
        return true;
    };
    if (drain(m_localQueue, false))
        drain(m_queue, true);
    if (m_queue.empty() && m_localQueue.empty())
        m_pacer.stop();
    else if (!m_pacer.isActive())
        m_pacer.start();
}

bool TICMP::transmit(quint64 handle, Echo &echo)
{
    Family &f = *echo.family;
    if (f.fd < 0) {
        fail(handle, echo, IpGeneralFailure, QStringLiteral("ping is not allowed on this system"));
        return true;
    }
    if (f.waiting.size() >= 0xFFFF) {
        fail(handle, echo, IpGeneralFailure, QStringLiteral("the echo request could not be sent"));
        return true;
    }
    const bool v6 = f.family == AF_INET6;
    // Each echo its own identifier and sequence: the sequence counts echoes,
    // the identifier moves on every 65,536 of them. A datagram socket puts
    // its own identifier on the wire, so there the sequence alone is the key;
    // one still in use (a very long time-out) is skipped.
    quint16 identifier = 0;
    quint16 sequence = 0;
    quint32 key = 0;
    do {
        const quint32 n = m_counter++;
        sequence = quint16(n & 0xFFFF);
        identifier = quint16(m_identifierBase + (n >> 16));
        key = f.kind == skDatagram ? sequence : (quint32(identifier) << 16) | sequence;
    } while (f.waiting.contains(key));

    // The TTL and the don't-fragment choice of this echo; the socket keeps
    // them, so they are set only when they change from the echo before.
    const int ttl = (echo.request.ttl & 0xFF) ? (echo.request.ttl & 0xFF) : -1; // -1: the system's default
    if (ttl != f.ttl) {
        if (v6)
            ::setsockopt(f.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
        else
            ::setsockopt(f.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        f.ttl = ttl;
    }
    const bool dontFragment = (echo.request.flags & 0x02) != 0;
    const int pmtu = v6 ? int(dontFragment ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT)
                        : int(dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT);
    if (pmtu != f.pmtu) {
        if (v6)
            ::setsockopt(f.fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &pmtu, sizeof pmtu);
        else
            ::setsockopt(f.fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
        f.pmtu = pmtu;
    }

    const QByteArray packet = buildEchoRequest(identifier, sequence, buildPayload(echo.request.size), v6);
    sockaddr_storage to{};
    socklen_t toLength = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&to);
        in6->sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = echo.request.address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        toLength = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&to);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(echo.request.address.toIPv4Address());
        toLength = sizeof(sockaddr_in);
    }

    const qint64 sentRealNs = wallNs();
    const qint64 sentNs = monotonicNs();
    ssize_t sent;
    do {
        sent = ::sendto(f.fd, packet.constData(), size_t(packet.size()), MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr *>(&to), toLength);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
            return false;
        EchoResult &r = echo.preset;
        r.identifier = identifier;
        r.sequence = sequence;
        fail(handle, echo, IpGeneralFailure,
             QStringLiteral("the echo request could not be sent (%1)").arg(errnoText(errno)));
        return true;
    }
    echo.sent = true;
    echo.key = key;
    echo.identifier = identifier;
    echo.sequence = sequence;
    echo.sentNs = sentNs;
    echo.sentRealNs = sentRealNs;
    f.waiting.insert(key, handle);
    setDeadline(handle, sentNs + qint64(qMax(0, echo.request.timeoutMs)) * 1000000);
    return true;
}

void TICMP::fail(quint64 handle, Echo &echo, quint32 status, const QString &error)
{
    // Told from the event loop like every other result, never inside send().
    echo.failed = true;
    echo.preset.status = status;
    echo.preset.error = error;
    setDeadline(handle, monotonicNs());
}

void TICMP::setDeadline(quint64 handle, qint64 ns)
{
    m_echoes[handle].deadlineNs = ns;
    const bool earliest = m_deadlines.empty() || ns < m_deadlines.top().ns;
    m_deadlines.push({ns, handle});
    if (earliest || !m_deadlineTimer.isActive())
        armDeadlineTimer();
}

void TICMP::armDeadlineTimer()
{
    // Entries of echoes that were answered or cancelled are dropped here.
    while (!m_deadlines.empty()) {
        const Deadline &top = m_deadlines.top();
        const auto it = m_echoes.find(top.echo);
        if (it != m_echoes.end() && it->second.deadlineNs == top.ns)
            break;
        m_deadlines.pop();
    }
    if (m_deadlines.empty()) {
        m_deadlineTimer.stop();
        return;
    }
    const qint64 waitNs = m_deadlines.top().ns - monotonicNs();
    m_deadlineTimer.start(int(qBound<qint64>(0, (waitNs + 999999) / 1000000, qint64(24) * 3600 * 1000)));
}

void TICMP::cancel(quint64 handle)
{
    const auto it = m_echoes.find(handle);
    if (it == m_echoes.end())
        return;
    Echo &echo = it->second;
    if (echo.sent && echo.family)
        echo.family->waiting.remove(echo.key);
    m_echoes.erase(it);
    // A queued one is passed over when its turn comes; a deadline entry is
    // dropped when it reaches the top.
}

void TICMP::cancelAll()
{
    m_echoes.clear();
    m_queue.clear();
    m_localQueue.clear();
    m_deadlines = {};
    m_v4.waiting.clear();
    m_v6.waiting.clear();
    m_pacer.stop();
    m_deadlineTimer.stop();
}

bool TICMP::deliver(quint64 handle, const EchoResult &result)
{
    const auto it = m_echoes.find(handle);
    if (it == m_echoes.end())
        return true;
    Done done = std::move(it->second.done);
    if (it->second.sent && it->second.family)
        it->second.family->waiting.remove(it->second.key);
    m_echoes.erase(it);
    const std::weak_ptr<bool> alive = m_alive;
    if (done)
        done(result);
    return !alive.expired();
}

void TICMP::readReplies(Family &f)
{
    const bool v6 = f.family == AF_INET6;
    const std::weak_ptr<bool> alive = m_alive;
    // What is left stays in the socket, which wakes the notifier again.
    const qint64 sliceEnd = monotonicNs() + kWorkSliceNs;
    while (f.fd >= 0 && monotonicNs() < sliceEnd) {
        sockaddr_storage from{};
        iovec iov{m_buffer.data(), size_t(m_buffer.size())};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(f.fd, &msg, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return; // nothing more for now (or an error the next wake shows again)
        }
        qint64 arrivedRealNs = 0;
        int ttl = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                arrivedRealNs = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            } else if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                       (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) {
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            }
        }
        if (!arrivedRealNs)
            arrivedRealNs = wallNs();

        const auto *p = reinterpret_cast<const uchar *>(m_buffer.constData());
        qsizetype length = got;
        if (!v6 && f.kind == skRaw) {
            // A raw IPv4 socket hands over the IP header too.
            if (length < 20 || (p[0] >> 4) != 4)
                continue;
            const int ihl = (p[0] & 0x0F) * 4;
            if (ihl < 20 || length < ihl + kIcmpHeader)
                continue;
            ttl = p[8];
            p += ihl;
            length -= ihl;
        }
        if (length < kIcmpHeader || p[0] != (v6 ? kEchoReply6 : kEchoReply) || p[1] != 0)
            continue;
        // The system checks the checksum for a datagram socket and for
        // ICMPv6; a raw IPv4 socket gets the packet as it came.
        if (!v6 && f.kind == skRaw && checksum(p, length) != 0)
            continue;
        const quint16 identifier = get16(p + 4);
        const quint16 sequence = get16(p + 6);
        const quint32 key = f.kind == skDatagram ? sequence : (quint32(identifier) << 16) | sequence;
        const quint64 handle = f.waiting.value(key, 0);
        if (!handle)
            continue; // not ours, or answered, timed out or cancelled already
        Echo &echo = m_echoes.at(handle);
        // Only the host the echo went to may answer it.
        if (v6) {
            const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(from);
            const Q_IPV6ADDR want = echo.request.address.toIPv6Address();
            if (from.ss_family != AF_INET6 || std::memcmp(&in6.sin6_addr, want.c, sizeof want.c) != 0)
                continue;
        } else {
            const auto &in4 = reinterpret_cast<const sockaddr_in &>(from);
            const quint32 want = echo.request.address.toIPv4Address();
            // An echo to 0.0.0.0 goes to this host, which answers from one
            // of its own addresses.
            if (from.ss_family != AF_INET || (want != 0 && ntohl(in4.sin_addr.s_addr) != want))
                continue;
        }
        double roundTripMs = double(arrivedRealNs - echo.sentRealNs) / 1e6;
        if (roundTripMs < 0 || roundTripMs > 86400e3) // the wall clock was set meanwhile
            roundTripMs = double(monotonicNs() - echo.sentNs) / 1e6;
        if (roundTripMs > qMax(0, echo.request.timeoutMs))
            continue; // arrived after its deadline: the deadline reports it
        EchoResult result;
        result.status = IpSuccess;
        result.roundTripMs = roundTripMs;
        result.data = QByteArray(reinterpret_cast<const char *>(p + kIcmpHeader), length - kIcmpHeader);
        result.replyTtl = ttl;
        result.identifier = echo.identifier;
        result.sequence = echo.sequence;
        if (!deliver(handle, result) || alive.expired())
            return;
    }
}

void TICMP::expireDeadlines()
{
    // Replies that came in time but wait unread (the GUI thread was busy)
    // are taken before any echo is given up.
    const std::weak_ptr<bool> alive = m_alive;
    for (Family *f : {&m_v4, &m_v6}) {
        if (f->fd >= 0 && !f->waiting.isEmpty())
            readReplies(*f);
        if (alive.expired())
            return;
    }
    const qint64 now = monotonicNs();
    while (!m_deadlines.empty() && m_deadlines.top().ns <= now) {
        if (monotonicNs() > now + kWorkSliceNs) {
            m_deadlineTimer.start(0); // the rest on the next turn of the event loop
            return;
        }
        const Deadline due = m_deadlines.top();
        m_deadlines.pop();
        const auto it = m_echoes.find(due.echo);
        if (it == m_echoes.end() || it->second.deadlineNs != due.ns)
            continue;
        EchoResult result;
        if (it->second.failed) {
            result = it->second.preset;
        } else {
            result.status = IpReqTimedOut;
            result.identifier = it->second.identifier;
            result.sequence = it->second.sequence;
        }
        if (!deliver(due.echo, result))
            return;
    }
    armDeadlineTimer();
}
