#pragma once

// Peers of the ping tests, all on this machine:
// - SilentBlock: a block of loopback addresses whose echo requests an
//   nftables rule on the input hook drops, so they never answer (a drop on
//   the output hook would make the send fail at once, which is no silent
//   host); optionally an address that loses every Nth request.
// - LoopbackTap: a packet socket on "lo" that sees every echo request as it
//   leaves, before any rule drops it: identifier, sequence, TTL, payload.
// - forgeEchoReply: a hand-made echo reply (any source, checksum right or
//   wrong) sent over loopback with a raw IP socket.
// - NamespacePeer: a network namespace joined by a veth pair, with a host
//   that answers and an address where nothing answers.
// Everything they create carries the test's process id in its name and is
// removed at the end, and leftovers of killed runs are removed at the start.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PingPeers {

// Runs a tool with a bound; its standard output when asked.
inline bool run(const QString &program, const QStringList &args, QString *output = nullptr,
                const QByteArray &input = QByteArray())
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool processGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

} // namespace PingPeers

// A /24 of loopback addresses (127.100.0.0 to 127.199.255.0, chosen by the
// process id) whose echo requests are dropped on the input hook, in an
// nftables table of this run ("<tag><pid>"); beside it addresses of this run
// that answer, and ones that lose a share of the requests.
struct SilentBlock {
    QString table;
    QString prefix; // "127.A.B."
    QString error;
    bool up = false;
    int lossyRules = 0;

    explicit SilentBlock(const QString &tag = QStringLiteral("sntping"), int firstOctet = 100, int octets = 100)
        : m_tag(tag), m_first(firstOctet), m_octets(octets)
    {
    }
    ~SilentBlock() { stop(); }

    bool start()
    {
        if (::geteuid() != 0) {
            error = QStringLiteral("a firewall rule needs root");
            return false;
        }
        removeStale();
        const qint64 pid = ::getpid();
        table = m_tag + QString::number(pid);
        prefix = QStringLiteral("127.%1.%2.").arg(m_first + pid % m_octets).arg((pid / m_octets) % 256);
        const QByteArray script = QStringLiteral("table ip %1 {\n"
                                                 "  chain input {\n"
                                                 "    type filter hook input priority -10; policy accept;\n"
                                                 "    ip daddr %2/24 icmp type echo-request drop\n"
                                                 "  }\n"
                                                 "}\n")
                                      .arg(table, prefix + QLatin1Char('0'))
                                      .toLatin1();
        if (!PingPeers::run(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")}, nullptr, script)) {
            error = QStringLiteral("nft could not add the table (package nftables)");
            return false;
        }
        up = true;
        return true;
    }

    // An address outside the silent block that drops every `every`-th echo
    // request sent to it, starting with the first.
    QString lossyAddress(int every)
    {
        const QString address = QStringLiteral("127.%1.%2.%3")
                                    .arg(m_first + ::getpid() % m_octets)
                                    .arg((::getpid() / m_octets + 128) % 256)
                                    .arg(++lossyRules);
        const bool added = PingPeers::run(
            QStringLiteral("nft"),
            {QStringLiteral("insert rule ip %1 input ip daddr %2 icmp type echo-request numgen inc mod %3 == 0 drop")
                 .arg(table, address)
                 .arg(every)
                 .split(u' ')});
        return added ? address : QString();
    }

    QString address(int last) const { return prefix + QString::number(last); }

    // A loopback address of this run that answers (no rule touches it).
    QString liveAddress(int last) const
    {
        return QStringLiteral("127.%1.%2.%3")
            .arg(m_first + ::getpid() % m_octets)
            .arg((::getpid() / m_octets + 64) % 256)
            .arg(last);
    }

    void stop()
    {
        if (!up)
            return;
        PingPeers::run(QStringLiteral("nft"), {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("ip"), table});
        up = false;
    }

    // Tables left behind by runs that were killed.
    void removeStale() const
    {
        QString list;
        if (!PingPeers::run(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("tables")}, &list))
            return;
        for (const QString &line : list.split(u'\n', Qt::SkipEmptyParts)) {
            const QString name = line.section(u' ', 2, 2);
            if (line.startsWith(QLatin1String("table ip ")) && name.startsWith(m_tag) &&
                PingPeers::processGone(name.mid(m_tag.size()).toLongLong()))
                PingPeers::run(QStringLiteral("nft"),
                               {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("ip"), name});
        }
    }

private:
    QString m_tag;
    int m_first;
    int m_octets;
};

