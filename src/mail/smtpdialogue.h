#pragma once

// SmtpDialogue: the client side of one SMTP conversation, without a socket
// and without an event loop. It is told what happened (the connection is
// up, bytes arrived, TLS is ready, the server closed, the server kept
// silent) and answers with the steps to take next (MailStep): lines to
// write, reports, TLS to begin, the message to write, the end of the send.
//
// The plain dialogue is HELO, MAIL FROM, one RCPT TO per recipient, DATA,
// the message and QUIT. With a security setting or a user name it greets
// with EHLO (HELO when the server answers 5xx), asks for STARTTLS and greets
// again over TLS, and logs in with the first of PLAIN and LOGIN the server
// offers. A reply line is judged by its first character ("4", "5" or "-"
// refuse) and, for four characters or more, its fourth ("-": more lines of
// the same reply follow); any other final line is acceptance.
//
// Reply lines are taken one at a time (nextLine), so that the caller can
// carry out one line's steps before the next line is read; a dialogue that
// has ended (failed or finished) answers nothing more.

#include "mail/mailstep.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class SmtpDialogue
{
public:
    enum Security { SecurityNone = 0, SecurityStartTls = 1, SecurityTls = 2 };

    struct Settings {
        QByteArray localHost;          // the name given with HELO and EHLO
        QByteArray from;               // MAIL FROM address
        QList<QByteArray> recipients;  // RCPT TO addresses in order; not empty
        Security security = SecurityNone;
        QString user, password;        // a login when user is not empty
        bool keepOpen = false;         // end after acceptance instead of QUIT
    };

    // Longest partial reply line kept while waiting for its CR LF; more
    // than this without a line end ends the send.
    static constexpr int MaxReplyLine = 4096;

    explicit SmtpDialogue(const Settings &settings);

    // The connection to the server is up (TLS from the first byte begins
    // now; the greeting is awaited).
    MailSteps connected();
    // The connection of the last message is still up: go on as if the
    // server had just answered HELO.
    MailSteps continueOnOpenConnection();
    // The TLS handshake that a StartTls step began has succeeded or failed.
    // A refused certificate is for good; other handshake failures may pass.
    MailSteps tlsReady();
    MailSteps tlsFailed(const QString &reason, bool certificateRefused);

    // Bytes received from the server, in order.
    void feed(const QByteArray &bytes);
    // Whether nextLine has something to handle.
    bool hasLine() const;
    // Handles the next complete reply line; *finalReply tells whether it
    // ended a reply (the server owes nothing more until we write).
    MailSteps nextLine(bool *finalReply = nullptr);

    // The server closed the connection, without or with a socket error.
    MailSteps serverClosed();
    MailSteps socketFailed(int winsockError);
    // The server has kept silent too long while it owed an answer.
    MailSteps silenceExpired();

    bool over() const { return m_over; }
    bool accepted() const { return m_accepted; }
    bool tlsActive() const { return m_tls; }

private:
    enum class State {
        AwaitingGreeting,
        HeloSent,
        MailSent,
        RcptSent,
        DataSent,
        MessageSent,
        QuitSent,
        TlsConnecting,
        EhloSent,
        HeloFallbackSent,
        StartTlsSent,
        TlsHandshake,
        AuthPlainSent,
        AuthLoginSent,
        AuthUserSent,
        AuthPasswordSent
    };

    MailSteps reply(const QByteArray &line, bool *finalReply);
    void advance(MailSteps &steps);
    void afterGreeting(MailSteps &steps);
    void afterCapabilities(MailSteps &steps);
    void sendMailFrom(MailSteps &steps);
    void sendRecipient(MailSteps &steps, const QByteArray &address);
    void line(MailSteps &steps, const QByteArray &text);
    void fail(MailSteps &steps, MailStep step);
    bool extended() const;

    Settings m_settings;
    State m_state = State::AwaitingGreeting;
    bool m_over = false;
    bool m_accepted = false;
    bool m_tls = false;
    bool m_authenticated = false;
    int m_nextRecipient = 0;
    QByteArray m_lastRecipient;
    // A recipient was refused for now (4xx), none for good: a DATA refused
    // for want of recipients may succeed later.
    bool m_recipientDeferred = false;
    bool m_recipientRefused = false;
    QStringList m_capabilities; // of the last EHLO reply, upper-cased
    QStringList m_replyLines;   // of the EHLO reply being read
    QByteArray m_input;         // received, not yet handled
    qsizetype m_inputStart = 0; // where the next line begins in m_input
};
