#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

class QSocketNotifier;

// One echo request to send: where, how large, with which TTL, and how long
// its reply may take.
struct EchoRequest {
    QHostAddress address; // IPv4, or IPv6 without a zone
    int size = 56;        // payload bytes
    int ttl = 64;         // its low byte goes out; 0 there means the system's default
    int timeoutMs = 1000; // counted from the moment the request goes out
    int flags = 0;        // 2: don't fragment
};

// What became of one echo request.
struct EchoResult {
    quint32 status = 0;       // TICMP::IpSuccess, IpReqTimedOut, IpBadDestination or IpGeneralFailure
    double roundTripMs = -1;  // from the send to the reply's arrival, when answered
    QByteArray data;          // the payload the reply carried back
    int replyTtl = -1;        // the reply's TTL (hop limit), when the socket shows it
    quint16 identifier = 0;   // of the request (a datagram socket puts its own on the wire)
    quint16 sequence = 0;
    QString error;            // why no request went out (IpGeneralFailure, IpBadDestination)
    bool answered() const { return status == 0; }
};

// The ICMP echo service that every ping object shares: one socket per
// address family, watched by the event loop, and any number of echo requests
// in flight on them. Nothing here waits: send() queues the request and
// returns; its result comes later from the event loop, exactly once, unless
// the echo is cancelled first.
//
// Each echo carries its own identifier and sequence number. A reply is taken
// for an echo only when its identifier and sequence are that echo's, it comes
// from the address the echo went to, and (on a raw socket, which sees every
// ICMP packet of the host) its checksum is right; anything else is passed
// over. A datagram socket replaces the identifier with its own and hands over
// only the replies to it, so there the sequence number tells echoes apart.
//
// Every echo has its own deadline, counted from its send; all deadlines run
// on one timer. The reply's arrival time is the system's receive time stamp,
// so a reply that came in time counts even when the event loop reads it late.
//
// Sends are paced: at most PacingBurst requests back to back, then on
// average one every 1/PacingPerMs ms (a token bucket refilled each
// millisecond). A monitor sends its bursts when many objects fall due at
// once (at start, or on a shared interval). fping spaces its requests
// (10 ms by default, at least 1 ms for users) so as not to flood the link,
// the hosts and its own receive buffer; here ten echoes per millisecond
// keep every burst far below a network card's queue (1,000 packets) and
// below what the enlarged receive buffer holds while the GUI thread is
// busy, and still send a thousand echoes in a tenth of a second. A large
// echo costs one token per started 1,500 bytes, so big packets are spaced
// out further (about 120 Mbit/s at most).
//
// Echoes to this machine itself (loopback, the unspecified address, and the
// addresses of its own interfaces) touch no network card and no link: the
// system loops them back in memory. They are not paced and go out as soon as
// they are queued, ahead of paced ones waiting for their turn.
//
// The system calls that put echoes on the wire run on a thread of their own.
// On loopback the system makes and queues the reply inside the sending call
// itself, a good part of the work of a burst; there it runs beside the GUI
// thread, which only numbers and builds each request and reads the replies.
// A request alone goes out at once from the GUI thread, when the sending
// thread is idle; in a burst the thread takes each one as it comes, without
// being woken for it. A socket that is full for the moment is
// tried again every millisecond until the echo's time-out. The thread keeps
// the order of the requests, and with it each one's TTL.
//
// It opens an unprivileged ICMP datagram socket where the system allows it
// (net.ipv4.ping_group_range covers the user's group), else a raw ICMP socket
// (root, or a binary with the cap_net_raw capability). Where neither opens,
// every echo fails, and isOpen() / unavailableMessage() say why, so that the
// program can tell the user once. The IPv6 socket opens at the first IPv6
// echo.
class TICMP : public QObject
{
    Q_OBJECT
public:
    enum SocketKind {
        skAuto,     // datagram first, raw second
        skDatagram, // only the unprivileged datagram socket
        skRaw,      // only the raw socket
    };

    // Status codes, as the echo service numbers them.
    static constexpr quint32 IpSuccess = 0;
    static constexpr quint32 IpReqTimedOut = 11010;
    static constexpr quint32 IpBadDestination = 11018;
    static constexpr quint32 IpGeneralFailure = 11050;

    static constexpr int PayloadTextLength = 45;
    // Largest payload an IPv4 echo request can carry.
    static constexpr int MaxSize = 65507;

    static constexpr int PacingPerMs = 10;
    static constexpr int PacingBurst = 10;

    explicit TICMP(SocketKind kind = skAuto, QObject *parent = nullptr);
    ~TICMP() override;
    TICMP(const TICMP &) = delete;
    TICMP &operator=(const TICMP &) = delete;

