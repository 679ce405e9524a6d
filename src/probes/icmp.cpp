#include "icmp.h"

#include <QAbstractEventDispatcher>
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
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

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
// How long the sending thread naps, once it has sent everything, before it
// looks again and then sleeps until woken. In a burst the GUI thread hands a
// request over every few microseconds; waking a sleeping thread for each
// would cost the GUI thread a system call each time, and a thread that spun
// instead would take the time of the other core's sibling.
constexpr auto kNap = std::chrono::microseconds(50);
// Requests handed over less than this apart, with no pass of the event loop
// between them, make a burst, which the sending thread sends. Any other goes
// out at once from the GUI thread, when the sending thread sleeps with
// nothing to send: waking it would delay the echo by the time a sleeping
// thread takes to run again.
constexpr qint64 kBurstNs = 200000;
// How long past its deadline an echo that the sending thread has not reached
// yet may wait for it, before it is given up as timed out.
constexpr qint64 kSendGraceNs = 1000000000;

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

// When an echo went out, as the sending thread tells it. The times are
// written before the state becomes Sent, and read only after it is seen.
struct TICMP::Stamp {
    enum State : int {
        Queued,    // handed over, not yet out
        Sent,      // on the wire
        Failed,    // the system refused it (error)
        Abandoned, // its deadline came first: it is not sent any more
    };
    std::atomic<int> state{Queued};
    std::atomic<bool> blocked{false}; // the socket was full at a try
    std::atomic<qint64> realNs{0};    // wall clock, to compare with receive time stamps
    std::atomic<qint64> monoNs{0};
    std::atomic<int> error{0};
    // The sending thread has let go of it: it may serve another echo once
    // its own echo is over.
    std::atomic<bool> senderDone{false};
};

// The thread that puts the echo requests on the wire, in the order they were
// handed over.
struct TICMP::Sender {
    // A request as handed over. Nothing in it is freed by the thread (a
    // block freed on another thread than the one that took it contends for
    // the allocator's lock with the GUI thread); only a request larger than
    // the inline room brings its own buffer.
    static constexpr int InlineBytes = 200;
    struct Item {
        int fd = -1;
        bool v6 = false;
        int ttl = -1;
        int pmtu = 0;
        int length = 0;
        char bytes[InlineBytes];
        QByteArray large;
        union {
            sockaddr_in in4;
            sockaddr_in6 in6;
        } to{};
        socklen_t toLength = 0;
        quint64 handle = 0;
        Stamp *stamp = nullptr;
        const char *data() const { return length <= InlineBytes ? bytes : large.constData(); }
    };
    // The socket options as last set on a family's socket.
    struct Options {
        int fd = -1;
        int ttl = -2;
        int pmtu = -1;
    };

