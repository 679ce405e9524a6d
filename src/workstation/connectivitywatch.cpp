/*
 * Decides whether the workstation is online from two sources and reports changes at a limited
 * rate. On the kernel side, a subscribed rtnetlink socket has its events drained by a notifier,
 * which schedules readKernelState through a zero-interval timer; that method dumps links and IPv4
 * and IPv6 routes on fresh sockets and stores whether a usable default route exists. On the
 * NetworkManager side, the Connectivity property is read over D-Bus and followed through
 * StateChanged, PropertiesChanged and the service's owner, with stale answers dropped through the
 * m_nmAsked counter. Both sides end in update, which combines them into m_raw; act emits
 * onlineChanged at most once per quiet period.
 */
#include "connectivitywatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QHash>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");

// One request of a whole table (links, or the routes of a family) on a
// socket of its own, answered part by part until NLMSG_DONE. Each message
// of the answer goes to `each`. Bounded: a kernel that stops answering ends
// the read after a second.
bool dumpTable(int type, int family, const std::function<void(const nlmsghdr *)> &each, QString *error)
{
    // A new socket per dump keeps the dump's replies apart from the multicast messages that arrive
    // on the event socket.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        *error = QStringLiteral("no netlink socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // After a second without data, recv fails with EAGAIN, which ends the dump as failed.
    const timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    // The request is a netlink header followed by an rtgenmsg carrying only the address family;
    // NLM_F_DUMP asks for every entry of the table.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = quint16(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = quint8(family);
    // A zeroed sockaddr_nl has nl_pid 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
        *error = QStringLiteral("netlink request failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }

    // A dump may come as several datagrams, each holding several messages; reading goes on until
    // NLMSG_DONE.
    std::vector<char> buffer(64 * 1024);
    bool done = false, ok = true;
    while (!done && ok) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        // An interrupted recv is retried; any other failure, or an end of file, ends the dump with
        // ok false.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = QStringLiteral("netlink answer failed: %1")
                         .arg(got < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("closed"));
            ok = false;
            break;
        }
        int left = int(got);
        // NLMSG_OK and NLMSG_NEXT walk the messages of one datagram and stop at the first one that
        // does not fit in what is left of it.
        for (auto *h = reinterpret_cast<const nlmsghdr *>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                *error = QStringLiteral("netlink refused the request");
                ok = false;
                break;
            }
            each(h);
        }
    }
    ::close(fd);
    // The socket is closed on each path that opened it.
    return ok;
}

// The links that can carry traffic out: up, with a carrier (RUNNING), and
// not the loopback.
QHash<int, bool> readLinks(QString *error, bool *ok)
{
    QHash<int, bool> usable;
    *ok = dumpTable(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr *h) {
        // Messages too short to hold an ifinfomsg are skipped rather than read past their end.
        if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
        const unsigned flags = link->ifi_flags;
        usable.insert(link->ifi_index, (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK));
    }, error);
    return usable;
}

// Whether the route message is a default route that leads out through a
// usable link.
bool isUsableDefaultRoute(const nlmsghdr *h, const QHash<int, bool> &links)
{
    if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(h));
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST ||
        (route->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)))
        return false;
    // rtm_table has only 8 bits; an RTA_TABLE attribute, when present, gives the full table id and
    // overrides it.
    unsigned table = route->rtm_table;
    int outLink = 0;
    bool viaNexthopObject = false, anyNexthopUp = false;
    int left = int(RTM_PAYLOAD(h));
    for (const rtattr *a = RTM_RTA(route); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const int payload = int(RTA_PAYLOAD(a));
        // Attributes shorter than 4 bytes are ignored, so the memcpy never reads past the
        // attribute.
        if (a->rta_type == RTA_TABLE && payload >= 4) {
            std::memcpy(&table, RTA_DATA(a), 4);
        } else if (a->rta_type == RTA_OIF && payload >= 4) {
            std::memcpy(&outLink, RTA_DATA(a), 4);
        } else if (a->rta_type == RTA_NH_ID) {
            viaNexthopObject = true;
        } else if (a->rta_type == RTA_MULTIPATH) {
            // Hops are rtnexthop records. The walk stops at a record that is too short or longer
            // than what remains. Any hop that is neither dead nor link-down and leaves through a
            // usable link makes the route usable.
            int hopsLeft = payload;
            auto *hop = static_cast<const rtnexthop *>(RTA_DATA(a));
            while (hopsLeft >= int(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
                   hop->rtnh_len <= hopsLeft) {
                if (!(hop->rtnh_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) && links.value(hop->rtnh_ifindex))
                    anyNexthopUp = true;
                // RTNH_ALIGN rounds the record length up to the same 4-byte step that RTNH_NEXT
                // takes.
                hopsLeft -= RTNH_ALIGN(hop->rtnh_len);
                hop = RTNH_NEXT(hop);
            }
        }
    }
    if (table == RT_TABLE_LOCAL)
        return false;
    // A named output link decides alone: a default route through a link without carrier is refused
    // even when other links are up.
    if (outLink != 0)
        return links.value(outLink);
    if (anyNexthopUp)
        return true;
    // A route through a nexthop object names no link here: it counts while
    // any link is usable.
    if (viaNexthopObject)
        for (bool up : links)
            if (up)
                return true;
    return false;
}

} // namespace