    // Whether the IPv4 socket is open, which kind, and why not.
    bool isOpen() const { return m_v4.fd >= 0; }
    SocketKind openKind() const { return m_v4.kind; }
    // The kind of the IPv6 socket; skAuto while it is not open.
    SocketKind openKind6() const { return m_v6.kind; }
    QString openError() const { return m_openError; }
    // Tries to open the IPv4 socket again (after the user allowed ping);
    // abandons every echo in flight.
    bool reopen();
    // How to allow ping on this system, for the one notice of the main window.
    static QString unavailableMessage();

    using Done = std::function<void(const EchoResult &result)>;
    // Queues one echo request. `done` runs later on the event loop, never
    // inside send(), with the echo's result. Returns the echo's handle.
    quint64 send(const EchoRequest &request, Done done);
    // Forgets the echo: its result is never delivered.
    void cancel(quint64 echo);
    // Forgets every echo, queued or sent.
    void cancelAll();

    // Whether echoes to the address are paced: false for the addresses of
    // this machine (loopback, unspecified, and those of its interfaces).
    bool isPaced(const QHostAddress &address);

    // Echoes waiting for their turn to go out, and all that have no result yet.
    int echoesQueued() const { return int(m_queue.size() + m_localQueue.size()); }
    int echoesInFlight() const { return int(m_echoes.size()); }

    // Building blocks of the request, public for the tests.
    // The payload: the fixed 45-character text cut to size, or padded with
    // blanks up to size; empty for size 0 or less.
    static QByteArray buildPayload(int size);
    // Internet checksum (one's complement of the one's complement sum).
    static quint16 checksum(const QByteArray &data);
    static quint16 checksum(const uchar *data, qsizetype length);
    // An echo request (type 8, or 128 for ICMPv6), code 0, checksum,
    // identifier and sequence in network byte order, then the payload.
    static QByteArray buildEchoRequest(quint16 identifier, quint16 sequence, const QByteArray &payload,
                                       bool v6 = false);

private:
    struct Family {
        int family = AF_INET;
        int fd = -1;
        SocketKind kind = skAuto;
        QSocketNotifier *notifier = nullptr;
        int ttl = -2; // the socket's TTL option as last set; -2 before the first send
        int pmtu = -1;
        // Echoes sent on this socket and waiting for their reply, by key.
        QHash<quint32, quint64> waiting;
    };
    struct Stamp;
    struct Sender;
    struct Echo {
        EchoRequest request;
        Done done;
        Family *family = nullptr;
        quint32 key = 0;
        quint16 identifier = 0;
        quint16 sequence = 0;
        bool sent = false;     // handed to the sending thread, with its key
        qint64 sentNs = 0;     // monotonic: when it was queued, then handed over
        qint64 deadlineNs = 0; // monotonic
        // When it went out, written by the sending thread.
        Stamp *stamp = nullptr;
        EchoResult preset; // a failure known before the deadline
        bool failed = false;
    };
    struct Deadline {
        qint64 ns;
        quint64 echo;
        bool operator>(const Deadline &o) const { return ns > o.ns || (ns == o.ns && echo > o.echo); }
    };

    bool openFamily(Family &f);
    void closeFamily(Family &f);
    Family *familyFor(const QHostAddress &address);
    void pace();
    // Numbers and builds the echo and hands it to the sending thread.
    void transmit(quint64 handle, Echo &echo);
    // Fails the echoes that the sending thread could not send.
    void takeSendFailures();
    // Fails an echo that the system refused to send.
    void failRefused(quint64 handle);
    void fail(quint64 handle, Echo &echo, quint32 status, const QString &error);
    void setDeadline(quint64 handle, qint64 ns);
    void armDeadlineTimer();
    void readReplies(Family &f);
    void expireDeadlines();
    // Takes the echo out and hands its result over; false when this object
    // was destroyed by the receiver.
    bool deliver(quint64 handle, const EchoResult &result);

    SocketKind m_wanted;
    Family m_v4;
    Family m_v6;
    QString m_openError;
    quint16 m_identifierBase = 0;
    quint32 m_counter = 0;
    quint64 m_nextHandle = 1;
    std::unordered_map<quint64, Echo> m_echoes;
    std::deque<quint64> m_queue;      // paced
    std::deque<quint64> m_localQueue; // to this machine: sent without pacing
    QSet<QHostAddress> m_ownAddresses;
    qint64 m_ownAddressesAtNs = 0; // when they were read; 0 before the first time
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> m_deadlines;
    QTimer m_pacer;
    QTimer m_deadlineTimer;
    double m_tokens = PacingBurst;
    qint64 m_tokensAtNs = 0;
    QByteArray m_buffer;
    std::unique_ptr<Sender> m_sender;
    qint64 m_lastHandOverNs = 0; // monotonic
    bool m_loopPassed = true;    // the event loop ran since the last request
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