    explicit Sender(TICMP *owner) : owner(owner)
    {
        thread = std::thread([this] { run(); });
    }
    ~Sender()
    {
        {
            const std::lock_guard lock(queueMutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Called on the owner's thread to hand a request over; wakes the thread
    // when it sleeps.
    void push(Item &&item)
    {
        const std::lock_guard lock(queueMutex);
        queue.push_back(std::move(item));
        queued.store(queue.size(), std::memory_order_relaxed);
        if (sleeping) {
            sleeping = false;
            wake.notify_one();
        }
    }
    void clear()
    {
        const std::lock_guard lock(queueMutex);
        for (const Item &item : queue)
            item.stamp->senderDone.store(true, std::memory_order_release);
        queue.clear();
        queued.store(0, std::memory_order_relaxed);
    }

    // The stamps, kept for reuse; only the owner's thread takes and gives
    // them back, and a stamp serves again only once the thread let go of it.
    Stamp *takeStamp()
    {
        if (freeStamps.empty()) {
            std::erase_if(releasing, [this](Stamp *stamp) {
                if (!stamp->senderDone.load(std::memory_order_acquire))
                    return false;
                freeStamps.push_back(stamp);
                return true;
            });
        }
        Stamp *stamp = nullptr;
        if (freeStamps.empty()) {
            stamp = &stamps.emplace_back();
        } else {
            stamp = freeStamps.back();
            freeStamps.pop_back();
            stamp->state.store(Stamp::Queued, std::memory_order_relaxed);
            stamp->blocked.store(false, std::memory_order_relaxed);
            stamp->realNs.store(0, std::memory_order_relaxed);
            stamp->monoNs.store(0, std::memory_order_relaxed);
            stamp->error.store(0, std::memory_order_relaxed);
            stamp->senderDone.store(false, std::memory_order_relaxed);
        }
        return stamp;
    }
    void giveBack(Stamp *stamp)
    {
        if (stamp->senderDone.load(std::memory_order_acquire))
            freeStamps.push_back(stamp);
        else
            releasing.push_back(stamp);
    }
    // Closes a socket once no request is being sent on it; requests still
    // waiting for it are dropped.
    void closeSocket(int fd)
    {
        const std::lock_guard sending(sendMutex);
        {
            const std::lock_guard lock(queueMutex);
            std::erase_if(queue, [fd](const Item &item) {
                if (item.fd != fd)
                    return false;
                item.stamp->senderDone.store(true, std::memory_order_release);
                return true;
            });
            queued.store(queue.size(), std::memory_order_relaxed);
        }
        for (Options &o : options)
            if (o.fd == fd)
                o = Options();
        ::close(fd);
    }
    // Sends the request on the caller's thread, when the thread sleeps with
    // nothing queued (so no request of the queue is overtaken). True when it
    // was dealt with here, sent or refused (then `refused` is set); false
    // when it is to be handed over.
    bool sendHere(Item &item, bool &refused)
    {
        {
            const std::lock_guard lock(queueMutex);
            if (!sleeping || !queue.empty())
                return false;
        }
        const std::lock_guard sending(sendMutex);
        std::vector<quint64> failed;
        if (!sendOne(item, failed))
            return false; // the socket is full: the thread tries again
        refused = !failed.empty();
        item.stamp->senderDone.store(true, std::memory_order_release);
        return true;
    }

    std::vector<quint64> takeFailures()
    {
        std::vector<quint64> failed;
        const std::lock_guard lock(queueMutex);
        failed.swap(failures);
        return failed;
    }

private:
    void run()
    {
        ::pthread_setname_np(::pthread_self(), "icmp-send");
        std::vector<Item> batch;
        std::vector<quint64> failed;
        bool full = false;
        for (;;) {
            if (!full && queued.load(std::memory_order_relaxed) == 0)
                std::this_thread::sleep_for(kNap); // the burst may go on
            {
                std::unique_lock lock(queueMutex);
                if (full) // the socket was full: a millisecond's pause before the next try
                    wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop; });
                while (!stop && queue.empty()) {
                    sleeping = true;
                    wake.wait(lock);
                    sleeping = false;
                }
                if (stop)
                    return;
            }
            // Held while sending, so that a socket is never closed under a send.
            const std::lock_guard sending(sendMutex);
            {
                const std::lock_guard lock(queueMutex);
                batch.swap(queue);
                queued.store(0, std::memory_order_relaxed);
            }
            full = false;
            size_t done = 0;
            for (; done < batch.size(); ++done) {
                if (!sendOne(batch[done], failed)) {
                    full = true;
                    break;
                }
                batch[done].stamp->senderDone.store(true, std::memory_order_release);
            }
            const std::lock_guard lock(queueMutex);
            if (full) { // the rest goes first next time, in its order
                queue.insert(queue.begin(), std::make_move_iterator(batch.begin() + qsizetype(done)),
                             std::make_move_iterator(batch.end()));
                queued.store(queue.size(), std::memory_order_relaxed);
            }
            batch.clear();
            if (!failed.empty()) {
                const bool tell = failures.empty();
                failures.insert(failures.end(), failed.begin(), failed.end());
                failed.clear();
                if (tell) {
                    TICMP *to = owner;
                    QMetaObject::invokeMethod(to, [to] { to->takeSendFailures(); }, Qt::QueuedConnection);
                }
            }
        }
    }

    // Sends one request; false when the socket is full for the moment.
    bool sendOne(Item &item, std::vector<quint64> &failed)
    {
        Stamp &stamp = *item.stamp;
        if (stamp.state.load(std::memory_order_acquire) == Stamp::Abandoned)
            return true;
        // The TTL and the don't-fragment choice of this echo; the socket
        // keeps them, so they are set only when they change from the echo
        // before.
        Options &o = options[item.v6 ? 1 : 0];
        if (o.fd != item.fd)
            o = Options{item.fd, -2, -1};
        const auto set = [&item](int &kept, int value, int option6, int option4) {
            if (value == kept)
                return;
            if (item.v6)
                ::setsockopt(item.fd, IPPROTO_IPV6, option6, &value, sizeof value);
            else
                ::setsockopt(item.fd, IPPROTO_IP, option4, &value, sizeof value);
            kept = value;
        };
        set(o.ttl, item.ttl, IPV6_UNICAST_HOPS, IP_TTL);
        set(o.pmtu, item.pmtu, IPV6_MTU_DISCOVER, IP_MTU_DISCOVER);
        stamp.realNs.store(wallNs(), std::memory_order_relaxed);
        stamp.monoNs.store(monotonicNs(), std::memory_order_relaxed);
        int expected = Stamp::Queued;
        if (!stamp.state.compare_exchange_strong(expected, Stamp::Sent, std::memory_order_acq_rel))
            return true; // its deadline came meanwhile
        ssize_t sent;
        do {
            sent = ::sendto(item.fd, item.data(), size_t(item.length), MSG_DONTWAIT,
                            reinterpret_cast<const sockaddr *>(&item.to), item.toLength);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0)
            return true;
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
            // Tried again until its deadline, which then tells that it could
            // not be sent.
            stamp.blocked.store(true, std::memory_order_relaxed);
            expected = Stamp::Sent;
            stamp.state.compare_exchange_strong(expected, Stamp::Queued, std::memory_order_acq_rel);
            return false;
        }
        stamp.error.store(error, std::memory_order_relaxed);
        stamp.state.store(Stamp::Failed, std::memory_order_release);
        failed.push_back(item.handle);
        return true;
    }

