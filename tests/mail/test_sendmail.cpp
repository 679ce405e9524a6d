// The SMTP sender against a scripted server on loopback: the dialogue, the
// message lines as they cross the wire, and every way a send can end.

#include "scriptedsmtp.h"

#include "mail/inetmail.h"

#include <QtTest>

namespace
{

// Sender and recipient used by every test; messages on the wire are compared against these
// addresses.
const QString Sender = QStringLiteral("s@example.test");
const QString Recipient = QStringLiteral("r@example.test");

// Sets up a send to the loopback server on the given port, with the body lines "a" and "b" that
// ExampleMessage expects.
void prepare(SendMail &m, quint16 port)
{
    m.setSMTP_Server(QStringLiteral("127.0.0.1"));
    m.setSMTP_Port(port);
    m.setFROM_Address(Sender);
    m.setTO_Address(Recipient);
    m.setSubject(QStringLiteral("Test"));
    m.setMailText({QStringLiteral("a"), QStringLiteral("b")});
}

// Waits for the send to end, then lets events run a little longer so that
// a second OnDone or a late error would be seen.
bool finish(MailRecorder &r, int timeoutMs = 10000)
{
    // Polls every 10 ms until the done count rises, giving up after the timeout.
    QElapsedTimer t;
    t.start();
    while (r.done == 0 && t.elapsed() < timeoutMs)
        QTest::qWait(10);
    if (r.done == 0)
        return false;
    // The extra 300 ms lets a second OnDone or a late error show up before the counts are checked.
    QTest::qWait(300);
    return true;
}

QByteArray hostLine()
{
    // The greeting the sender uses without login settings; the login rows expect EHLO instead.
    return "HELO " + SendMail::LocalHostName().toLatin1() + "\r\n";
}

// The message exactly as sent: two blanks after "From:" and after the subject, each body line with
// CRLF, then an empty line and the closing dot. The reported size is 6, the bytes of "a\r\nb\r\n".
const QByteArray ExampleMessage = "From:  <s@example.test>\r\n"
                                  "To: r@example.test;\r\n"
                                  "Subject: Test  \r\n"
                                  "Mime-Version: 1.0\r\n"
                                  "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                                  "\r\n"
                                  "a\r\n"
                                  "b\r\n"
                                  "\r\n"
                                  ".\r\n";

} // namespace

class TestSendMail : public QObject
{
    Q_OBJECT

private slots:
    void exampleDialogue();
    void messageOnTheWire_data();
    void messageOnTheWire();
    void sendEndsWithError_data();
    void sendEndsWithError();
    void finalLinesOfAnyNumberAreAcceptance_data();
    void finalLinesOfAnyNumberAreAcceptance();
    void loginAndSecurityDialogue_data();
    void loginAndSecurityDialogue();
    void multiLineGreetingAndDrippedReplies();
    void everyRecipientRefused();
    void emptyRecipientMakesNoConnection();
    void sendWhileBusyIsRefused();
    void consecutiveSendsGoToTheirOwnRecipients();
    void keepConnectionOpen();
    void cancelEndsWithoutErrorReport();
    void connectFailures_data();
    void connectFailures();
    void hostNameIsResolvedFirst();
    void quitWithoutAnswerOrClose_data();
    void quitWithoutAnswerOrClose();
    void pipelinedRepliesAreHandledInTurn();
    void largeBodyWaitsForTheServer();
    void attachmentsAndFedBody();
    void failuresSayWhetherToTryAgain_data();
    void failuresSayWhetherToTryAgain();
};

void TestSendMail::exampleDialogue()
{
    ScriptedSmtp server;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    // Busy right after the call: the send goes on in the event loop.
    QVERIFY(mail.Busy());
    QVERIFY(finish(rec));

    // The whole dialogue, in order, on one connection, ending in QUIT.
    QCOMPARE(server.received, hostLine() + "MAIL FROM:<s@example.test>\r\nRCPT TO:<r@example.test>\r\nDATA\r\n" +
                                  ExampleMessage + "QUIT\r\n");
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(rec.done, 1);
    QVERIFY(!rec.busyAtDone);
    QCOMPARE(rec.infoTexts(smServerConnected), QStringList{"127.0.0.1"});
    // A dotted address is connected to directly, so no resolving notice appears.
    QCOMPARE(rec.indexOf(smResolvingAddress), -1);
    QCOMPARE(rec.infoTexts(smRecipient), QStringList{Recipient});
    QCOMPARE(rec.infoTexts(smMessageSize), QStringList{"6"});
    // Six bytes fit into one progress piece, whose text is the running total.
    QCOMPARE(rec.infoTexts(smSendingMessage), QStringList{"6"});
    QCOMPARE(rec.infoTexts(smMessageAccepted).size(), 1);
    // Incoming trace lines lose their CRLF, while outgoing ones keep it, as hostLine shows.
    QCOMPARE(rec.infoTexts(smTraceIn).first(), QStringLiteral("220 scripted ESMTP"));
    QCOMPARE(rec.infoTexts(smTraceOut).first(), QString::fromLatin1(hostLine()));
    // Each send goes only to the recipients set for it.
    QVERIFY(mail.TO_Address().isEmpty());
    QCOMPARE(mail.LastMailError(), smNone);
}

