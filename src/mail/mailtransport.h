#pragma once

// MailTransport: the mail sender's one TCP connection (IPv4 or IPv6) and
// everything under it: name resolution, a non-blocking connect with its
// time bound, TLS on the same connection when asked, and an output queue,
// so that a write never waits: what the socket cannot take now goes out
// when it can, in order.
//
// Every handler runs from the event loop of the thread that owns the
// object, never from inside a call of this class. Errors are Winsock
// numbers (10061 refused, 10054 reset, 11001 name not found, ...), so that
// the sender's error table reads the same everywhere.
//
// Handlers (unset ones are skipped):
//   onResolved(error)     the name resolution ended; 0: resolvedAddress()
//   onConnected(error)    the connect ended; 0: the connection is up (on an
//                         error the socket is already closed)
//   onReceived(bytes)     data from the server, in order
//   onClosed(error)       the server closed (0) or the connection broke;
//                         the socket is already closed
//   onTimedOut()          the connect or resolution bound ran out; the
//                         socket is already closed
//   onTlsReady()          the handshake startTls began succeeded
//   onTlsFailed(reason, certificateRefused)
//                         it failed; the socket is already closed
//   onWritten()           queued output went out (some or all of it)

#include "mail/mailtls.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

class MailTransport : public QObject
{
    Q_OBJECT

public:
    // Host names longer than this are refused at once (the longest name DNS
    // can carry).
    static constexpr int MaxHostName = 253;

    explicit MailTransport(QObject *parent = nullptr);
    ~MailTransport() override;

    std::function<void(int error)> onResolved;
    std::function<void(int error)> onConnected;
    std::function<void(const QByteArray &bytes)> onReceived;
    std::function<void(int error)> onClosed;
    std::function<void()> onTimedOut;
    std::function<void()> onTlsReady;
    std::function<void(const QString &reason, bool certificateRefused)> onTlsFailed;
    std::function<void()> onWritten;

    // Bounds in seconds (0: none) on the wait for a connect and for a name.
    int connectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int seconds) { m_connectTimeout = seconds; }
    int resolveTimeout() const { return m_resolveTimeout; }
    void setResolveTimeout(int seconds) { m_resolveTimeout = seconds; }

    // Starts resolving a host name (its first IPv4 address, else its first
    // IPv6 one). Returns 0 when started, else the error.
    int resolve(const QString &hostName);
    QHostAddress resolvedAddress() const { return m_resolved; }

    // Starts a connect to an address given as text: a dotted IPv4 address
    // (anything inet_aton takes) or an IPv6 one, with or without brackets.
    // Returns 0 when under way, else the error (10049 for a text that is
    // not an address, for 0.0.0.0 and for the broadcast address).
    int connectTo(const QString &address, quint16 port);
    int connectTo(const QHostAddress &address, quint16 port);
    // True when the text is an IPv6 address, in brackets or without.
    static bool isIPv6Literal(const QString &text);

    // Queues bytes for the server and sends what the socket takes now.
    // Returns 0, or the error when the connection is broken.
    int write(const QByteArray &bytes);
    // Bytes queued and not yet taken by the socket (or by TLS).
    qint64 bytesToWrite() const { return m_out.size() - m_outStart; }

    // Begins TLS on the connection; ends in onTlsReady or onTlsFailed.
    void startTls(const TlsChannel::Options &options);
    bool tlsActive() const { return m_tls && m_tlsReady; }
    bool tlsResumed() const { return m_tls && m_tls->resumed(); }

    // While held, nothing is read: what the server sends waits in the
    // socket until reading is let go again.
    void holdReading(bool hold);

    // Cancels a resolution, stops the bounds, ends TLS and closes the
    // socket; queued output is dropped. No handler runs.
    void close();

    bool isConnected() const { return m_connected; }
    int descriptor() const { return m_fd; }
    QHostAddress peerAddress() const { return m_peer; }

    static QString localHostName();

private:
    void startDeadline(int seconds);
    void deadlineReached();
    void readReady();
    void writeReady();
    void readSome();
    int flush();
    void advanceHandshake(bool fromCall);
    void connectionBroke(int error);
    void dropNotifiers();
    void updateWriteNotifier();
    void scheduleRead();
    int openSocket(int family);

    int m_fd = -1;
    bool m_connecting = false;
    bool m_connected = false;
    bool m_held = false;
    bool m_readWaiting = false;
    quint64 m_connection = 0; // grows with every close, so a handler's caller can tell
    QHostAddress m_peer;
    QHostAddress m_resolved;
    QObject *m_lookup = nullptr;
    QTimer m_deadline;
    int m_connectTimeout = 0;
    int m_resolveTimeout = 0;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_out;
    qsizetype m_outStart = 0;
    bool m_wantWrite = false;      // the socket must become writable before we go on
    bool m_writeWantsRead = false; // TLS must read before it can write again
    bool m_readWantsWrite = false; // TLS must write before it can read again
    std::unique_ptr<TlsChannel> m_tls;
    bool m_handshaking = false;
    bool m_tlsReady = false;
    bool m_readScheduled = false;
};
