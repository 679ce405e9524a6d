// The SMTP sender with STARTTLS, TLS on connect and login, against a real
// server (aiosmtpd) whose certificates come from a private CA: delivery,
// every way TLS or the login can fail, and IPv6.

#include "scriptedsmtp.h"
#include "tlspeer.h"

#include "mail/inetmail.h"

#include <QtTest>

// Each slot builds its own TlsPeer, SendMail and MailRecorder, but keptSessionsStayWithTheirRules
// shows that a TLS session kept by one SendMail is resumed by a later one, so what one send leaves
// behind can reach the next.
class TestSendMailTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void delivered_data();
    void delivered();
    void refused_data();
    void refused();
    void ipv6();
    void keptSessionsStayWithTheirRules();

private:
    // Sends a/b from s@example.test to r@example.test; returns once done.
    void send(SendMail &mail, MailRecorder &rec, const QString &server, quint16 port);
};

void TestSendMailTls::initTestCase()
{
    // QFAIL rather than QSKIP, so a build without a TLS backend reports failure instead of passing
    // with every TLS case skipped.
    if (!SendMail::TlsSupported())
        QFAIL("Qt has no TLS backend here (package libqt6network6 with OpenSSL)");
}

void TestSendMailTls::send(SendMail &mail, MailRecorder &rec, const QString &server, quint16 port)
{
    // The recorder is attached before setAction starts the send, so it sees every report from the
    // very first step.
    rec.attach(mail);
    mail.setSMTP_Server(server);
    mail.setSMTP_Port(port);
    mail.setFROM_Address(QStringLiteral("s@example.test"));
    mail.setTO_Address(QStringLiteral("r@example.test"));
    mail.setSubject(QStringLiteral("Test"));
    mail.setMailText({QStringLiteral("a"), QStringLiteral("b")});
    mail.setTimeoutReply(10);
    mail.setAction(TMailAction::Send_Mail);
    // Waits up to 20 s for the single end report; the short wait after it and the second compare
    // catch a send that reports its end twice.
    QTRY_COMPARE_WITH_TIMEOUT(rec.done, 1, 20000);
    QTest::qWait(100);
    QCOMPARE(rec.done, 1);
}

void TestSendMailTls::delivered_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QStringList>("peerOptions");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("acceptUntrusted");
    QTest::addColumn<QString>("mechanism"); // the AUTH line as traced

    // The column holds plain ints, so the enum values are stored as int here and turned back into
    // SendMail::Security in delivered().
    const int starttls = SendMail::SecurityStartTls, tls = SendMail::SecurityTls;
    // The traced AUTH PLAIN line carries its token masked as ****, while AUTH LOGIN goes out with
    // no argument on that line.
    QTest::newRow("STARTTLS, AUTH PLAIN") << "starttls" << "good" << QStringList() << starttls << "s3cret" << false
                                          << "AUTH PLAIN ****";
    // With PLAIN excluded the peer offers only LOGIN, so the sender must fall back to it.
    QTest::newRow("STARTTLS, AUTH LOGIN only")
        << "starttls" << "good" << QStringList{"--exclude", "PLAIN"} << starttls << "s3cret" << false << "AUTH LOGIN";
    QTest::newRow("TLS on connect") << "tls" << "good" << QStringList() << tls << "s3cret" << false
                                    << "AUTH PLAIN ****";
    // A password with every kind of character goes through as it is.
    const QString odd = QString::fromUtf8("p\u00e4ss w\u00f6rd:%\"'\\\u20ac\u4e2d");
    // The peer is told the same password with --password, so the login succeeds only if the string
    // reaches the server unchanged.
    QTest::newRow("password of any characters")
        << "starttls" << "good" << QStringList{"--password", odd} << starttls << odd << false << "AUTH PLAIN ****";
    // A self-signed certificate that the CA from peer.ca() does not vouch for goes through only
    // because acceptUntrusted is true.
    QTest::newRow("self-signed, accepted by choice")
        << "starttls" << "selfsigned" << QStringList() << starttls << "s3cret" << true << "AUTH PLAIN ****";
}