// Every echo request (IPv4 or IPv6) that leaves through "lo", seen before
// the input hook.
struct LoopbackTap {
    struct Request {
        QHostAddress source;
        QHostAddress destination;
        int ttl = -1; // TTL or hop limit
        quint16 identifier = 0;
        quint16 sequence = 0;
        QByteArray icmp; // the ICMP message, header included
        QByteArray payload() const { return icmp.mid(8); }
    };

    int fd = -1;

    LoopbackTap()
    {
        fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (fd < 0)
            return;
        // The machine's whole loopback traffic passes here: the system keeps
        // only outgoing echo requests for us, in a buffer of 8 MB, so that
        // busy neighbours never crowd them out.
        static sock_filter code[] = {
            {BPF_LD | BPF_W | BPF_ABS, 0, 0, quint32(SKF_AD_OFF + SKF_AD_PKTTYPE)},
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 14, PACKET_OUTGOING},
            {BPF_LD | BPF_B | BPF_ABS, 0, 0, 0},                // version and header length
            {BPF_ALU | BPF_RSH | BPF_K, 0, 0, 4},
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 5, 4},               // IPv4, else try IPv6
            {BPF_LD | BPF_B | BPF_ABS, 0, 0, 9},                // protocol
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 9, IPPROTO_ICMP},
            {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0},               // header length
            {BPF_LD | BPF_B | BPF_IND, 0, 0, 0},                // ICMP type
            {BPF_JMP | BPF_JEQ | BPF_K, 5, 6, 8},               // echo request: keep
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 5, 6},               // IPv6
            {BPF_LD | BPF_B | BPF_ABS, 0, 0, 6},                // next header
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, IPPROTO_ICMPV6},
            {BPF_LD | BPF_B | BPF_ABS, 0, 0, 40},               // ICMPv6 type
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 128},             // echo request: keep
            {BPF_RET | BPF_K, 0, 0, 0xFFFF},
            {BPF_RET | BPF_K, 0, 0, 0},
        };
        static const sock_fprog program{sizeof code / sizeof code[0], code};
        ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
        const int buffer = 8 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = int(if_nametoindex("lo"));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~LoopbackTap()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isOpen() const { return fd >= 0; }

    // The requests seen until none came for quietMs (or `wanted` were
    // seen). Other programs ping over loopback too: `mine` picks the
    // requests of the test.
    QList<Request> requests(const std::function<bool(const Request &)> &mine, int wanted = -1, int quietMs = 300)
    {
        QList<Request> seen;
        char buf[70000];
        while (wanted < 0 || seen.size() < wanted) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0)
                break;
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n <= 0 || from.sll_pkttype != PACKET_OUTGOING)
                continue;
            const auto *u = reinterpret_cast<const uchar *>(buf);
            Request r;
            int header = 0;
            if ((u[0] >> 4) == 4 && n >= 28 && u[9] == IPPROTO_ICMP) {
                header = (u[0] & 0x0F) * 4;
                r.ttl = u[8];
                r.source = QHostAddress(ntohl(*reinterpret_cast<const quint32 *>(u + 12)));
                r.destination = QHostAddress(ntohl(*reinterpret_cast<const quint32 *>(u + 16)));
                if (n < header + 8 || u[header] != 8)
                    continue;
            } else if ((u[0] >> 4) == 6 && n >= 48 && u[6] == IPPROTO_ICMPV6) {
                header = 40;
                r.ttl = u[7];
                r.source = QHostAddress(u + 8);
                r.destination = QHostAddress(u + 24);
                if (u[header] != 128)
                    continue;
            } else {
                continue;
            }
            r.icmp = QByteArray(buf + header, int(n) - header);
            r.identifier = quint16((u[header + 4] << 8) | u[header + 5]);
            r.sequence = quint16((u[header + 6] << 8) | u[header + 7]);
            if (mine(r))
                seen << r;
        }
        return seen;
    }
};