void TestSendMail::messageOnTheWire_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("body");
    // Each expected value runs from the Subject line to the closing dot; the From and To lines are
    // prefixed in messageOnTheWire.
    QTest::addColumn<QByteArray>("expected"); // from the Subject line to the closing "."

    const QByteArray plain = "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n";
    const QByteArray qp = plain + "Content-Transfer-Encoding: quoted-printable\r\n";

    // The charset label says what the bytes are: é is a Windows-1252 byte.
    const QByteArray qp1252 = "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=\"windows-1252\"\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n";
    const QByteArray qpUtf8 = "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n";
    // é fits Windows-1252, so that charset is named. The first encoded line holds 71 x and a soft
    // break; the next holds the other 29 x, é encoded, and the body line's CRLF written as =0D=0A.
    QTest::newRow("100 x in quoted-printable") << "Test" << QStringList{QString(100, 'x') + QChar(0xE9)}
                                               << "Subject: Test  \r\n" + qp1252 + "\r\n" + QByteArray(71, 'x') +
                                                      "=\r\n" + QByteArray(29, 'x') + "=E9=0D=0A\r\n.\r\n";
    // A character outside Windows-1252 switches the whole body to UTF-8 bytes.
    QTest::newRow("text beyond Windows-1252 is UTF-8, labelled so")
        << "Test" << QStringList{QString::fromUtf8("Да")}
        << "Subject: Test  \r\n" + qpUtf8 + "\r\n=D0=94=D0=B0=0D=0A\r\n.\r\n";
    // € is not in ISO-8859-1 but is in Windows-1252, so the encoded word names Windows-1252; its
    // blank becomes "_".
    QTest::newRow("subject in Windows-1252 only") << QString::fromUtf8("5 €") << QStringList{"a"}
                                                  << "Subject: =?windows-1252?Q?5_=80?=  \r\n" + plain +
                                                         "\r\na\r\n\r\n.\r\n";
    // These characters fit no single-byte charset, so the word is UTF-8.
    QTest::newRow("subject beyond Windows-1252") << QString::fromUtf8("中😀") << QStringList{"a"}
                                                 << "Subject: =?UTF-8?Q?=E4=B8=AD=F0=9F=98=80?=  \r\n" + plain +
                                                        "\r\na\r\n\r\n.\r\n";
    // 100 characters of three encoded bytes each: the word is cut after the
    // last whole character that fits, and still closed.
    QByteArray cutWord = "=?UTF-8?Q?";
    // A character is added only while "Subject: " (9), one more character (9) and "?=" (2) still
    // fit in 253. Starting from 10, that allows 25 characters of the 100: a 237-byte word, a
    // 248-byte line with its two blanks, so left(253) cuts nothing.
    while (cutWord.size() + 9 + 9 + 2 <= 253)
        cutWord += "=E4=B8=AD";
    cutWord += "?=";
    QTest::newRow("long encoded subject cut between characters")
        << QString(100, QChar(0x4e2d)) << QStringList{"a"}
        << ("Subject: " + cutWord + "  ").left(253) + "\r\n" + plain + "\r\na\r\n\r\n.\r\n";
    // A tab alone is enough for quoted-printable, with the us-ascii charset kept.
    QTest::newRow("tab and blank encoded")
        << "Test" << QStringList{"a b\tc"} << "Subject: Test  \r\n" + qp + "\r\na=20b=09c=0D=0A\r\n.\r\n";
    // Only a leading dot is doubled: "." becomes "..", "..x" becomes "...x", and "a." is left as
    // it is.
    QTest::newRow("dot lines doubled") << "Test" << QStringList{".", "..x", "a."}
                                       << "Subject: Test  \r\n" + plain + "\r\n..\r\n...x\r\na.\r\n\r\n.\r\n";
    // The soft break after 71 x puts the dot at the start of a wire line, so it is doubled even
    // though it is mid-line in the text.
    QTest::newRow("dot after a soft break doubled")
        << "Test" << QStringList{QString(71, 'x') + ".\t"}
        << "Subject: Test  \r\n" + qp + "\r\n" + QByteArray(71, 'x') + "=\r\n..=09=0D=0A\r\n.\r\n";
    QTest::newRow("lone line breaks become CR LF")
        << "Test" << QStringList{"one\ntwo\rthree"}
        << "Subject: Test  \r\n" + plain + "\r\none\r\ntwo\r\nthree\r\n\r\n.\r\n";
    // With no body, the empty line ending the headers is followed directly by the dot.
    QTest::newRow("no body") << "Test" << QStringList{} << "Subject: Test  \r\n" + plain + "\r\n.\r\n";
    // An empty subject leaves out the Subject line entirely.
    QTest::newRow("no subject") << "" << QStringList{"a"} << plain + "\r\na\r\n\r\n.\r\n";
    QTest::newRow("Q-encoded subject") << QString::fromUtf8("Gr\u00FC\u00DFe") << QStringList{"a"}
                                       << "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=  \r\n" + plain + "\r\na\r\n\r\n.\r\n";
    QTest::newRow("Q-encoding of blank, equals, question mark, underscore")
        << QString::fromUtf8("\u00E9 a=b?c_d") << QStringList{"a"}
        << "Subject: =?ISO-8859-1?Q?=E9_a=3Db=3Fc=5Fd?=  \r\n" + plain + "\r\na\r\n\r\n.\r\n";
    // 9 + 244 = 253: the subject is cut to fill the line, leaving no room for the usual two
    // trailing blanks.
    QTest::newRow("300-character subject cut to a 253-character line")
        << QString(300, 's') << QStringList{"a"}
        << "Subject: " + QByteArray(244, 's') + "\r\n" + plain + "\r\na\r\n\r\n.\r\n";
    // CR and LF each become a blank, so the text after them stays inside the Subject line instead
    // of starting a header of its own.
    QTest::newRow("line break in the subject becomes a blank")
        << "Hi\r\nBcc: evil@example.test" << QStringList{"a"}
        << "Subject: Hi  Bcc: evil@example.test  \r\n" + plain + "\r\na\r\n\r\n.\r\n";
}

void TestSendMail::messageOnTheWire()
{
    QFETCH(QString, subject);
    QFETCH(QStringList, body);
    QFETCH(QByteArray, expected);

    ScriptedSmtp server;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setSubject(subject);
    mail.setMailText(body);
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QVERIFY2(rec.errors.isEmpty(), qPrintable(rec.errors.value(0).second));
    QCOMPARE(server.messages.size(), 1);
    const QByteArray head = "From:  <s@example.test>\r\nTo: r@example.test;\r\n";
    QCOMPARE(server.messages.first(), head + expected);
}