    TICMP *owner;
    std::thread thread;
    std::mutex sendMutex;  // held while sending, and to close a socket
    std::mutex queueMutex; // everything below
    std::condition_variable wake;
    std::vector<Item> queue;
    std::vector<quint64> failures; // handles of echoes the system refused
    std::atomic<size_t> queued{0}; // the queue's length, for the thread's look before it naps
    bool sleeping = false;
    bool stop = false;
    Options options[2]; // IPv4, IPv6; touched only by the thread and under sendMutex
    std::deque<Stamp> stamps; // never moved: the thread holds pointers into it
    std::vector<Stamp *> freeStamps;
    std::vector<Stamp *> releasing; // echoes over, the thread not yet done with them
};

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

    // The sending thread is ready before the first echo, which then does not
    // wait for the thread to start.
    if (openFamily(m_v4))
        m_sender = std::make_unique<Sender>(this);
    // Each pass of the event loop ends a burst of requests.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { m_loopPassed = true; });
}

TICMP::~TICMP()
{
    // Nothing is sent any more, and the sockets close only after that.
    std::unique_ptr<Sender> sender = std::move(m_sender);
    sender.reset();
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
    if (f.fd >= 0) {
        if (m_sender)
            m_sender->closeSocket(f.fd);
        else
            ::close(f.fd);
    }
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
    // Hands the queue's echoes over (a paced queue while there are tokens).
    const auto drain = [&](std::deque<quint64> &queue, bool paced) {
        while (!queue.empty() && (!paced || m_tokens > 0)) {
            const quint64 handle = queue.front();
            queue.pop_front();
            const auto it = m_echoes.find(handle);
            if (it == m_echoes.end())
                continue; // cancelled
            Echo &echo = it->second;
            transmit(handle, echo);
            if (paced)
                m_tokens -= 1 + (kIcmpHeader + echo.request.size) / kTokenBytes;
        }
    };
    drain(m_localQueue, false);
    drain(m_queue, true);
    if (m_queue.empty())
        m_pacer.stop();
    else if (!m_pacer.isActive())
        m_pacer.start();
}