ConnectivityWatch::ConnectivityWatch(QObject *parent) : ConnectivityWatch(QDBusConnection::systemBus(), parent) {}

ConnectivityWatch::ConnectivityWatch(const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent), m_bus(systemBus)
{
    // The clock starts before anything can act, so m_actedAtMs and elapsed() share one origin.
    m_clock.start();
    m_quiet.setSingleShot(true);
    m_quiet.setTimerType(Qt::PreciseTimer); // never before the quiet period has passed
    connect(&m_quiet, &QTimer::timeout, this, &ConnectivityWatch::act);
    // A burst of kernel messages (a link taking its routes with it) is read
    // once, after the burst.
    m_reread.setSingleShot(true);
    // A zero interval runs the re-read once control returns to the event loop; readKernelEvents
    // restarts the timer, which gives one re-read for a whole burst.
    m_reread.setInterval(0);
    connect(&m_reread, &QTimer::timeout, this, &ConnectivityWatch::readKernelState);

    // The event socket is subscribed before the first dump, so a change that happens during the
    // read is still signalled.
    openKernelWatch();
    readKernelState();
    // If the first read already differs from the online default, update has acted inside the
    // constructor, before any receiver could connect, and has started a quiet period. This line
    // keeps m_acted equal to m_raw in every case.
    m_acted = m_raw;

    // Without a connected bus, m_nmConnectivity stays -1, which update does not treat as "none",
    // so the kernel alone decides.
    if (m_bus.isConnected()) {
        m_bus.connect(kNmService, kNmPath, kNmService, QStringLiteral("StateChanged"), this,
                      SLOT(nmStateChanged(uint)));
        m_bus.connect(kNmService, kNmPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(nmPropertiesChanged(QString, QVariantMap, QStringList)));
        // When NetworkManager gains an owner it is asked again. When it loses one, the counter is
        // bumped so that any reply still on its way is dropped, and connectivity goes back to -1.
        auto *watcher = new QDBusServiceWatcher(kNmService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &ConnectivityWatch::askNetworkManager);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            ++m_nmAsked;
            setNmConnectivity(-1);
        });
        askNetworkManager();
    }
}

ConnectivityWatch::~ConnectivityWatch()
{
    // The notifier is destroyed before its descriptor is closed.
    m_notifier.reset();
    if (m_eventFd >= 0)
        ::close(m_eventFd);
}

void ConnectivityWatch::openKernelWatch()
{
    m_eventFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_eventFd < 0) {
        m_error = QStringLiteral("cannot follow the network links: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Subscribed to link changes and to IPv4 and IPv6 route changes. SOCK_NONBLOCK together with
    // MSG_DONTWAIT lets readKernelEvents drain the socket without blocking.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_eventFd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        m_error = QStringLiteral("cannot follow the network links: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_eventFd);
        // -1 marks the kernel as not followed; readKernelState then keeps this error message.
        m_eventFd = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_eventFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ConnectivityWatch::readKernelEvents);
}

void ConnectivityWatch::readKernelEvents()
{
    // What the messages say is not needed: any link or route change, and a
    // lost message (ENOBUFS), leads to reading the state again.
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(m_eventFd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Reading goes on while datagrams arrive, on EINTR, and on ENOBUFS, which means the kernel
        // dropped messages. EAGAIN, zero or any other error ends the loop.
        if (got > 0 || (got < 0 && (errno == EINTR || errno == ENOBUFS)))
            continue;
        break;
    }
    // Starting the single-shot timer while it is running restarts it, so several notifier wakeups
    // before the event loop runs it lead to a single re-read.
    m_reread.start();
}