void TestSendMail::sendEndsWithError_data()
{
    QTest::addColumn<QList<QByteArray>>("greeting");
    QTest::addColumn<QByteArray>("verb");  // the command whose reply is replaced ("" for none)
    QTest::addColumn<QByteArray>("reply"); // its reply
    QTest::addColumn<int>("dripMs");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text"); // ends in '*': a prefix

    const QList<QByteArray> hello{"220 hi\r\n"};
    // The three error kinds the rows end in.
    const int proto = smProtocolError, timeout = smConnectTimeOut, premature = smPrematureDisconnect;

    QTest::newRow("4xx to HELO") << hello << QByteArray("HELO") << QByteArray("421 busy\r\n") << 0 << proto
                                 << "Unexpected response: 421 busy";
    QTest::newRow("5xx to MAIL") << hello << QByteArray("MAIL") << QByteArray("553 sender refused\r\n") << 0 << proto
                                 << "Unexpected response: 553 sender refused";
    QTest::newRow("5xx to RCPT, then to DATA") << hello << QByteArray("RCPT") << QByteArray("550 no such user\r\n") << 0
                                               << proto << "Unexpected response: 554 no valid recipients";
    QTest::newRow("5xx to the message") << hello << QByteArray(".") << QByteArray("552 too big\r\n") << 0 << proto
                                        << "Unexpected response: 552 too big";
    QTest::newRow("refusing greeting") << QList<QByteArray>{"554 go away\r\n"} << QByteArray() << QByteArray() << 0
                                       << proto << "Unexpected response: 554 go away";
    QTest::newRow("never answers") << QList<QByteArray>{ScriptedSmtp::Silent} << QByteArray() << QByteArray() << 0
                                   << timeout << "Connection timed out";
    QTest::newRow("silent after HELO") << hello << QByteArray("HELO") << ScriptedSmtp::Silent << 0 << timeout
                                       << "Connection timed out";
    QTest::newRow("silent after the message")
        << hello << QByteArray(".") << ScriptedSmtp::Silent << 0 << timeout << "Connection timed out";
    QTest::newRow("closes on MAIL") << hello << QByteArray("MAIL") << ScriptedSmtp::Close << 0 << premature
                                    << "Prematurely Disconnected";
    QTest::newRow("closes after the greeting") << QList<QByteArray>{"220 hi\r\n", ScriptedSmtp::Close} << QByteArray()
                                               << QByteArray() << 0 << premature << "Prematurely Disconnected";
    QTest::newRow("empty line") << QList<QByteArray>{"\r\n"} << QByteArray() << QByteArray() << 0 << proto
                                << "Unexpected response: ";
    QTest::newRow("dash first") << QList<QByteArray>{"-220 hi\r\n"} << QByteArray() << QByteArray() << 0 << proto
                                << "Unexpected response: -220 hi";
    // A line with no end is reported as a protocol error, with its kept text bounded.
    QTest::newRow("1 MB without a line end") << QList<QByteArray>{QByteArray(1 << 20, 'x')} << QByteArray()
                                             << QByteArray() << 0 << proto << "Unexpected response: xxxx*";
    // An answer that never reaches a final line ends in the reply timeout, not in an error about
    // its length.
    QTest::newRow("endless continuation lines")
        << QList<QByteArray>{QByteArray("220-more\r\n").repeated(20000)} << QByteArray() << QByteArray() << 0 << timeout
        << "Connection timed out";
    // 40 bytes at one per second take longer than the 2-second reply bound, so slow progress still
    // ends in the timeout.
    QTest::newRow("drips one byte a second, no line end")
        << QList<QByteArray>{"220 " + QByteArray(40, 'x')} << QByteArray() << QByteArray() << 1000 << timeout
        << "Connection timed out";
}

void TestSendMail::sendEndsWithError()
{
    QFETCH(QList<QByteArray>, greeting);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, reply);
    QFETCH(int, dripMs);
    QFETCH(int, error);
    QFETCH(QString, text);

    ScriptedSmtp server;
    server.greeting = greeting;
    server.dripMs = dripMs;
    if (!verb.isEmpty())
        server.replies[verb] = reply;
    if (verb == "RCPT")
        server.replies["DATA"] = "554 no valid recipients\r\n";
    SendMail mail;
    // The reply bound is 2 s, so finish() waits up to 15 s to cover every row.
    mail.setTimeoutReply(2);
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec, 15000));

    QCOMPARE(rec.errors.size(), 1);
    QCOMPARE(int(rec.errors.first().first), error);
    if (text.endsWith('*')) {
        QVERIFY(rec.errors.first().second.startsWith(text.chopped(1)));
        // The partial line kept is bounded, not the megabyte that came.
        QVERIFY(rec.errors.first().second.size() <= SendMail::MaxReplyLine + 32);
    } else {
        QCOMPARE(rec.errors.first().second, text);
    }
    QCOMPARE(int(mail.LastMailError()), error);
    QCOMPARE(rec.done, 1);
    QVERIFY(!rec.busyAtDone);
    QVERIFY(!mail.Busy());
    // A single connection: a failed send is not retried.
    QCOMPARE(server.connections, 1);
    // The recipient is cleared even after a failure, so the next send needs one set again.
    QVERIFY(mail.TO_Address().isEmpty());
    // No socket remains once the send has ended.
    QCOMPARE(mail.Socket(), -1);
    if (verb == "RCPT") {
        QCOMPARE(rec.infoTexts(smBadAddress), QStringList{Recipient});
        QVERIFY(server.received.contains("\r\nDATA\r\n"));
    }
    if (error == smPrematureDisconnect)
        QCOMPARE(rec.infoTexts(smServerDisconnected).size(), 1);
}