void TestSendMailTls::delivered()
{
    QFETCH(QString, mode);
    QFETCH(QString, cert);
    QFETCH(QStringList, peerOptions);
    QFETCH(int, security);
    QFETCH(QString, password);
    QFETCH(bool, acceptUntrusted);
    QFETCH(QString, mechanism);

    TlsPeer peer;
    START_TLS_PEER(peer, mode, cert, peerOptions);
    SendMail mail;
    MailRecorder rec;
    // The peer's private CA is trusted on top of the system's, which is what lets the "good"
    // certificate pass the check.
    mail.setExtraCaCertificates(peer.ca());
    mail.setSecurity(SendMail::Security(security));
    mail.setUserName(QStringLiteral("alice"));
    mail.setPassword(password);
    mail.setAcceptUntrustedCertificate(acceptUntrusted);
    // The server is named "localhost", the name that the good certificate carries and that the
    // othername one in refused_data lacks.
    send(mail, rec, QStringLiteral("localhost"), peer.port());
    // QList::value(0) gives an empty pair when there are no errors, so the failure message can be
    // built even on success.
    QVERIFY2(rec.errors.isEmpty(), qPrintable(rec.errors.value(0).second));
    QCOMPARE(rec.infoTexts(smMessageAccepted).size(), 1);
    // The peer stores the message on its own time, so this polls instead of checking once.
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 5000);
    const QByteArray got = peer.messages().first();
    // The peer records the envelope, a blank line and then the data, so the envelope addresses are
    // checked at the start of what it got.
    QVERIFY(got.startsWith("MAIL FROM:<s@example.test>\r\nRCPT TO:<r@example.test>\r\n\r\n"));
    QVERIFY(got.endsWith("\r\n\r\na\r\nb\r\n\r\n"));

    // The trace: EHLO, STARTTLS and EHLO again, then the login; the
    // password never shows.
    const QStringList out = rec.infoTexts(smTraceOut);
    // Only the first word of each traced command is kept, so the order of verbs can be compared
    // apart from their arguments.
    QStringList verbs;
    for (const QString &line : out)
        verbs << line.trimmed().section(QLatin1Char(' '), 0, 0);
    // Only the first few verbs are compared: with STARTTLS the EHLO is sent again over TLS before
    // the login.
    const QStringList expectedStart = mode == "starttls"
                                          ? QStringList{"EHLO", "STARTTLS", "EHLO", mechanism.section(' ', 0, 0)}
                                          : QStringList{"EHLO", mechanism.section(' ', 0, 0)};
    QCOMPARE(verbs.mid(0, expectedStart.size()), expectedStart);
    // The whole traced line, CRLF included, must appear exactly, which pins down how the mechanism
    // and its mask are shown.
    QVERIFY(out.contains(mechanism + "\r\n"));
    // Both the password and the base64 of its UTF-8 bytes are searched for; the second covers AUTH
    // LOGIN, which sends the password base64-encoded on a line of its own.
    for (const QString &line : out)
        QVERIFY2(!line.contains(password) && !line.contains(QString::fromLatin1(password.toUtf8().toBase64())),
                 qPrintable(line));
}

void TestSendMailTls::refused_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QStringList>("peerOptions");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text"); // ends in '*': a prefix

    // As in delivered_data, the error column holds ints that refused() compares after int(...).
    const int tlsError = smTlsError, login = smLoginRefused;
    // The text ends in '*' because the server's own 535 reply text follows the fixed part; only
    // that part is compared.
    QTest::newRow("wrong password") << "starttls" << "good" << QStringList() << "localhost" << "wrong" << login
                                    << "Login refused: 535*";
    QTest::newRow("expired certificate") << "starttls" << "expired" << QStringList() << "localhost" << "s3cret"
                                         << tlsError << "TLS handshake failed: certificate has expired";
    QTest::newRow("self-signed certificate") << "starttls" << "selfsigned" << QStringList() << "localhost"
                                             << "s3cret" << tlsError << "TLS handshake failed: self-signed certificate";
    QTest::newRow("certificate for another name")
        << "starttls" << "othername" << QStringList() << "localhost" << "s3cret" << tlsError
        << "TLS handshake failed: certificate is for another host name";
    QTest::newRow("expired, TLS on connect") << "tls" << "expired" << QStringList() << "localhost" << "s3cret"
                                             << tlsError << "TLS handshake failed: certificate has expired";
}

