#pragma once

// SendMail: the SMTP sender that delivers alert e-mails.
//
// One message at a time, asynchronously on the GUI thread: writing
// Action = TMailAction::Send_Mail takes a copy of the properties, returns at
// once, and the send then advances on the events of its connection. Every
// send ends exactly once; OnDone is posted after it has ended (busy is
// already false when it runs).
//
// Typical use (the alert dispatcher):
//     mail->setFROM_Address(options.mail);
//     mail->setSMTP_Server(options.smtp);
//     mail->setSMTP_Port(port);                 // low 16 bits, 25 when not a number
//     mail->setTO_Address(profile.recipient);
//     mail->setSubject(options.subject);
//     mail->setMailText(lines);                 // placeholders already filled
//     mail->setAction(TMailAction::Send_Mail);  // refused (smAlreadyBusy) while busy
//
// How it hangs together: SmtpDialogue reads the server's replies and says
// what to write next, MimeMessage builds the message, MailTransport (a
// member) owns the connection with its TLS; the sender carries out the
// steps the first two hand out, in order, on the third. Writing never waits
// and never lets other events run: what the socket cannot take yet goes out
// when it can, and the next step waits for it.
//
// Texts are QStrings; on the wire they are Windows-1252 bytes where the code
// page can hold the text and UTF-8 otherwise (see MimeMessage). Every send
// ends with TO_Address, TO_Name, ListTo, Listcc and ListBcc empty.
//
// Security and login (all off by default, which gives the plain dialogue
// of HELO, MAIL, RCPT, DATA and QUIT byte for byte):
//     mail->setSecurity(SendMail::SecurityStartTls); // or SecurityTls: TLS from the first byte
//     mail->setUserName(user);                  // a login: AUTH PLAIN or LOGIN
//     mail->setPassword(password);              // any characters
//     mail->setAcceptUntrustedCertificate(false);
// With a security setting or a user name the sender greets with EHLO (HELO
// when the server answers 5xx), sends STARTTLS and EHLO again, then logs in
// with the first of PLAIN and LOGIN that the server offers. The password
// never leaves before TLS is up unless the security setting is None. A
// failed handshake or refused certificate ends the send with smTlsError
// ("TLS handshake failed: certificate has expired"), a refused login with
// smLoginRefused ("Login refused: 535 ..."), a server that offers no method
// we know with smNoLoginMethod. A server that refuses STARTTLS or does not
// offer it is told QUIT before the connection is closed.
//
// Whether to try again: after an error, LastErrorTransient() says whether a
// later try may succeed (no connection, a time-out, a 4xx reply) or not (a
// 5xx reply, a refused certificate or login), and LastReplyCode() gives the
// code of the reply that ended the send.
//
// Safety rules of this sender:
//   - a server that stops answering ends the send (TimeoutConnect,
//     TimeoutArp, TimeoutReply; smConnectTimeOut "Connection timed out");
//   - CR and LF in header values and addresses go out as blanks, so no value
//     can add a header line or an SMTP command;
//   - an empty reply line ends the send with smProtocolError "Unexpected
//     response: ", and so does a reply line longer than MaxReplyLine
//     without CR LF;
//   - each send has a generation of its own: a handler that lets events run
//     (and a new send begin) never sees the old send act again;
//   - the silence bound (TimeoutReply) runs only while the server owes an
//     answer or room for our bytes, never while a handler of ours runs;
//   - after the server's answer to QUIT the sender closes the connection
//     itself instead of waiting for the server to close it.

#include "mail/mailcodes.h"
#include "mail/mailtransport.h"
#include "mail/mimemessage.h"
#include "mail/smtpdialogue.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

class SendMail : public QObject
{
    Q_OBJECT

public:
    // Events: (Sender, code, addinfo). Unset handlers are skipped.
    using MailInfoEvent = std::function<void(SendMail *sender, SendMailInfo info, const QString &addInfo)>;
    using MailErrorEvent = std::function<void(SendMail *sender, SendMailError error, const QString &addInfo)>;
    using FeedDataEvent = std::function<void(SendMail *sender, QString &data)>;
    using DoneEvent = std::function<void(SendMail *sender)>;