void TestSendMail::finalLinesOfAnyNumberAreAcceptance_data()
{
    QTest::addColumn<QList<QByteArray>>("greeting");
    QTest::addColumn<QByteArray>("verb"); // the command whose reply is replaced ("" for none)
    QTest::addColumn<QByteArray>("reply");

    // Only the first character decides, and a line of up to three
    // characters is final: none of these refuses anything.
    const QList<QByteArray> hello{"220 hi\r\n"};
    QTest::newRow("greeting without a code") << QList<QByteArray>{"hello there\r\n"} << QByteArray() << QByteArray();
    QTest::newRow("greeting of one character") << QList<QByteArray>{"2\r\n"} << QByteArray() << QByteArray();
    QTest::newRow("greeting of two digits") << QList<QByteArray>{"25\r\n"} << QByteArray() << QByteArray();
    QTest::newRow("three characters, no dash") << QList<QByteArray>{"22-\r\n"} << QByteArray() << QByteArray();
    QTest::newRow("words to RCPT") << hello << QByteArray("RCPT") << QByteArray("ok\r\n");
    // A 1xx reply to MAIL counts as acceptance, like the 2xx a server would normally send.
    QTest::newRow("a 1xx code to MAIL") << hello << QByteArray("MAIL") << QByteArray("199 fine\r\n");
}

void TestSendMail::finalLinesOfAnyNumberAreAcceptance()
{
    QFETCH(QList<QByteArray>, greeting);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, reply);

    ScriptedSmtp server;
    server.greeting = greeting;
    if (!verb.isEmpty())
        server.replies[verb] = reply;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QVERIFY2(rec.errors.isEmpty(), qPrintable(rec.errors.value(0).second));
    QCOMPARE(rec.infoTexts(smMessageAccepted).size(), 1);
    QCOMPARE(server.messages.value(0), ExampleMessage);
    QVERIFY(server.received.startsWith(hostLine()));
}

using Replies = QHash<QByteArray, QByteArray>;

void TestSendMail::loginAndSecurityDialogue_data()
{
    QTest::addColumn<int>("security");
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<QByteArray>("dialogue"); // what the server received up to MAIL FROM (or all of it)
    QTest::addColumn<int>("error");           // smNone: delivered
    QTest::addColumn<QString>("text");        // ends in '*': a prefix

    const QByteArray host = SendMail::LocalHostName().toLatin1();
    const QByteArray ehlo = "EHLO " + host + "\r\n";
    // PLAIN sends a NUL, the user, a NUL and the password (1 + 5 + 1 + 6 = 13 bytes),
    // base64-encoded, on the AUTH line itself.
    const QByteArray plain = "AUTH PLAIN " + QByteArray("\0alice\0s3cret", 13).toBase64() + "\r\n";
    const int none = SendMail::SecurityNone, starttls = SendMail::SecurityStartTls;
    // Builds a reply table with the given EHLO reply and an AUTH that is accepted at once.
    auto offering = [](const QByteArray &ehloReply) {
        QHash<QByteArray, QByteArray> r{{"EHLO", ehloReply}};
        r.insert("AUTH", "235 2.7.0 ok\r\n");
        return r;
    };

    QTest::newRow("no security, AUTH PLAIN")
        << none << offering("250-hi\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n") << ehlo + plain << int(smNone)
        << QString();
    QHash<QByteArray, QByteArray> login = offering("250-hi\r\n250 AUTH LOGIN\r\n");
    // LOGIN is a three-step exchange: each 334 asks for the next base64 line, and the table has an
    // entry for each line the sender writes after AUTH LOGIN.
    login["AUTH"] = "334 VXNlcm5hbWU6\r\n";
    login["YWXP"] = "334 UGFzc3dvcmQ6\r\n"; // after the user name "YWxpY2U="
    login["CZNJ"] = "235 ok\r\n";            // after the password "czNjcmV0"
    QTest::newRow("no security, AUTH LOGIN") << none << login << ehlo + "AUTH LOGIN\r\nYWxpY2U=\r\nczNjcmV0\r\n"
                                             << int(smNone) << QString();
    // A refused EHLO falls back to HELO; with no methods offered, the error lists "(none)".
    QTest::newRow("EHLO unknown: HELO, and no login method")
        << none << offering("502 what is EHLO\r\n") << ehlo + hostLine() << int(smNoLoginMethod)
        << "Login failed: the server offers no login method this program knows (none)";
    // The error names the methods the server offered, here one the sender does not use.
    QTest::newRow("only CRAM-MD5 offered")
        << none << offering("250-hi\r\n250 AUTH CRAM-MD5\r\n") << ehlo << int(smNoLoginMethod)
        << "Login failed: the server offers no login method this program knows (CRAM-MD5)";
    QTest::newRow("login refused") << none
                                   << QHash<QByteArray, QByteArray>{{"EHLO", "250 AUTH PLAIN\r\n"},
                                                                    {"AUTH", "535 5.7.8 bad credentials\r\n"}}
                                   << ehlo + plain << int(smLoginRefused) << "Login refused: 535 5.7.8 bad credentials";
    // With STARTTLS chosen, nothing of the login ever goes out in the clear;
    // a server that does not offer it or refuses it hears QUIT.
    QTest::newRow("STARTTLS not offered") << starttls << offering("250-hi\r\n250 AUTH PLAIN\r\n")
                                          << ehlo + "QUIT\r\n" << int(smTlsError)
                                          << "TLS handshake failed: the server offers no STARTTLS";
    QHash<QByteArray, QByteArray> drop = offering("250-hi\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n");
    // "220 go ahead" followed by a close: the handshake has nothing to talk to.
    drop["STAR"] = "220 go ahead\r\n" + ScriptedSmtp::Close;
    QTest::newRow("drops the connection after STARTTLS")
        << starttls << drop << ehlo + "STARTTLS\r\n" << int(smTlsError)
        << "TLS handshake failed: the server closed the connection";
    QHash<QByteArray, QByteArray> refuse = drop;
    refuse["STAR"] = "454 4.7.0 TLS not available\r\n";
    QTest::newRow("STARTTLS refused") << starttls << refuse << ehlo + "STARTTLS\r\nQUIT\r\n" << int(smTlsError)
                                      << "STARTTLS refused: 454 4.7.0 TLS not available";
    // The server answers the TLS hello with plain text (rawAnswer below).
    Replies garbage = drop;
    garbage["STAR"] = "220 go ahead\r\n";
    QTest::newRow("handshake fails") << starttls << garbage << QByteArray() << int(smTlsError)
                                     << "TLS handshake failed: *";
}