void TestSendMailTls::refused()
{
    QFETCH(QString, mode);
    QFETCH(QString, cert);
    QFETCH(QStringList, peerOptions);
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(int, error);
    QFETCH(QString, text);

    TlsPeer peer;
    START_TLS_PEER(peer, mode, cert, peerOptions);
    SendMail mail;
    MailRecorder rec;
    mail.setExtraCaCertificates(peer.ca());
    // Only the mode decides the security, and no row accepts untrusted certificates, so each bad
    // certificate must be refused.
    mail.setSecurity(mode == "tls" ? SendMail::SecurityTls : SendMail::SecurityStartTls);
    mail.setUserName(QStringLiteral("alice"));
    mail.setPassword(password);
    send(mail, rec, server, peer.port());
    // Exactly one error: a refused send must not report a second failure as it shuts down.
    QCOMPARE(rec.errors.size(), 1);
    QCOMPARE(int(rec.errors.first().first), error);
    if (text.endsWith('*'))
        QVERIFY2(rec.errors.first().second.startsWith(text.chopped(1)), qPrintable(rec.errors.first().second));
    else
        QCOMPARE(rec.errors.first().second, text);
    // After a refusal nothing was delivered, the sender is idle again and its socket is released,
    // which Socket() shows as -1.
    QVERIFY(peer.messages().isEmpty());
    QVERIFY(!mail.Busy());
    QCOMPARE(mail.Socket(), -1);
    // A refused certificate ends the send before any login.
    if (error == smTlsError)
        for (const QString &line : rec.infoTexts(smTraceOut))
            QVERIFY2(!line.startsWith("AUTH"), qPrintable(line));
}

void TestSendMailTls::ipv6()
{
    // The same server on ::1, named by address with and without brackets:
    // plain as today, and with STARTTLS, the certificate naming ::1.
    for (const QString &mode : {QStringLiteral("plain"), QStringLiteral("starttls")}) {
        TlsPeer peer;
        // The peer listens only on ::1 and asks for no login, so no user name or password is set
        // below.
        START_TLS_PEER(peer, mode, QStringLiteral("good"), (QStringList{"--host", "::1", "--no-auth"}));
        for (const QString &server : {QStringLiteral("::1"), QStringLiteral("[::1]")}) {
            SendMail mail;
            MailRecorder rec;
            mail.setExtraCaCertificates(peer.ca());
            // In plain mode the CA is set but never needed, since no TLS is started.
            if (mode == "starttls")
                mail.setSecurity(SendMail::SecurityStartTls);
            send(mail, rec, server, peer.port());
            QVERIFY2(rec.errors.isEmpty(), qPrintable(mode + " " + server + ": " + rec.errors.value(0).second));
            // Both spellings, with and without brackets, report the bare address ::1 as the
            // connected server.
            QCOMPARE(rec.infoTexts(smServerConnected), QStringList{"::1"});
        }
        // Two messages per peer: one for each spelling of the address.
        QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 2, 5000);
    }
}

void TestSendMailTls::keptSessionsStayWithTheirRules()
{
    // The second mail to a server resumes the first one's session; a
    // session kept while any certificate was accepted never lets a mail
    // that demands a trusted one skip the check.
    TlsPeer peer;
    // No extra CA is set here, so the self-signed certificate is refused unless untrusted
    // certificates are accepted.
    START_TLS_PEER(peer, QStringLiteral("starttls"), QStringLiteral("selfsigned"), QStringList());
    for (int i = 0; i < 2; ++i) {
        SendMail mail;
        MailRecorder rec;
        mail.setSecurity(SendMail::SecurityStartTls);
        mail.setUserName(QStringLiteral("alice"));
        mail.setPassword(QStringLiteral("s3cret"));
        mail.setAcceptUntrustedCertificate(true);
        send(mail, rec, QStringLiteral("localhost"), peer.port());
        QVERIFY2(rec.errors.isEmpty(), qPrintable(rec.errors.value(0).second));
        // Only the second loop pass resumes the session, so a kept session outlives the SendMail
        // that made it.
        QCOMPARE(mail.LastTlsResumed(), i == 1);
    }
    // This sender does not accept untrusted certificates, so the session kept by the lenient sends
    // must not be resumed to get round the check.
    SendMail strict;
    MailRecorder rec;
    strict.setSecurity(SendMail::SecurityStartTls);
    strict.setUserName(QStringLiteral("alice"));
    strict.setPassword(QStringLiteral("s3cret"));
    send(strict, rec, QStringLiteral("localhost"), peer.port());
    QCOMPARE(rec.errors.size(), 1);
    QCOMPARE(rec.errors.first().second, QStringLiteral("TLS handshake failed: self-signed certificate"));
    // A refused certificate is not worth another try, so the error is marked as not transient.
    QVERIFY(!strict.LastErrorTransient());
    // Only the two lenient sends delivered; the strict one added nothing.
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 2, 5000);
}

QTEST_GUILESS_MAIN(TestSendMailTls)
#include "test_sendmail_tls.moc"