void TICMP::transmit(quint64 handle, Echo &echo)
{
    Family &f = *echo.family;
    if (f.fd < 0) {
        fail(handle, echo, IpGeneralFailure, QStringLiteral("ping is not allowed on this system"));
        return;
    }
    if (f.waiting.size() >= 0xFFFF) {
        fail(handle, echo, IpGeneralFailure, QStringLiteral("the echo request could not be sent"));
        return;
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

    Sender::Item item;
    item.fd = f.fd;
    item.v6 = v6;
    item.ttl = (echo.request.ttl & 0xFF) ? (echo.request.ttl & 0xFF) : -1; // -1: the system's default
    const bool dontFragment = (echo.request.flags & 0x02) != 0;
    item.pmtu = v6 ? int(dontFragment ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT)
                   : int(dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT);
    const QByteArray packet = buildEchoRequest(identifier, sequence, buildPayload(echo.request.size), v6);
    item.length = int(packet.size());
    if (item.length <= Sender::InlineBytes)
        std::memcpy(item.bytes, packet.constData(), size_t(item.length));
    else
        item.large = packet;
    if (v6) {
        item.to.in6.sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = echo.request.address.toIPv6Address();
        std::memcpy(&item.to.in6.sin6_addr, bytes.c, sizeof bytes.c);
        item.toLength = sizeof(sockaddr_in6);
    } else {
        item.to.in4.sin_family = AF_INET;
        item.to.in4.sin_addr.s_addr = htonl(echo.request.address.toIPv4Address());
        item.toLength = sizeof(sockaddr_in);
    }
    item.handle = handle;
    if (!m_sender)
        m_sender = std::make_unique<Sender>(this);
    item.stamp = m_sender->takeStamp();

    echo.sent = true;
    echo.key = key;
    echo.identifier = identifier;
    echo.sequence = sequence;
    echo.sentNs = monotonicNs();
    echo.stamp = item.stamp;
    f.waiting.insert(key, handle);
    // Counted from the hand-over here; when it comes, it moves on to the
    // time-out after the request actually went out.
    setDeadline(handle, echo.sentNs + qint64(qMax(0, echo.request.timeoutMs)) * 1000000);

    // One alone goes out at once; a burst goes to the sending thread.
    const bool burst = !m_loopPassed && echo.sentNs - m_lastHandOverNs < kBurstNs;
    m_lastHandOverNs = echo.sentNs;
    m_loopPassed = false;
    bool refused = false;
    if (!burst && m_sender->sendHere(item, refused)) {
        if (refused)
            failRefused(handle);
        return;
    }
    m_sender->push(std::move(item));
}

void TICMP::takeSendFailures()
{
    if (!m_sender)
        return;
    for (const quint64 handle : m_sender->takeFailures())
        failRefused(handle);
}

void TICMP::failRefused(quint64 handle)
{
    const auto it = m_echoes.find(handle);
    if (it == m_echoes.end() || it->second.failed || !it->second.stamp ||
        it->second.stamp->state.load(std::memory_order_acquire) != Stamp::Failed)
        return;
    Echo &echo = it->second;
    echo.preset.identifier = echo.identifier;
    echo.preset.sequence = echo.sequence;
    fail(handle, echo, IpGeneralFailure,
         QStringLiteral("the echo request could not be sent (%1)").arg(errnoText(echo.stamp->error.load())));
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
    if (echo.stamp) { // not sent any more, when it has not gone out yet
        int queued = Stamp::Queued;
        echo.stamp->state.compare_exchange_strong(queued, Stamp::Abandoned, std::memory_order_acq_rel);
        m_sender->giveBack(echo.stamp);
    }
    m_echoes.erase(it);
    // A queued one is passed over when its turn comes; a deadline entry is
    // dropped when it reaches the top.
}

void TICMP::cancelAll()
{
    for (auto &[handle, echo] : m_echoes) {
        if (echo.stamp) {
            int queued = Stamp::Queued;
            echo.stamp->state.compare_exchange_strong(queued, Stamp::Abandoned, std::memory_order_acq_rel);
            m_sender->giveBack(echo.stamp);
        }
    }
    m_echoes.clear();
    m_queue.clear();
    m_localQueue.clear();
    m_deadlines = {};
    m_v4.waiting.clear();
    m_v6.waiting.clear();
    if (m_sender)
        m_sender->clear();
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
    if (it->second.stamp)
        m_sender->giveBack(it->second.stamp);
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
        const Stamp *stamp = echo.stamp;
        if (!stamp || stamp->state.load(std::memory_order_acquire) != Stamp::Sent)
            continue; // not on the wire: no reply to it can have come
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
        double roundTripMs = double(arrivedRealNs - stamp->realNs.load(std::memory_order_relaxed)) / 1e6;
        if (roundTripMs < 0 || roundTripMs > 86400e3) // the wall clock was set meanwhile
            roundTripMs = double(monotonicNs() - stamp->monoNs.load(std::memory_order_relaxed)) / 1e6;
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
        Echo &echo = it->second;
        EchoResult result;
        result.identifier = echo.identifier;
        result.sequence = echo.sequence;
        Stamp *stamp = echo.failed ? nullptr : echo.stamp;
        int state = stamp ? stamp->state.load(std::memory_order_acquire) : int(Stamp::Sent);
        const qint64 timeoutNs = qint64(qMax(0, echo.request.timeoutMs)) * 1000000;
        if (state == Stamp::Queued && !stamp->blocked.load(std::memory_order_relaxed) &&
            now - echo.sentNs < timeoutNs + kSendGraceNs) {
            // Its turn on the sending thread has not come yet (a long queue
            // before it): the echo gets its time from when it goes out.
            echo.deadlineNs = now + 1000000;
            m_deadlines.push({echo.deadlineNs, due.echo});
            continue;
        }
        // One that never went out is not sent any more.
        if (state == Stamp::Queued)
            stamp->state.compare_exchange_strong(state, Stamp::Abandoned, std::memory_order_acq_rel);
        if (echo.failed) {
            result = echo.preset;
        } else if (state == Stamp::Sent && stamp) {
            // The time-out counts from the moment it went out.
            const qint64 endNs = stamp->monoNs.load(std::memory_order_relaxed) + timeoutNs;
            if (endNs > now) {
                echo.deadlineNs = endNs;
                m_deadlines.push({endNs, due.echo});
                continue;
            }
            result.status = IpReqTimedOut;
        } else if (state == Stamp::Failed) {
            result.status = IpGeneralFailure;
            result.error = QStringLiteral("the echo request could not be sent (%1)")
                               .arg(errnoText(stamp->error.load()));
        } else if (stamp && stamp->blocked.load(std::memory_order_relaxed)) {
            result.status = IpGeneralFailure; // the socket stayed full
            result.error = QStringLiteral("the echo request could not be sent");
        } else {
            result.status = IpReqTimedOut;
        }
        if (!deliver(due.echo, result))
            return;
    }
    armDeadlineTimer();
}