void TestSendMail::loginAndSecurityDialogue()
{
    QFETCH(int, security);
    QFETCH(Replies, replies);
    QFETCH(QByteArray, dialogue);
    QFETCH(int, error);
    QFETCH(QString, text);

    ScriptedSmtp server;
    for (auto it = replies.cbegin(); it != replies.cend(); ++it)
        server.replies[it.key()] = it.value();
    // After a command starting "STAR", the server sends rawAnswer in reply to whatever comes next,
    // which is the TLS hello in the "handshake fails" row.
    server.rawAfterVerb = "STAR";
    server.rawAnswer = "500 this is not TLS at all\r\n";
    SendMail mail;
    // A 5-second reply bound, well inside the 15 s that finish() waits.
    mail.setTimeoutReply(5);
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setSecurity(SendMail::Security(security));
    mail.setUserName(QStringLiteral("alice"));
    mail.setPassword(QStringLiteral("s3cret"));
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec, 15000));

    if (error == smNone) {
        QVERIFY2(rec.errors.isEmpty(), qPrintable(rec.errors.value(0).second));
        // With login succeeding, the dialogue checked runs only up to MAIL FROM.
        QVERIFY(server.received.startsWith(dialogue + "MAIL FROM:<s@example.test>\r\n"));
        QCOMPARE(server.messages.value(0), ExampleMessage);
    } else {
        QCOMPARE(rec.errors.size(), 1);
        QCOMPARE(int(rec.errors.first().first), error);
        if (text.endsWith('*'))
            QVERIFY2(rec.errors.first().second.startsWith(text.chopped(1)), qPrintable(rec.errors.first().second));
        else
            QCOMPARE(rec.errors.first().second, text);
        if (!dialogue.isEmpty())
            QCOMPARE(server.received, dialogue);
        // No message is delivered after any login or TLS failure.
        QVERIFY(server.messages.isEmpty());
        QCOMPARE(rec.done, 1);
        QVERIFY(!mail.Busy());
        QCOMPARE(mail.Socket(), -1);
    }
    // The password is never in the trace, and before TLS never on the wire
    // unless the security setting is None.
    for (const QString &line : rec.infoTexts(smTraceOut))
        QVERIFY2(!line.contains(QLatin1String("s3cret")) && !line.contains(QLatin1String("czNjcmV0")) &&
                     !line.contains(QLatin1String("AGFsaWNlAHMzY3JldA")),
                 qPrintable(line));
    if (security != SendMail::SecurityNone)
        QVERIFY(!server.received.contains("AUTH"));
}

void TestSendMail::multiLineGreetingAndDrippedReplies()
{
    ScriptedSmtp server;
    // A two-line greeting in two chunks 300 ms apart, each chunk dripped byte by byte.
    server.greeting = {"220-first line\r\n", "220 second line\r\n"};
    server.chunkDelayMs = 300;
    server.dripMs = 3;
    server.replies["HELO"] = "250-hello\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(rec.done, 1);
    // HELO went out once, only after the last line of the greeting.
    QCOMPARE(server.receivedAtChunk.size(), 2);
    // HELO must not go out after only the first greeting line.
    QVERIFY(!server.receivedAtChunk[1].contains("HELO"));
    QCOMPARE(server.received.count("HELO"), 1);
    QCOMPARE(server.received.count("MAIL FROM"), 1);
    QCOMPARE(server.messages.size(), 1);
    // Each line of a multi-line reply is traced on its own, without its CRLF.
    QCOMPARE(rec.infoTexts(smTraceIn).mid(0, 5),
             (QStringList{"220-first line", "220 second line", "250-hello", "250-PIPELINING", "250 8BITMIME"}));
}

void TestSendMail::everyRecipientRefused()
{
    ScriptedSmtp server;
    server.replies["RCPT"] = "550 unknown\r\n";
    server.replies["DATA"] = "503 no valid recipients\r\n";
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    // The part after "|" is a display name; only the address goes into RCPT TO.
    mail.setListTo({"b@example.test|Bee"});
    mail.setListcc({"c@example.test"});
    mail.setListBcc({"d@example.test|Dee"});
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));

    const QStringList all{Recipient, "b@example.test", "c@example.test", "d@example.test"};
    // Recipients are tried in order: TO_Address, then the To list, cc and Bcc, each refusal
    // reported by address.
    QCOMPARE(rec.infoTexts(smRecipient), all);
    QCOMPARE(rec.infoTexts(smBadAddress), all);
    QCOMPARE(server.received.count("RCPT TO:"), 4);
    QCOMPARE(rec.errors.size(), 1);
    QCOMPARE(rec.errors.first().first, smProtocolError);
    QCOMPARE(rec.errors.first().second, QStringLiteral("Unexpected response: 503 no valid recipients"));
    QCOMPARE(rec.done, 1);
    QVERIFY(mail.TO_Address().isEmpty());
    // All recipient lists are cleared after a failed send as well.
    QVERIFY(mail.ListTo().isEmpty() && mail.Listcc().isEmpty() && mail.ListBcc().isEmpty());
}

void TestSendMail::emptyRecipientMakesNoConnection()
{
    ScriptedSmtp server;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    // With no recipient the send fails before any connection is made.
    mail.setTO_Address(QString());
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QCOMPARE(rec.errors.size(), 1);
    QCOMPARE(rec.errors.first().first, smMailDestinationError);
    QCOMPARE(rec.errors.first().second, QStringLiteral("Mail Destination Error"));
    QCOMPARE(rec.done, 1);
    QCOMPARE(server.connections, 0);
    QCOMPARE(rec.indexOf(smServerConnected), -1);
}