// Sends an echo reply to `to` that claims to come from `from`, with the
// identifier, sequence and payload given; a wrong checksum when asked.
// Only the `length` first bytes of the ICMP message go out when it is set.
inline bool forgeEchoReply(const QHostAddress &from, const QHostAddress &to, quint16 identifier, quint16 sequence,
                           const QByteArray &payload, bool rightChecksum = true, int length = -1)
{
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW); // the IP header is ours
    if (fd < 0)
        return false;
    QByteArray icmp(8, '\0');
    icmp[4] = char(identifier >> 8);
    icmp[5] = char(identifier & 0xFF);
    icmp[6] = char(sequence >> 8);
    icmp[7] = char(sequence & 0xFF);
    icmp += payload;
    quint32 sum = 0;
    for (int i = 0; i + 1 < icmp.size(); i += 2)
        sum += quint32((uchar(icmp[i]) << 8) | uchar(icmp[i + 1]));
    if (icmp.size() % 2)
        sum += quint32(uchar(icmp.back())) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    quint16 checksum = quint16(~sum);
    if (!rightChecksum)
        checksum ^= 0x0101;
    icmp[2] = char(checksum >> 8);
    icmp[3] = char(checksum & 0xFF);
    if (length >= 0)
        icmp.truncate(length);

    QByteArray packet(20, '\0');
    packet[0] = 0x45;
    packet[8] = 64; // TTL
    packet[9] = IPPROTO_ICMP;
    const quint32 source = htonl(from.toIPv4Address());
    const quint32 destination = htonl(to.toIPv4Address());
    std::memcpy(packet.data() + 12, &source, 4);
    std::memcpy(packet.data() + 16, &destination, 4);
    packet += icmp; // the system fills in the total length and the header checksum

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = destination;
    const bool sent = ::sendto(fd, packet.constData(), size_t(packet.size()), 0,
                               reinterpret_cast<const sockaddr *>(&target), sizeof target) == packet.size();
    ::close(fd);
    return sent;
}

// A network namespace joined to this one by a veth pair: the address .2
// inside it answers pings, nothing answers at .99 (no one claims the
// address, so the requests never leave the link). The subnet lies in
// 198.19.0.0/16 and depends on the process id, so parallel runs do not meet.
struct NamespacePeer {
    QString name;
    QString hostSide, peerSide;
    QString prefix; // "198.19.N."
    bool up = false;
    QString error;

    ~NamespacePeer() { stop(); }

    static bool ip(const QStringList &args, QString *output = nullptr)
    {
        return PingPeers::run(QStringLiteral("ip"), args, output);
    }

    bool start()
    {
        if (::geteuid() != 0) {
            error = QStringLiteral("building a network namespace needs root");
            return false;
        }
        removeStale();
        const qint64 pid = ::getpid();
        name = QStringLiteral("sntping%1").arg(pid);
        hostSide = QStringLiteral("sntp%1a").arg(pid);
        peerSide = QStringLiteral("sntp%1b").arg(pid);
        prefix = QStringLiteral("198.19.%1.").arg(pid % 250 + 1);
        const QList<QStringList> steps = {
            {"netns", "add", name},
            {"link", "add", hostSide, "type", "veth", "peer", "name", peerSide, "netns", name},
            {"addr", "add", prefix + "1/24", "dev", hostSide},
            {"link", "set", hostSide, "up"},
            {"-n", name, "addr", "add", prefix + "2/24", "dev", peerSide},
            {"-n", name, "link", "set", peerSide, "up"},
            {"-n", name, "link", "set", "lo", "up"},
        };
        for (const QStringList &step : steps) {
            if (!ip(step)) {
                error = QStringLiteral("ip %1 failed (package iproute2)").arg(step.join(u' '));
                stop();
                return false;
            }
            up = true;
        }
        return true;
    }

    void stop()
    {
        if (!up)
            return;
        ip({"link", "del", hostSide}); // removes both ends
        ip({"netns", "del", name});
        up = false;
    }

    // Namespaces left behind by runs that were killed.
    static void removeStale()
    {
        QString list;
        if (!ip({"netns", "list"}, &list))
            return;
        for (const QString &line : list.split(u'\n', Qt::SkipEmptyParts)) {
            const QString ns = line.section(u' ', 0, 0);
            if (!ns.startsWith(QLatin1String("sntping")))
                continue;
            const qint64 pid = ns.mid(7).toLongLong();
            if (PingPeers::processGone(pid)) {
                ip({"link", "del", QStringLiteral("sntp%1a").arg(pid)});
                ip({"netns", "del", ns});
            }
        }
    }
};
