// The SMTP dialogue on its own, fed server replies as a script: the
// commands it answers with, how each conversation ends, whether a failure
// is worth another try, and that the reply lines read the same however the
// bytes are split.

#include "mail/smtpdialogue.h"

#include <QtTest>

namespace
{

using Script = QList<QByteArray>;

// What a conversation came to: the bytes written (the message stands as
// "<message>\r\n"), the end, and the steps that asked for TLS.
struct Run {
    QByteArray wire;
    // For example "fail <error> 451 transient", or "... permanent quit" when the dialogue asks for
    // QUIT before failing.
    QString end; // "finish", "finish+close" or "fail <error> <code> transient|permanent [quit]"
    int tlsStarts = 0;
    QStringList badAddresses;
};

// The kind is matched by substring, so "starttls+login" turns on both STARTTLS and the login;
// without "starttls" the security stays at its default.
SmtpDialogue::Settings settings(const QString &kind)
{
    SmtpDialogue::Settings s;
    s.localHost = "client.test";
    s.from = "s@example.test";
    s.recipients = {"r1@example.test", "r2@example.test"};
    if (kind.contains(QLatin1String("starttls")))
        s.security = SmtpDialogue::SecurityStartTls;
    if (kind.contains(QLatin1String("login"))) {
        s.user = QStringLiteral("alice");
        s.password = QStringLiteral("s3cret");
    }
    return s;
}

// Plays the server's side: each script entry is what the server sends next,
// and TLS, when asked for, is up after it. byteByByte feeds one byte at a
// time.
Run play(const QString &kind, const Script &script, bool byteByByte)
{
    // Each call starts a fresh dialogue, so the whole-chunk and byte-by-byte runs of one row never
    // share state.
    SmtpDialogue d(settings(kind));
    Run run;
    bool tlsAsked = false;
    auto carryOut = [&](const MailSteps &steps) {
        for (const MailStep &s : steps) {
            // Inside the lambda a failed QVERIFY only leaves the lambda, but the test is still
            // marked failed.
            QVERIFY2(run.end.isEmpty(), "a step after the end");
            switch (s.kind) {
            case MailStep::Send:
                run.wire += s.bytes;
                break;
            case MailStep::SendMessage:
                run.wire += "<message>\r\n";
                break;
            case MailStep::StartTls:
                tlsAsked = true;
                ++run.tlsStarts;
                break;
            case MailStep::Report:
                // Of all reports only refused addresses are kept, with their text.
                if (s.info == smBadAddress)
                    run.badAddresses << s.text;
                break;
            case MailStep::Fail:
                run.end = QStringLiteral("fail %1 %2 %3%4")
                              .arg(int(s.error))
                              .arg(s.replyCode)
                              .arg(s.transient ? QLatin1String("transient") : QLatin1String("permanent"))
                              .arg(s.quitFirst ? QLatin1String(" quit") : QLatin1String(""));
                break;
            case MailStep::Finish:
                run.end = s.close ? QStringLiteral("finish+close") : QStringLiteral("finish");
                break;
            }
        }
    };
    // The steps from connected() come first; in these scripts nothing is written until the
    // greeting has been read.
    carryOut(d.connected());
    for (const QByteArray &chunk : script) {
        const QList<QByteArray> pieces = [&] {
            QList<QByteArray> out;
            if (!byteByByte)
                return QList<QByteArray>{chunk};
            for (char c : chunk)
                out << QByteArray(1, c);
            return out;
        }();
        for (const QByteArray &piece : pieces) {
            // Every complete line is drained after each piece, since one piece can finish several
            // lines, as with a two-line greeting.
            d.feed(piece);
            while (d.hasLine())
                carryOut(d.nextLine());
        }
        // TLS is reported ready only after the whole chunk has been fed, so anything sent in the
        // same chunk as the go-ahead arrives while the connection is still in the clear.
        if (tlsAsked) {
            tlsAsked = false;
            carryOut(d.tlsReady());
        }
    }
    // If the script ran out before the dialogue ended, the server hanging up decides the end:
    // "finish" once the message was accepted, otherwise a failure.
    if (run.end.isEmpty())
        carryOut(d.serverClosed());
    return run;
}

// The wire for a plain delivery to both recipients: HELO, since plain sends no login and no
// STARTTLS.
const QByteArray Plain = "HELO client.test\r\nMAIL FROM:<s@example.test>\r\nRCPT TO:<r1@example.test>\r\n"
                         "RCPT TO:<r2@example.test>\r\nDATA\r\n<message>\r\nQUIT\r\n";
// One reply for each command in Plain, in order; later rows reuse the part from the MAIL reply on
// with mid(2).
const Script Accepting{"220 hi\r\n", "250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                       "250 queued\r\n", "221 bye\r\n"};

} // namespace

class TestSmtpDialogue : public QObject
{
    Q_OBJECT

private slots:
    void conversations_data();
    void conversations();
    void overlongLineEndsTheSend();
    void silence();
};

void TestSmtpDialogue::conversations_data()
{
    QTest::addColumn<QString>("kind"); // plain, starttls, login or starttls+login
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("end");

    const QString proto = QString::number(smProtocolError), tls = QString::number(smTlsError),
                  login = QString::number(smLoginRefused), premature = QString::number(smPrematureDisconnect);

    QTest::newRow("delivered") << "plain" << Accepting << Plain << "finish+close";
    QTest::newRow("greeting in two lines, one HELO")
        << "plain" << Script{"220-one\r\n220 two\r\n"} + Accepting.mid(1) << Plain << "finish+close";
    // Without the 221 the script stops after "250 queued"; the message was accepted, so the
    // hang-up still counts as a finish, only without a close.
    QTest::newRow("server closes after the message is accepted")
        << "plain" << Accepting.mid(0, 7) << Plain << "finish";
    // The script ends after the reply to MAIL, so RCPT for r1 is the last thing written, and the
    // end is transient with code 0.
    QTest::newRow("server closes before acceptance")
        << "plain" << Accepting.mid(0, 3) << Plain.left(Plain.indexOf("RCPT TO:<r2")) << "fail " + premature + " 0 transient";
    QTest::newRow("4xx to MAIL: try later")
        << "plain" << Script{"220 hi\r\n", "250 hello\r\n", "451 4.3.0 busy\r\n"}
        << Plain.left(Plain.indexOf("RCPT")) << "fail " + proto + " 451 transient";
    QTest::newRow("5xx to MAIL: for good")
        << "plain" << Script{"220 hi\r\n", "250 hello\r\n", "550 5.7.1 no\r\n"} << Plain.left(Plain.indexOf("RCPT"))
        << "fail " + proto + " 550 permanent";
    // A line that does not begin with a code fails at the greeting, so nothing at all is written.
    QTest::newRow("no reply code at all")
        << "plain" << Script{"-220 what\r\n"} << QByteArray() << "fail " + proto + " 0 transient";
    // Both recipients get only 4xx replies, so when DATA is then refused the failure is still
    // worth another try.
    QTest::newRow("every recipient put off, DATA refused: try later")
        << "plain" << Script{"220 hi\r\n", "250 hello\r\n", "250 ok\r\n", "450 busy\r\n", "451 later\r\n", "554 none\r\n"}
        << Plain.left(Plain.indexOf("<message>")) << "fail " + proto + " 554 transient";
    // One recipient refused with 550 makes DATA's refusal permanent.
    QTest::newRow("a recipient refused for good, DATA refused: for good")
        << "plain" << Script{"220 hi\r\n", "250 hello\r\n", "250 ok\r\n", "450 busy\r\n", "550 unknown\r\n", "554 none\r\n"}
        << Plain.left(Plain.indexOf("<message>")) << "fail " + proto + " 554 permanent";

    const QByteArray ehlo = "EHLO client.test\r\n";
    // The PLAIN token is the base64 of NUL, "alice", NUL, "s3cret": 1 + 5 + 1 + 6 = 13 bytes, so
    // the length must be given for the NULs to be kept.
    const QByteArray plainToken = "AUTH PLAIN " + QByteArray("\0alice\0s3cret", 13).toBase64() + "\r\n";
    const QByteArray afterLogin = "MAIL FROM:<s@example.test>\r\nRCPT TO:<r1@example.test>\r\n"
                                  "RCPT TO:<r2@example.test>\r\nDATA\r\n<message>\r\nQUIT\r\n";
    // The second EHLO goes out over TLS; of LOGIN and PLAIN the dialogue picks PLAIN.
    QTest::newRow("STARTTLS and login")
        << "starttls+login"
        << Script{"220 hi\r\n", "250-hello\r\n250 STARTTLS\r\n", "220 go ahead\r\n",
                  "250-hello again\r\n250 AUTH LOGIN PLAIN\r\n", "235 ok\r\n"} +
               Accepting.mid(2)
        << ehlo + "STARTTLS\r\n" + ehlo + plainToken + afterLogin << "finish+close";
    // What a server sends in the clear after its go-ahead is no reply over
    // TLS: had it counted, the login would have gone out at once.
    QTest::newRow("text after the STARTTLS go-ahead does not count")
        << "starttls+login"
        << Script{"220 hi\r\n", "250 STARTTLS\r\n", "220 go ahead\r\n250 AUTH PLAIN\r\n554 injected\r\n",
                  "250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 5.7.8 no\r\n"}
        << ehlo + "STARTTLS\r\n" + ehlo + "AUTH LOGIN\r\nYWxpY2U=\r\nczNjcmV0\r\n" << "fail " + login + " 535 permanent";
    // A 454 to AUTH puts the login off, which is worth another try.
    QTest::newRow("login put off: try later")
        << "login" << Script{"220 hi\r\n", "250 AUTH PLAIN\r\n", "454 4.7.0 try later\r\n"} << ehlo + plainToken
        << "fail " + login + " 454 transient";
    QTest::newRow("STARTTLS refused for now: QUIT, try later")
        << "starttls" << Script{"220 hi\r\n", "250 STARTTLS\r\n", "454 4.7.0 not now\r\n"} << ehlo + "STARTTLS\r\n"
        << "fail " + tls + " 454 transient quit";
    // An EHLO reply without STARTTLS ends the send for good, with QUIT first and no reply code.
    QTest::newRow("STARTTLS not offered: QUIT, for good")
        << "starttls" << Script{"220 hi\r\n", "250-hello\r\n250 AUTH PLAIN\r\n"} << ehlo
        << "fail " + tls + " 0 permanent quit";
    // After the 502 to EHLO the dialogue falls back to HELO, whose reply offers no login method,
    // so a send that must log in cannot go on.
    QTest::newRow("EHLO unknown: HELO instead")
        << "login" << Script{"220 hi\r\n", "502-what\r\n502 is that\r\n", "250 hello\r\n"}
        << ehlo + "HELO client.test\r\n" << "fail " + QString::number(smNoLoginMethod) + " 0 permanent";
}

void TestSmtpDialogue::conversations()
{
    QFETCH(QString, kind);
    QFETCH(Script, script);
    QFETCH(QByteArray, wire);
    QFETCH(QString, end);
    // Every row runs twice, whole chunks and single bytes, and both runs must write the same bytes
    // and end the same way.
    for (const bool byteByByte : {false, true}) {
        const Run run = play(kind, script, byteByByte);
        QCOMPARE(run.wire, wire);
        QCOMPARE(run.end, end);
    }
}

void TestSmtpDialogue::overlongLineEndsTheSend()
{
    SmtpDialogue d(settings(QStringLiteral("plain")));
    d.connected();
    // Exactly MaxReplyLine bytes with no line end: still no line.
    d.feed("220-" + QByteArray(SmtpDialogue::MaxReplyLine - 4, 'x'));
    QVERIFY(!d.hasLine()); // still within the bound
    // One byte beyond the bound ends the line as a failure, without waiting for its CRLF.
    d.feed("y");
    QVERIFY(d.hasLine());
    const MailSteps steps = d.nextLine();
    QCOMPARE(steps.size(), 1);
    QCOMPARE(steps.first().kind, MailStep::Fail);
    QCOMPARE(steps.first().error, smProtocolError);
    // The failure text is the fixed prefix followed by the first MaxReplyLine bytes of the reply.
    QCOMPARE(steps.first().text.size(), QStringLiteral("Unexpected response: ").size() + SmtpDialogue::MaxReplyLine);
    QVERIFY(d.over());
    // Once the dialogue is over, later input makes no lines and a server hang-up makes no steps.
    d.feed("\r\n250 late\r\n");
    QVERIFY(!d.hasLine());
    QVERIFY(d.serverClosed().isEmpty());
}

void TestSmtpDialogue::silence()
{
    // Silence before acceptance is a failure worth another try; silence
    // after the answer to the message (only QUIT unanswered) is delivery.
    SmtpDialogue before(settings(QStringLiteral("plain")));
    before.connected();
    // With nothing answered, silence is a connect timeout worth another try.
    const MailSteps timedOut = before.silenceExpired();
    QCOMPARE(timedOut.size(), 1);
    QCOMPARE(timedOut.first().error, smConnectTimeOut);
    QVERIFY(timedOut.first().transient);

    SmtpDialogue after(settings(QStringLiteral("plain")));
    after.connected();
    // Accepting.mid(0, 7) runs up to "250 queued": the message is accepted and only the reply to
    // QUIT is missing.
    for (const QByteArray &reply : Accepting.mid(0, 7)) {
        after.feed(reply);
        while (after.hasLine())
            after.nextLine();
    }
    QVERIFY(after.accepted());
    const MailSteps done = after.silenceExpired();
    QCOMPARE(done.size(), 1);
    // Silence after acceptance ends as a finish that closes the connection.
    QCOMPARE(done.first().kind, MailStep::Finish);
    QVERIFY(done.first().close);
}

QTEST_GUILESS_MAIN(TestSmtpDialogue)
#include "test_smtpdialogue.moc"