void TestSendMail::sendWhileBusyIsRefused()
{
    ScriptedSmtp server;
    server.dripMs = 2;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    // A second request from inside the running dialogue (the sender lets
    // events run while it writes) is refused just the same.
    int nested = 0;
    // Calls the recorder's handler first so its records stay complete.
    auto inner = mail.OnMailInfo;
    mail.OnMailInfo = [&](SendMail *m, SendMailInfo i, const QString &t) {
        inner(m, i, t);
        // Only the first recipient notice tries a nested send.
        if (i == smRecipient && nested++ == 0) {
            m->setTO_Address(QStringLiteral("other@example.test"));
            m->setAction(TMailAction::Send_Mail);
        }
    };
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    mail.setTO_Address(QStringLiteral("late@example.test"));
    mail.setSubject(QStringLiteral("Changed"));
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));

    QCOMPARE(rec.infoTexts(smAlreadyBusy).size(), 2);
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(rec.done, 1);
    QCOMPARE(server.connections, 1);
    QCOMPARE(server.received.count("RCPT TO:"), 1);
    QVERIFY(server.received.contains("RCPT TO:<r@example.test>"));
    QCOMPARE(server.messages.size(), 1);
    QVERIFY(server.messages.first().contains("Subject: Test  \r\n"));
}

void TestSendMail::consecutiveSendsGoToTheirOwnRecipients()
{
    ScriptedSmtp server;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    // The named cc entry is encoded as an ISO-8859-1 word in the header.
    mail.setListTo({"second@example.test|Second Person"});
    mail.setListcc({"cc@example.test", "named@example.test|N\u00E4med"});
    // A header with a colon gets two trailing blanks and encoded words, a line without a colon is
    // kept as it is, and the empty entry adds nothing.
    mail.setHeaders({"X-Priority: 1", "X-Note: caf\u00E9", "NoColonLine", ""});
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QCOMPARE(server.messages.size(), 1);
    QByteArray first = server.messages.first();
    QVERIFY(first.startsWith("From:  <s@example.test>\r\n"
                             "To: r@example.test;\r\n"
                             "To: Second Person <second@example.test>\r\n"
                             "cc: cc@example.test\r\n"
                             "cc: =?ISO-8859-1?Q?N=E4med?= <named@example.test>\r\n"
                             "Subject: Test  \r\n"
                             "Mime-Version: 1.0\r\n"
                             "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                             "X-Priority: 1  \r\n"
                             "X-Note: =?ISO-8859-1?Q?caf=E9?=  \r\n"
                             "NoColonLine\r\n"
                             "\r\n"
                             "a\r\n"));
    // Four RCPTs: the main address, one from the To list and two cc entries.
    QCOMPARE(server.received.count("RCPT TO:"), 4);

    // A fresh recorder, so the counts below cover only the second send.
    rec = MailRecorder();
    rec.attach(mail);
    server.received.clear();
    mail.setTO_Address(QStringLiteral("third@example.test"));
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(server.messages.size(), 2);
    const QByteArray second = server.messages.at(1);
    // The To and cc lists of the first send do not carry over to the second.
    QCOMPARE(server.received.count("RCPT TO:"), 1);
    QVERIFY(server.received.contains("RCPT TO:<third@example.test>"));
    QCOMPARE(second.count("To: "), 1);
    QVERIFY(second.contains("To: third@example.test;\r\n"));
    QVERIFY(!second.contains("cc: "));
}

void TestSendMail::keepConnectionOpen()
{
    ScriptedSmtp server;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setKeepConnectionOpen(true);
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QVERIFY(rec.errors.isEmpty());
    // With keepConnectionOpen set, the connection survives the send and no QUIT is written.
    QVERIFY(mail.Connected());
    QVERIFY(!server.received.contains("QUIT"));

    server.received.clear();
    rec = MailRecorder();
    rec.attach(mail);
    mail.setTO_Address(QStringLiteral("again@example.test"));
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QCOMPARE(rec.done, 1);
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(server.connections, 1);
    // The second send starts at MAIL FROM on the same connection, with no greeting and no HELO.
    QVERIFY(server.received.startsWith("MAIL FROM:<s@example.test>\r\nRCPT TO:<again@example.test>\r\n"));
    QCOMPARE(server.messages.size(), 2);

    // Cancel while idle lets the kept connection go; the server sees it close.
    mail.setAction(TMailAction::Cancel_SendMail);
    QVERIFY(!mail.Connected());
    QTRY_COMPARE(server.socket()->state(), QAbstractSocket::UnconnectedState);
    // Cancelling while idle adds no done notice.
    QCOMPARE(rec.done, 1);
}

void TestSendMail::cancelEndsWithoutErrorReport()
{
    ScriptedSmtp server;
    // With HELO left unanswered, the cancel lands mid-dialogue.
    server.replies["HELO"] = ScriptedSmtp::Silent;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    QTRY_VERIFY(server.received.contains("HELO"));
    mail.setAction(TMailAction::Cancel_SendMail);
    // A second cancel is harmless: it causes neither a second done nor an error.
    mail.setAction(TMailAction::Cancel_SendMail);
    QVERIFY(mail.Busy()); // until the done notice is handled
    QVERIFY(finish(rec));
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(rec.done, 1);
    // A cancel reports no error but leaves smCanceled as the last error.
    QCOMPARE(mail.LastMailError(), smCanceled);
    QTRY_COMPARE(server.socket()->state(), QAbstractSocket::UnconnectedState);
}

void TestSendMail::connectFailures_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    // The suffixes choose the port: ":closed" gives a freed port, ":blackhole" a listener that
    // never completes the connect.
    QTest::newRow("refused") << "127.0.0.1:closed" << int(smConnectionRefused) << "Connection Refused";
    QTest::newRow("no answer to connect") << "127.0.0.1:blackhole" << int(smConnectTimeOut) << "Connection timed out";
    QTest::newRow("0.0.0.0") << "0.0.0.0" << int(smAddressNotAvailable) << "Address not available";
    QTest::newRow("not a dotted address") << "1.2.3.x" << int(smAddressNotAvailable) << "Address not available";
    QTest::newRow("host name too long") << QString(300, 'h') << int(smAddressResolutionError)
                                        << "Address resolution error";
}

