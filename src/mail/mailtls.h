#pragma once

// TLS on one connected non-blocking socket, with OpenSSL: the client
// handshake (certificate checked against the system's trust anchors plus
// any given, and against the server's name), then plain text both ways.
//
// One OpenSSL context serves every connection made under the same rules
// (whether untrusted certificates are accepted, which extra anchors), and
// the session of the last good handshake with a server (name and port) is
// kept, so the next mail to it resumes that session instead of running the
// full handshake and the certificate checks again. A session never crosses
// from one set of rules to another.
//
// Every call returns at once: Progress says whether it finished or what the
// socket must be ready for before the call is made again.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <memory>

class TlsChannel
{
public:
    struct Options {
        QString peerName;       // host name or address the certificate must name
        quint16 port = 0;       // with the name, the key of the kept session
        bool acceptUntrusted = false;
        QList<QSslCertificate> extraAnchors;
    };

    enum class Progress { Done, WantRead, WantWrite, Closed, Failed };

    TlsChannel();
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    // Prepares TLS on the connected socket fd; false (failure() says why)
    // when it cannot be set up at all.
    bool begin(int fd, const Options &options);
    // Runs the handshake as far as the socket allows.
    Progress handshake();
    // Writes up to n bytes of plain text; *written says how many were taken.
    Progress write(const char *data, qint64 n, qint64 *written);
    // Reads up to n bytes of plain text into data; *got says how many.
    // Closed: the server ended the connection.
    Progress read(char *data, qint64 n, qint64 *got);
    // Plain text already decrypted and waiting to be read.
    bool hasPending() const;
    // Ends TLS politely (a close-notify, if the socket takes it).
    void shutdown();

    // After Failed: the reason in a person's words, whether it was the
    // certificate that was refused, and the socket's error (Winsock number,
    // 0 when the failure was not the socket's).
    QString failure() const { return m_failure; }
    bool certificateRefused() const { return m_certificateRefused; }
    int socketError() const { return m_socketError; }

    // Whether the handshake resumed a kept session.
    bool resumed() const;

    static bool supported();

private:
    Progress outcome(int result, const char *doing);

    struct Private;
    std::unique_ptr<Private> d;
    QString m_failure;
    bool m_certificateRefused = false;
    int m_socketError = 0;
};