    explicit SendMail(QObject *parent = nullptr);
    ~SendMail() override;

    // Server: a value whose first character is a digit is a dotted IPv4
    // address used as it is, and so is an IPv6 address (with or without
    // brackets); anything else is a host name resolved before connecting
    // (its first IPv4 address, else its first IPv6 one). An empty value
    // leaves the server in force unchanged.
    QString SMTP_Server() const { return m_server; }
    void setSMTP_Server(const QString &server);

    QString FROM_Name() const { return m_fromName; }
    void setFROM_Name(const QString &v) { m_fromName = v; }
    QString FROM_Address() const { return m_fromAddress; }
    void setFROM_Address(const QString &v) { m_fromAddress = v; }
    QString TO_Name() const { return m_toName; }
    void setTO_Name(const QString &v) { m_toName = v; }
    QString TO_Address() const { return m_toAddress; }
    void setTO_Address(const QString &v) { m_toAddress = v; }
    QString Subject() const { return m_subject; }
    void setSubject(const QString &v) { m_subject = v; }
    quint16 SMTP_Port() const { return m_port; }
    void setSMTP_Port(quint16 v) { m_port = v; }

    // Writing Action: Send_Mail starts a send, Cancel_SendMail ends the send
    // under way (last error smCanceled, no error report) or, when idle, lets
    // a connection kept open go; None does nothing.
    TMailAction Action() const { return TMailAction::None; }
    void setAction(TMailAction action);

    MailInfoEvent OnMailInfo;
    MailErrorEvent OnMailError;

    QStringList MailText() const { return m_mailText; }
    void setMailText(const QStringList &lines) { m_mailText = lines; }

    // Recipient entries: "address|display name" (the name optional).
    QStringList Listcc() const { return m_listCc; }
    void setListcc(const QStringList &v) { m_listCc = v; }
    QStringList ListBcc() const { return m_listBcc; }
    void setListBcc(const QStringList &v) { m_listBcc = v; }
    QStringList ListTo() const { return m_listTo; }
    void setListTo(const QStringList &v) { m_listTo = v; }

    // File names, sent base64-encoded in a multipart/mixed message.
    QStringList Attachments() const { return m_attachments; }
    void setAttachments(const QStringList &v) { m_attachments = v; }

    // Extra header lines "Name: value".
    QStringList Headers() const { return m_headers; }
    void setHeaders(const QStringList &v) { m_headers = v; }

    // Asked for more body text after MailText until it leaves data empty.
    FeedDataEvent OnFeedData;

    bool KeepConnectionOpen() const { return m_keepOpen; }
    void setKeepConnectionOpen(bool v) { m_keepOpen = v; }

    // True once the first send has begun.
    bool WinsockStarted() const { return m_started; }

    QString Version() const { return m_version; }
    void setVersion(const QString &v) { m_version = v; }

    // Seconds (0 = none) the sender waits for a connect and for the name of
    // the server. The defaults are 30 s each, so that a dead server or a
    // hung name lookup cannot keep it busy for ever.
    int TimeoutConnect() const { return m_transport.connectTimeout(); }
    void setTimeoutConnect(int seconds) { m_transport.setConnectTimeout(seconds); }
    int TimeoutArp() const { return m_transport.resolveTimeout(); }
    void setTimeoutArp(int seconds) { m_transport.setResolveTimeout(seconds); }

    // TimeoutReply: seconds the dialogue may wait, once connected, for a
    // complete reply or for room to write, without any progress; when it
    // runs out the send ends with smConnectTimeOut "Connection timed out".
    // 0 = none. Default 60.
    int TimeoutReply() const { return m_timeoutReply; }
    void setTimeoutReply(int seconds) { m_timeoutReply = seconds; }

    DoneEvent OnDone;