void TestSendMail::connectFailures()
{
    QFETCH(QString, server);
    QFETCH(int, error);
    QFETCH(QString, text);

    BlackholeListener blackhole;
    quint16 port = 25;
    if (server.endsWith(":closed")) {
        // The probe server is destroyed at the end of this block, so its port has nothing
        // listening when the sender connects.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    } else if (server.endsWith(":blackhole")) {
        port = blackhole.port();
    }
    // Strips the suffix, leaving the address to dial.
    server = server.section(':', 0, 0);

    SendMail mail;
    // A one-second connect bound, so the blackhole row ends well within five seconds.
    mail.setTimeoutConnect(1);
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, port);
    mail.setSMTP_Server(server);
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec, 5000));
    QCOMPARE(rec.errors.size(), 1);
    QCOMPARE(int(rec.errors.first().first), error);
    QCOMPARE(rec.errors.first().second, text);
    QCOMPARE(rec.done, 1);
    QCOMPARE(rec.indexOf(smServerConnected), -1);
    QCOMPARE(mail.Socket(), -1);
}

void TestSendMail::hostNameIsResolvedFirst()
{
    ScriptedSmtp server;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setSMTP_Server(QStringLiteral("localhost"));
    mail.setSMTP_Server(QString()); // an empty value leaves the server as it was
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QVERIFY(rec.errors.isEmpty());
    // A name is resolved before connecting, with notices in the order resolving, resolved,
    // connected.
    QCOMPARE(rec.infoTexts(smResolvingAddress), QStringList{"localhost"});
    QCOMPARE(rec.infoTexts(smAddressResolved), QStringList{"127.0.0.1"});
    QVERIFY(rec.indexOf(smResolvingAddress) < rec.indexOf(smAddressResolved));
    QVERIFY(rec.indexOf(smAddressResolved) < rec.indexOf(smServerConnected));
    QCOMPARE(server.messages.size(), 1);
}

void TestSendMail::quitWithoutAnswerOrClose_data()
{
    QTest::addColumn<QByteArray>("quitReply");
    QTest::newRow("answers QUIT, keeps the connection") << QByteArray("221 bye\r\n");
    QTest::newRow("never answers QUIT") << ScriptedSmtp::Silent;
}

void TestSendMail::quitWithoutAnswerOrClose()
{
    // The message was accepted: a server that lingers after QUIT must not
    // turn the delivery into an error, nor keep the sender busy.
    QFETCH(QByteArray, quitReply);
    ScriptedSmtp server;
    server.replies["QUIT"] = quitReply;
    // The server neither closes after QUIT nor, in one row, answers it.
    server.closeAfterQuit = false;
    SendMail mail;
    // With a one-second reply bound, the unanswered QUIT ends within the five seconds finish()
    // waits, and still without error.
    mail.setTimeoutReply(1);
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec, 5000));
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(rec.done, 1);
    QCOMPARE(rec.infoTexts(smMessageAccepted).size(), 1);
    QCOMPARE(mail.LastMailError(), smNone);
    QCOMPARE(mail.Socket(), -1);
}

void TestSendMail::pipelinedRepliesAreHandledInTurn()
{
    // All answers up to DATA arrive in one piece before any command was
    // sent: each is handled in turn, each command written once, in order.
    ScriptedSmtp server;
    // Every reply up to DATA's 354 arrives in one chunk, right after connecting, before any
    // command.
    server.greeting = {"220 hi\r\n250 hello\r\n250 sender ok\r\n250 rcpt ok\r\n354 go\r\n"};
    for (const char *verb : {"HELO", "MAIL", "RCPT"})
        server.replies[verb] = ScriptedSmtp::Silent;
    server.replies["DATA"] = ScriptedSmtp::Silent; // the server still takes the message that follows
    server.replies["."] = ScriptedSmtp::Silent;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    mail.setAction(TMailAction::Send_Mail);
    QTRY_VERIFY(server.received.contains(ExampleMessage));
    QCOMPARE(server.received,
             hostLine() + "MAIL FROM:<s@example.test>\r\nRCPT TO:<r@example.test>\r\nDATA\r\n" + ExampleMessage);
    // The message's final reply is written by hand, since "." is silent in the script.
    server.socket()->write("250 queued\r\n");
    QVERIFY(finish(rec));
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(rec.done, 1);
    QCOMPARE(rec.infoTexts(smTraceIn).size(), 7);
}

void TestSendMail::largeBodyWaitsForTheServer()
{
    // A body far larger than the socket buffers, to a server that stops
    // reading for a while: the sender waits without spinning or blocking
    // the event loop, and every byte arrives in order.
    ScriptedSmtp server;
    // The server stops reading for 1.5 s after DATA, so the sender's writes must wait.
    server.pauseAfterDataMs = 1500;
    QStringList lines;
    QByteArray wireBody;
    // Each line is 72 characters plus CRLF, 74 bytes, giving 8,880,000 body bytes and
    // ceil(8,880,000 / 2048) = 4336 progress notices.
    for (int i = 0; i < 120000; ++i) {
        const QString line = QStringLiteral("line %1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(60, 'b');
        lines << line;
        wireBody += line.toLatin1() + "\r\n";
    }
    SendMail mail;
    mail.setTimeoutReply(10);
    MailRecorder rec;
    rec.attach(mail);
    QElapsedTimer sinceStart;
    qint64 lastPieceAt = 0;
    auto inner = mail.OnMailInfo;
    mail.OnMailInfo = [&](SendMail *m, SendMailInfo i, const QString &t) {
        inner(m, i, t);
        // Records the time of the last progress notice, which must come after the pause.
        if (i == smSendingMessage)
            lastPieceAt = sinceStart.elapsed();
    };
    int ticks = 0;
    // A 20 ms timer counts event-loop turns; more than 20 ticks shows that the loop kept running
    // during the send.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    prepare(mail, server.port());
    mail.setMailText(lines);
    sinceStart.start();
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec, 60000));
    QVERIFY2(rec.errors.isEmpty(), qPrintable(rec.errors.value(0).second));
    QCOMPARE(server.messages.size(), 1);
    QVERIFY(server.messages.first().endsWith("\r\n\r\n" + wireBody + "\r\n.\r\n"));
    const QStringList progress = rec.infoTexts(smSendingMessage);
    QCOMPARE(rec.infoTexts(smMessageSize), QStringList{QString::number(wireBody.size())});
    QCOMPARE(progress.size(), int((wireBody.size() + 2047) / 2048));
    QCOMPARE(progress.last(), QString::number(wireBody.size()));
    QVERIFY(lastPieceAt >= 1400); // the writes had to wait for the pause to end
    QVERIFY(ticks > 20);
}