void ConnectivityWatch::readKernelState()
{
    QString error;
    bool ok = false;
    const QHash<int, bool> links = readLinks(&error, &ok);
    bool route = false;
    // IPv6 is dumped only when links and IPv4 succeeded. route is ORed over both families, so one
    // usable default route in either family is enough.
    for (int family : {AF_INET, AF_INET6}) {
        if (!ok)
            break;
        ok = dumpTable(RTM_GETROUTE, family, [&](const nlmsghdr *h) { route = route || isUsableDefaultRoute(h, links); },
                       &error);
    }
    // On failure, m_route is left as it was. m_error takes the read failure unless the event
    // socket failed to open, whose own message is kept.
    if (!ok) {
        // The last state read stays; a watch that never read one stays
        // online, so that nothing is held back by a failing watch.
        if (m_eventFd >= 0 || m_error.isEmpty())
            m_error = QStringLiteral("cannot read the network links: %1").arg(error);
        return;
    }
    // A successful read clears the error only while the event socket works, so a failure to follow
    // the kernel stays reported.
    if (m_eventFd >= 0)
        m_error.clear();
    m_route = route;
    update();
}

void ConnectivityWatch::askNetworkManager()
{
    // Each question gets a new number, and its reply is used only if nothing has bumped m_nmAsked
    // since. For example, a reply to question 3 that arrives after a PropertiesChanged raised the
    // counter to 4 is dropped.
    const quint64 asked = ++m_nmAsked;
    QDBusMessage get = QDBusMessage::createMethodCall(kNmService, kNmPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kNmService << QStringLiteral("Connectivity");
    // Asking must not start a NetworkManager that the system does not run.
    get.setAutoStartService(false);
    // After 5000 ms without an answer, the call finishes as an error reply, which gives -1.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (asked != m_nmAsked)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *w;
        bool ok = false;
        // An error reply, or a value that is not an integer, gives -1.
        const int value = reply.isError() ? -1 : reply.value().variant().toInt(&ok);
        setNmConnectivity(ok ? value : -1);
    });
}

void ConnectivityWatch::nmStateChanged(uint)
{
    // The state value is ignored; the signal only prompts reading Connectivity again.
    askNetworkManager();
}

void ConnectivityWatch::nmPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    // Only NetworkManager's own interface counts, and only a change that names Connectivity.
    if (interface != kNmService)
        return;
    const auto it = changed.find(QStringLiteral("Connectivity"));
    if (it == changed.end())
        return;
    ++m_nmAsked; // newer than any answer still on its way
    bool ok = false;
    const int value = it->toInt(&ok);
    setNmConnectivity(ok ? value : -1);
}

void ConnectivityWatch::setNmConnectivity(int value)
{
    m_nmConnectivity = value;
    update();
}

void ConnectivityWatch::update()
{
    // -1 (no answer) and every value other than "none" count as connected, so a missing
    // NetworkManager never holds the state offline.
    m_raw = m_route && m_nmConnectivity != NmConnectivityNone;
    if (m_raw == m_acted) {
        // Returning to the acted state cancels the pending timer: a flap down and back up within
        // one period emits nothing.
        m_quiet.stop();
        return;
    }
    const qint64 now = m_clock.elapsed();
    // The first change ever, or one after the period has passed, is acted on at once. Otherwise
    // the timer covers the rest of the period: acted at 1000 ms with a 5000 ms period, a change at
    // 2500 ms waits 3500 ms.
    if (m_actedAtMs < 0 || now - m_actedAtMs >= m_quietMs) {
        act();
        return;
    }
    // A running timer is not restarted, so further changes cannot push the action later.
    if (!m_quiet.isActive())
        m_quiet.start(int(m_actedAtMs + m_quietMs - now));
}

void ConnectivityWatch::act()
{
    m_quiet.stop();
    // m_raw is read at the moment of acting, so only the latest state counts.
    if (m_raw == m_acted)
        return;
    m_acted = m_raw;
    // The quiet period starts again from this act.
    m_actedAtMs = m_clock.elapsed();
    emit onlineChanged(m_acted);
}
