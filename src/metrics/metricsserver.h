#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include "metricstext.h"

#include <list>
#include <vector>

class MonitorEngine;
class QSocketNotifier;
class QTcpServer;
class QTimer;
class QTcpSocket;

// Where the metrics endpoint listens, as typed in the options: a port alone
// ("9464") means 127.0.0.1; another address only when written out
// ("0.0.0.0:9464", "192.168.1.5:9464", "[::1]:9464", "[::]:9464").
struct MetricsAddress {
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;

    // False with the reason in *error when the text is not an address.
    static bool parse(const QString &text, MetricsAddress *out, QString *error);
    // "127.0.0.1:9464", "[::1]:9464".
    QString toString() const;
};

// Serves GET /metrics (MetricsText::render) on the GUI thread with
// non-blocking sockets, so it never holds up the window: every request has
// a size and time bound. Anything but GET /metrics is answered 404; a
// request line that is not HTTP gets 400, a request head above the size
// bound 431. Every answer closes its connection. The body is made again
// only after the objects changed, only for the rows that changed (and whole
// at least once a second), so many scrapes a second cost little.
//
// Idle clients cannot shut the endpoint: a connection that sends nothing is
// closed after a short bound, one peer address holds at most a share of the
// connections, and when a new connection finds no room the oldest
// connection that has not sent a whole request is dropped (of the same peer
// when it holds its share, else of the peer holding the most) instead of
// the new one. Connections are taken from the listening socket in batches
// and judged as a batch, before any of them costs more than its descriptor:
// a peer that keeps thousands of connections waiting is cut to its share at
// once, and the requests that came meanwhile are read in the next turn of
// the loop.
class MetricsServer : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int maxRequestBytes = 8192;  // request line and headers together
        int requestTimeoutMs = 5000; // from accepting until the answer has gone out
        int idleTimeoutMs = 2000;    // a connection that sends nothing for this long is closed
        int maxConnections = 256;    // in all
        int maxPerPeer = 32;         // from one peer address
    };

    explicit MetricsServer(MonitorEngine *engine, QObject *parent = nullptr);
    ~MetricsServer() override;

    void setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // Starts listening (closing any earlier endpoint first). False with a
    // message for the user in *error when the address cannot be opened, for
    // example because another program holds the port.
    bool listen(const MetricsAddress &address, QString *error);
    void close();
    bool isListening() const;
    // The address and port really listened on (the port chosen when 0 was asked).
    MetricsAddress serverAddress() const;

    int openConnections() const { return int(m_connections.size()); }
    qint64 scrapesServed() const { return m_scrapes; }
    // Connections dropped to make room for newer ones.
    qint64 connectionsDropped() const { return m_dropped; }

    // The current body (rendered again when stale).
    const QByteArray &body();

private:
    struct Connection {
        int fd = -1;
        QTcpSocket *socket = nullptr; // given once the connection is kept
        QHostAddress peer;
        qint64 acceptedMs = 0; // on m_clock
        QByteArray request;    // the request head read so far
        bool answered = false;
    };
    using Connections = std::list<Connection>;

    void acceptBatch();
    void keepWithinLimits();
    void open(Connections::iterator it);
    bool dropOldestIdle(const QHostAddress *peer);
    void drop(Connections::iterator it);
    void forget(QTcpSocket *socket);
    void readRequest(Connection &c);
    void answer(Connection &c, int code, const char *reason, const QByteArray &contentType, const QByteArray &body);
    void outOfDescriptors();
    void sweep();

    MonitorEngine *m_engine;
    QTcpServer *m_server = nullptr;       // binds and listens
    QSocketNotifier *m_accept = nullptr;  // connections waiting on its socket
    QElapsedTimer m_clock;
    QTimer *m_sweep = nullptr;            // closes connections past their bounds
    Limits m_limits;
    QByteArray m_body;
    MetricsText::Renderer m_renderer;
    bool m_rebuild = true;         // the list changed: every row again
    bool m_reassemble = false;     // rows changed or the observer started or stopped
    std::vector<int> m_changedRows;
    QElapsedTimer m_rendered;
    // The open connections, oldest first, and how many each peer holds.
    Connections m_connections;
    QHash<QTcpSocket *, Connections::iterator> m_bySocket;
    QHash<QHostAddress, int> m_perPeer;
    qint64 m_scrapes = 0;
    qint64 m_dropped = 0;
};