void TestSendMail::attachmentsAndFedBody()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QByteArray content;
    // 2560 bytes covering every byte value ten times, to check the attachment round-trip.
    for (int i = 0; i < 2560; ++i)
        content += char(i % 256);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    ScriptedSmtp server;
    SendMail mail;
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, server.port());
    // The missing file is reported with smBadAttachment and skipped, and the send goes on.
    mail.setAttachments({path, dir.filePath(QStringLiteral("missing.bin"))});
    int feeds = 0;
    // The first call tries to start another send and is refused. The first two calls each add "fed
    // line", and the body below has exactly those two.
    mail.OnFeedData = [&](SendMail *m, QString &data) {
        if (feeds == 0)
            m->setAction(TMailAction::Send_Mail); // refused: the send has begun
        if (feeds++ < 2)
            data = QStringLiteral("fed line\n");
    };
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec));
    QVERIFY(rec.errors.isEmpty());
    QCOMPARE(rec.infoTexts(smAlreadyBusy).size(), 1);
    QCOMPARE(rec.done, 1);
    QCOMPARE(rec.infoTexts(smBadAttachment), QStringList{dir.filePath(QStringLiteral("missing.bin"))});
    QCOMPARE(rec.infoTexts(smAttachmentName), QStringList{path});
    QCOMPARE(rec.infoTexts(smAttachmentSize), QStringList{"2560"});
    QCOMPARE(rec.infoTexts(smAttachmentBytes).last(), QStringLiteral("2560"));

    // The boundary line must match exactly for the head comparison below.
    const QByteArray b = "==============ghyurgtfy573======___";
    const QByteArray msg = server.messages.value(0);
    const QByteArray head = "From:  <s@example.test>\r\nTo: r@example.test;\r\nSubject: Test  \r\nMime-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"" +
                            b +
                            "\"\r\n\r\n"
                            "--" +
                            b +
                            "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n\r\n"
                            "a\r\nb\r\nfed line\r\nfed line\r\n\r\n"
                            "--" +
                            b +
                            "\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n";
    QVERIFY2(msg.startsWith(head), msg.left(600).constData());
    const QByteArray tail = "\r\n--" + b + "--\r\n.\r\n";
    QVERIFY(msg.endsWith(tail));
    const QByteArray encoded = msg.mid(head.size(), msg.size() - head.size() - tail.size());
    // Base64 lines are at most 76 characters plus the CR left by splitting on LF.
    for (const QByteArray &line : encoded.split('\n'))
        QVERIFY(line.size() <= 77);
    // Joined and decoded, the base64 gives back the file byte for byte.
    QCOMPARE(QByteArray::fromBase64(QByteArray(encoded).replace("\r\n", "")), content);
}

void TestSendMail::failuresSayWhetherToTryAgain_data()
{
    QTest::addColumn<QByteArray>("verb"); // the command whose reply is replaced; "" for none
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("server"); // "closed": nothing listens; "norecipient": no recipient set
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("transient");

    // Transient is expected for failures to connect, 4xx replies, silence and early closes, and
    // not for 5xx replies or a missing recipient; code 0 means no reply code applies.
    QTest::newRow("nothing listens") << QByteArray() << QByteArray() << "closed" << 0 << true;
    QTest::newRow("4xx to HELO") << QByteArray("HELO") << QByteArray("421 4.3.2 going down\r\n") << "" << 421 << true;
    QTest::newRow("5xx to MAIL") << QByteArray("MAIL") << QByteArray("553 5.1.8 bad sender\r\n") << "" << 553 << false;
    QTest::newRow("5xx to the message") << QByteArray(".") << QByteArray("554 5.6.0 rejected\r\n") << "" << 554 << false;
    QTest::newRow("silent after HELO") << QByteArray("HELO") << ScriptedSmtp::Silent << "" << 0 << true;
    QTest::newRow("closes before acceptance") << QByteArray("MAIL") << ScriptedSmtp::Close << "" << 0 << true;
    QTest::newRow("no recipient") << QByteArray() << QByteArray() << "norecipient" << 0 << false;
}

void TestSendMail::failuresSayWhetherToTryAgain()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, reply);
    QFETCH(QString, server);
    QFETCH(int, code);
    QFETCH(bool, transient);

    ScriptedSmtp peer;
    if (!verb.isEmpty())
        peer.replies[verb] = reply;
    quint16 port = peer.port();
    // The probe server is gone after this block, so nothing listens on its port.
    if (server == "closed") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    SendMail mail;
    // A one-second reply bound keeps the silent row short.
    mail.setTimeoutReply(1);
    MailRecorder rec;
    rec.attach(mail);
    prepare(mail, port);
    if (server == "norecipient")
        mail.setTO_Address(QString());
    mail.setAction(TMailAction::Send_Mail);
    QVERIFY(finish(rec, 10000));
    QCOMPARE(rec.errors.size(), 1);
    // The last reply code comes from the server's final failing reply, or 0 when none applies.
    QCOMPARE(mail.LastReplyCode(), code);
    QCOMPARE(mail.LastErrorTransient(), transient);
}

QTEST_GUILESS_MAIN(TestSendMail)
#include "test_sendmail.moc"