    // Security of the connection and the login.
    enum Security { SecurityNone = 0, SecurityStartTls = 1, SecurityTls = 2 };
    Security security() const { return m_security; }
    void setSecurity(Security v) { m_security = v; }
    QString UserName() const { return m_user; }
    void setUserName(const QString &v) { m_user = v; }
    void setPassword(const QString &v) { m_password = v; }
    bool AcceptUntrustedCertificate() const { return m_acceptUntrusted; }
    void setAcceptUntrustedCertificate(bool v) { m_acceptUntrusted = v; }
    // Trust anchors besides the system's (none in the program).
    QList<QSslCertificate> ExtraCaCertificates() const { return m_extraCa; }
    void setExtraCaCertificates(const QList<QSslCertificate> &certs) { m_extraCa = certs; }

    // The generation of the send under way (or of the last one); it grows
    // with every send started.
    quint64 Generation() const { return m_generation; }

    // State, for callers and tests.
    bool Busy() const { return m_busy; }
    SendMailError LastMailError() const { return m_lastMailError; }
    // How the last send that failed ended: the code of the server's reply
    // that ended it (0 when no reply did), and whether trying again later
    // may deliver the message.
    int LastReplyCode() const { return m_lastReplyCode; }
    bool LastErrorTransient() const { return m_lastTransient; }
    // Whether the last TLS connection resumed the session of an earlier one.
    bool LastTlsResumed() const { return m_lastTlsResumed; }
    // The connection's socket, -1 when there is none.
    int Socket() const { return m_transport.descriptor(); }
    bool Connected() const { return m_transport.isConnected(); }

    static QString LocalHostName() { return MailTransport::localHostName(); }
    // Whether this machine can do TLS at all.
    static bool TlsSupported() { return TlsChannel::supported(); }

    // Longest partial reply line kept while waiting for its CR LF; a server
    // sending more than this without a line end ends the send with
    // smProtocolError.
    static constexpr int MaxReplyLine = SmtpDialogue::MaxReplyLine;

private:
    void startSend();
    bool takeProperties();
    bool current(quint64 generation) const { return generation == m_generation && m_busy && !m_ended; }
    void info(SendMailInfo what, const QString &addInfo = QString());
    void leaveHandler();
    void run(const MailSteps &steps);
    void pump();
    void execute(const MailStep &step);
    bool flushBatch();
    void writeMessage();
    void reportError(SendMailError error, const QString &text, int replyCode, bool transient, bool quitFirst = false);
    void reportSocketError(int winsockError);
    void clearRecipients();
    void abortSend();
    void endSend();
    void doneNotice(quint64 generation);
    void armSilence();
    void silenceExpired();

    // Connection events.
    void resolved(int error);
    void connected(int error);
    void received(const QByteArray &bytes);
    void closed(int error);
    void timedOut();

    // Published values.
    QString m_server;
    bool m_serverIsAddress = false;
    QString m_fromName, m_fromAddress, m_toName, m_toAddress, m_subject;
    quint16 m_port = 25;
    QStringList m_mailText, m_listCc, m_listBcc, m_listTo, m_attachments, m_headers;
    bool m_keepOpen = false;
    QString m_version;
    int m_timeoutReply = 60;
    Security m_security = SecurityNone;
    QString m_user, m_password;
    bool m_acceptUntrusted = false;
    QList<QSslCertificate> m_extraCa;

    // The send under way: values taken at its start.
    struct Send {
        QString server;
        bool serverIsAddress = false;
        quint16 port = 25;
        bool acceptUntrusted = false;
        QList<QSslCertificate> extraCa;
        MailMessage message;
    } m_send;

    MailTransport m_transport;
    std::unique_ptr<SmtpDialogue> m_dialogue;
    std::deque<MailStep> m_steps; // steps handed out and not yet carried out
    QByteArray m_batch;           // bytes of consecutive Send steps, written together
    QTimer m_silence;

    bool m_started = false;
    bool m_busy = false;
    bool m_ended = false;
    bool m_connectedUp = false;  // the connection of this send is up
    int m_closedWith = -1;       // the server closed (error number) and that is still to be handled
    bool m_pumping = false;
    int m_handlerDepth = 0;      // handlers of ours running (they may run event loops)
    bool m_donePending = false;
    quint64 m_generation = 0;
    SendMailError m_lastMailError = smNone;
    int m_lastReplyCode = 0;
    bool m_lastTransient = false;
    bool m_lastTlsResumed = false;
};
