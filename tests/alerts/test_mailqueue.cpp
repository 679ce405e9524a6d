// Alert mail that waits for its chance, against a real SMTP server that
// fails on purpose (aiosmtpd): failures that may pass are tried again until
// the server takes the mail, failures for good are recorded at once; mails
// to one recipient keep their order; the queue's file brings mails across a
// restart and a crash; a mail that logs in waits for the password.
#include "alerts/deliveries.h"
#include "alerts/dispatcher.h"
#include "alerts/mailqueue.h"
#include "faultpeer.h"
#include "mail/inetmail.h"
#include "settings/passwordstore.h"
#include "settings/programoptions.h"
#include "smalldisk.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// A fixed alert time with a +01:00 offset; the default `created` of every test mail.
const QDateTime AlertTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));

// A mail composed for an alert at `created`.
QueuedMail mail(const QString &to, const QString &status, const QDateTime &created = AlertTime)
{
    // The headers come from the dispatcher's mailHeaders for `created`, so Date and Message-ID
    // belong to the alert, not to the moment of sending.
    QueuedMail m;
    m.created = created;
    m.object = QStringLiteral("db.example.com");
    m.from = QStringLiteral("sentrova@example.com");
    m.to = to;
    m.subject = QStringLiteral("Velmora Sentrova");
    m.lines = {QStringLiteral("Status      : ") + status, QStringLiteral("Best Regards")};
    m.headers = AlertDispatcher::mailHeaders(created, m.from);
    return m;
}

using RecordedMail::hasLine;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file yields empty bytes, so contains() checks simply fail.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The status lines of the delivered mails, in arrival order.
QStringList statuses(const QList<QByteArray> &mails)
{
    QStringList out;
    for (const QByteArray &m : mails) {
        // 14 is the length of "Status      : " (six letters, six spaces, colon, space); the status
        // runs to the next CR.
        const qsizetype at = m.indexOf("Status      : ");
        out << QString::fromUtf8(m.mid(at + 14, m.indexOf('\r', at) - at - 14));
    }
    return out;
}

} // namespace

class TestMailQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void classify_data();
    void classify();
    void failuresForGoodAreShownAtOnce_data();
    void failuresForGoodAreShownAtOnce();
    void serverDownThenBack();
    void closedInTheMiddleOfData();
    void oneRecipientKeepsItsOrder();
    void givesUpAfterItsTime();
    void acrossARestartOrACrash_data();
    void acrossARestartOrACrash();
    void waitsForThePassword_data();
    void waitsForThePassword();
    void waitsForTheSecretStoresAnswer();
    void unreadableFileIsKeptAside();
    void fullDiskIsShownAndTheFileKept();

private:
    // A queue over the fixture's sender, options and deliveries.
    std::unique_ptr<MailQueue> makeQueue();
    // Copied into a QList so tests can index first(), last() and [1].
    QList<AlertDelivery> records() const
    {
        return QList<AlertDelivery>(m_deliveries->records().begin(), m_deliveries->records().end());
    }
    QStringList outcomes() const
    {
        QStringList out;
        for (const AlertDelivery &d : m_deliveries->records())
            out << (d.state == AlertDelivery::Retrying ? QStringLiteral("retrying") : d.outcomeText());
        return out;
    }

    // One directory for the test object's whole life, shared by every slot; slots keep apart by
    // subfolders or distinct file names.
    QTemporaryDir m_dir;
    std::unique_ptr<ProgramOptions> m_options;
    std::unique_ptr<SendMail> m_sender;
    std::unique_ptr<AlertDeliveries> m_deliveries;
    // Refers to the sender, options and deliveries, so cleanup resets it before them.
    std::unique_ptr<MailQueue> m_queue;
};

void TestMailQueue::init()
{
    m_options = std::make_unique<ProgramOptions>();
    m_options->SmtpServer = QStringLiteral("127.0.0.1");
    m_options->MailFrom = QStringLiteral("sentrova@example.com");
    m_sender = std::make_unique<SendMail>();
    m_deliveries = std::make_unique<AlertDeliveries>();
    m_queue = makeQueue();
}

void TestMailQueue::cleanup()
{
    m_queue.reset();
    if (m_sender->Busy())
        m_sender->setAction(TMailAction::Cancel_SendMail);
    QTest::qWait(10);
    m_sender.reset();
    m_deliveries.reset();
}

std::unique_ptr<MailQueue> TestMailQueue::makeQueue()
{
    auto q = std::make_unique<MailQueue>(*m_sender, *m_options, *m_deliveries);
    // The waits of the program scaled down: a test never waits minutes, and
    // the server is still really down and really comes back.
    q->setRetryWaits({300, 600, 900});
    return q;
}

void TestMailQueue::classify_data()
{
    // `refused` is the server's reply to a refused recipient, empty when there was none.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("transient");
    const QString none;
    // For login and TLS failures the reply code in the text decides: 4xx may pass later, 5xx fails
    // for good, and a failure without a code (the certificate row) is for good.
    QTest::newRow("login refused") << int(smLoginRefused) << "Login refused: 535 5.7.8 Authentication failed" << none
                                   << false;
    QTest::newRow("login later") << int(smLoginRefused) << "Login refused: 454 4.7.0 Try later" << none << true;
    QTest::newRow("certificate refused") << int(smTlsError) << "TLS handshake failed: certificate has expired" << none
                                         << false;
    QTest::newRow("STARTTLS not now") << int(smTlsError) << "STARTTLS refused: 454 4.7.0 TLS not available" << none
                                      << true;
    QTest::newRow("service not available")
        << int(smProtocolError) << "Unexpected response: 421 4.3.2 Shutting down" << none << true;
    QTest::newRow("relay denied") << int(smProtocolError) << "Unexpected response: 554 5.7.1 Relay denied" << none
                                  << false;
    // An empty reply counts as one that may pass.
    QTest::newRow("empty reply") << int(smProtocolError) << "Unexpected response: " << none << true;
    // A recipient reply overrides the main text: 451 makes it transient although 503 alone would
    // not, and 550 keeps it final.
    QTest::newRow("recipient greylisted decides") << int(smProtocolError) << "Unexpected response: 503 5.5.1 need RCPT"
                                                  << "451 4.7.1 Greylisted" << true;
    QTest::newRow("recipient rejected decides")
        << int(smProtocolError) << "Unexpected response: 554 5.5.1 no valid recipients"
        << "550 5.1.1 Rejected" << false;
    // Failures without a reply: setup problems (no recipient, no login method) are final,
    // network-level ones may pass.
    QTest::newRow("no recipient") << int(smMailDestinationError) << "Mail Destination Error" << none << false;
    QTest::newRow("no login method") << int(smNoLoginMethod) << "No login method" << none << false;
    QTest::newRow("refused connection") << int(smConnectionRefused) << "Connection Refused" << none << true;
    QTest::newRow("time-out") << int(smConnectTimeOut) << "Connection timed out" << none << true;
    QTest::newRow("closed early") << int(smPrematureDisconnect) << "Prematurely Disconnected" << none << true;
    QTest::newRow("name not resolved") << int(smAddressResolutionError) << "Address resolution error" << none << true;
    QTest::newRow("network down") << int(smNetworkDown) << "Network down" << none << true;
    QTest::newRow("reset") << int(smConnReset) << "Connection reset by remote side" << none << true;
}

void TestMailQueue::classify()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(QString, refused);
    QFETCH(bool, transient);
    QCOMPARE(MailQueue::classify(SendMailError(error), text, refused) == MailQueue::Failure::Transient, transient);
}

void TestMailQueue::failuresForGoodAreShownAtOnce_data()
{
    QTest::addColumn<QStringList>("peerOptions");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reason"); // start of the reason
    // The login row needs a user for the peer to demand; the recipient row uses the peer's refuse
    // list; the last row sends with an empty recipient.
    QTest::newRow("login refused") << QStringList{"--user", "alice", "--password", "s3cret"} << "alice"
                                   << "ops@example.com"
                                   << "Login refused: 535";
    QTest::newRow("recipient refused") << QStringList{"--refuse", "nobody"} << ""
                                       << "nobody@example.com"
                                       << "recipient refused: 550 5.1.1 <nobody@example.com>";
    QTest::newRow("no recipient") << QStringList{} << ""
                                  << ""
                                  << "Mail Destination Error";
}

void TestMailQueue::failuresForGoodAreShownAtOnce()
{
    QFETCH(QStringList, peerOptions);
    QFETCH(QString, user);
    QFETCH(QString, to);
    QFETCH(QString, reason);
    FaultPeer peer;
    START_FAULT_PEER(peer, peerOptions, 0);
    m_options->SmtpPort = QString::number(peer.port());
    m_options->SmtpUser = user;
    m_options->SmtpPassword = QStringLiteral("wrong");
    // Second argument of failureRunStarted is the failure text, read below with at(1).
    QSignalSpy started(m_deliveries.get(), &AlertDeliveries::failureRunStarted);

    // Two alerts: two failures, one run of failures (one notification).
    m_queue->enqueue(mail(to, QStringLiteral("db down")));
    m_queue->enqueue(mail(to, QStringLiteral("db still down")));
    // Two records, one per mail, and each is final at its first attempt.
    QTRY_COMPARE_WITH_TIMEOUT(int(m_deliveries->records().size()), 2, 15000);
    for (const AlertDelivery &d : records()) {
        QCOMPARE(d.state, AlertDelivery::Failed);
        QVERIFY2(d.reason.startsWith(reason), qPrintable(d.reason));
        QCOMPARE(d.target, to);
        QCOMPARE(d.object, QStringLiteral("db.example.com"));
        QCOMPARE(d.channel, DeliveryChannel::Mail);
    }
    // Both failures fall into one run, so only one notification starts.
    QCOMPARE(started.size(), 1);
    QVERIFY(started.first().at(1).toString().startsWith(QStringLiteral("Alert mail failing: ") + reason));
    QVERIFY(m_deliveries->failureText().startsWith(QStringLiteral("Alert mail failing: ") + reason));
    // Not tried again.
    QCOMPARE(m_queue->mails().size(), 0);
    // 1.2 s is longer than all three retry waits together, so any retry would add a record.
    QTest::qWait(1200);
    QCOMPARE(int(m_deliveries->records().size()), 2);
    QCOMPARE(peer.messages().size(), 0);
}

void TestMailQueue::serverDownThenBack()
{
    // A free port with nothing listening, so every connection is refused until a peer takes it.
    const quint16 port = FaultPeer::freePort();
    m_options->SmtpPort = QString::number(port);
    QSignalSpy started(m_deliveries.get(), &AlertDeliveries::failureRunStarted);
    QSignalSpy ended(m_deliveries.get(), &AlertDeliveries::failureRunEnded);
    const QueuedMail m = mail(QStringLiteral("ops@example.com"), QStringLiteral("db down"));
    m_queue->enqueue(m);

    // Down: refused, tried again after the first and the second wait.
    QTRY_COMPARE_WITH_TIMEOUT(int(m_deliveries->records().size()), 2, 10000);
    const AlertDelivery first = records().first();
    QCOMPARE(first.state, AlertDelivery::Retrying);
    QCOMPARE(first.reason, QStringLiteral("Connection Refused"));
    // The wait is measured from the record's time to its retryAt: 300 ms scaled, checked within
    // 250 to 400.
    const qint64 wait = first.time.msecsTo(first.retryAt);
    QVERIFY2(wait >= 250 && wait <= 400, qPrintable(QString::number(wait)));
    // The outcome text shows the retry time at minute precision.
    QCOMPARE(first.outcomeText(), QStringLiteral("retrying at ") + first.retryAt.toString(QStringLiteral("hh:mm")));
    const qint64 second = records()[1].time.msecsTo(records()[1].retryAt);
    QVERIFY2(second >= 550 && second <= 700, qPrintable(QString::number(second))); // the waits grow
    // The mail is still waiting in the queue after two refusals.
    QCOMPARE(m_queue->waiting(), 1);
    QCOMPARE(started.size(), 1);
    QVERIFY(m_deliveries->failureText().startsWith(QStringLiteral("Alert mail failing: Connection Refused")));

    // Back on the same port: the mail goes, once, with the Date of its alert.
    FaultPeer peer;
    // The peer now listens on the same port, so the next retry reaches it.
    START_FAULT_PEER(peer, QStringList{}, port);
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(records().last().state, AlertDelivery::Sent, 5000);
    // The mail carries the header composed at enqueue, not a new one made at sending.
    QVERIFY(hasLine(peer.messages().first(), m.headers.first().toUtf8() + "  "));
    QVERIFY(hasLine(peer.messages().first(), "Status      : db down"));
    QCOMPARE(m_queue->mails().size(), 0);
    // The success ends the run of failures: one ended signal, and the failure text is cleared.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_deliveries->failureText(), QString());
    // A second second of waiting proves the mail is not sent twice.
    QTest::qWait(1000);
    QCOMPARE(peer.messages().size(), 1);
}

void TestMailQueue::closedInTheMiddleOfData()
{
    FaultPeer peer;
    // The peer closes the connection during DATA once; that counts as premature disconnection,
    // which is transient, so the retry sends.
    START_FAULT_PEER(peer, QStringList({"--close-in-data", "1"}), 0);
    m_options->SmtpPort = QString::number(peer.port());
    m_queue->enqueue(mail(QStringLiteral("ops@example.com"), QStringLiteral("db down")));
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), QStringList({"retrying", "sent"}), 5000);
    QCOMPARE(records().first().reason, QStringLiteral("Prematurely Disconnected"));
    // The peer's log shows the first DATA closed and the second accepted.
    QCOMPARE(peer.log().filter(QStringLiteral("DATA")), QStringList({"DATA closed", "DATA 250"}));
}

void TestMailQueue::oneRecipientKeepsItsOrder()
{
    // The first mail to a greylisted recipient is turned away for a while;
    // the second to that recipient waits behind it, a mail to another
    // recipient does not.
    FaultPeer peer;
    START_FAULT_PEER(peer, QStringList({"--greylist", "grey"}), 0);
    m_options->SmtpPort = QString::number(peer.port());
    m_queue->enqueue(mail(QStringLiteral("grey@example.com"), QStringLiteral("first")));
    // Differs only in letter case, yet counts as the same recipient and waits behind the first
    // mail.
    m_queue->enqueue(mail(QStringLiteral("Grey@Example.com"), QStringLiteral("second")));
    m_queue->enqueue(mail(QStringLiteral("ops@example.com"), QStringLiteral("third")));
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 3, 15000);
    // "third" is not held up, so it arrives first; "first" and "second" follow in their own order.
    QCOMPARE(statuses(peer.messages()), QStringList({"third", "first", "second"}));
    QCOMPARE(records().first().reason,
             QStringLiteral("recipient refused: 451 4.7.1 <grey@example.com>: Greylisted, try again later"));
    // The second mail was never offered while the first waited.
    QCOMPARE(peer.log().filter(QStringLiteral("RCPT")),
             QStringList({"RCPT grey@example.com 451", "RCPT ops@example.com 250", "RCPT grey@example.com 250",
                          "RCPT Grey@Example.com 250"}));
}

void TestMailQueue::givesUpAfterItsTime()
{
    // Nothing listens on this port, so every attempt is refused.
    m_options->SmtpPort = QString::number(FaultPeer::freePort());
    QDateTime now = AlertTime;
    // The queue's clock is `now`, which moves only by hand; retry and give-up times are worked out
    // from it.
    m_queue->setClock([&now] { return now; });
    m_queue->setRetryWaits({100, 5000});
    m_queue->setGiveUpAfter(24LL * 3600 * 1000);
    m_queue->enqueue(mail(QStringLiteral("ops@example.com"), QStringLiteral("db down"), AlertTime));
    QTRY_COMPARE_WITH_TIMEOUT(int(m_deliveries->records().size()), 1, 10000);
    // Next attempt = the injected time plus the first wait: alert time + 100 ms.
    QCOMPARE(m_queue->nextAttempt(), AlertTime.addMSecs(100));
    // A day after it was queued the next failure is the last.
    now = AlertTime.addSecs(24 * 3600 - 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_deliveries->records().size()), 2, 10000);
    QCOMPARE(records().last().state, AlertDelivery::Retrying);
    QCOMPARE(records().last().retryAt, AlertTime.addSecs(24 * 3600)); // one last attempt when the day is over
    // At the day's end the failure is final, and the reason gains the give-up note.
    now = AlertTime.addSecs(24 * 3600);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_deliveries->records().size()), 3, 10000);
    QCOMPARE(records().last().state, AlertDelivery::Failed);
    QCOMPARE(records().last().reason, QStringLiteral("Connection Refused (given up after 24 hours)"));
    QCOMPARE(m_queue->mails().size(), 0);
}

void TestMailQueue::acrossARestartOrACrash_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("restart") << false;
    QTest::newRow("crash") << true;
}

void TestMailQueue::acrossARestartOrACrash()
{
    QFETCH(bool, crash);
    const quint16 port = FaultPeer::freePort();
    m_options->SmtpPort = QString::number(port);
    // Each row gets its own folder named after its data tag, so the rows do not share a file.
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/mailqueue.json");
    // open binds the queue to its file; queued mails are written there.
    QVERIFY(m_queue->open(path));
    const QueuedMail a = mail(QStringLiteral("ops@example.com"), QStringLiteral("first"));
    m_queue->enqueue(a);
    m_queue->enqueue(mail(QStringLiteral("ops@example.com"), QStringLiteral("second")));
    // One record means the first attempt has failed; both mails are still queued.
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 10000);

    QString stored;
    if (crash) {
        // No orderly end: what is in the file a second and a half later is
        // all a new start gets.
        QTest::qWait(1500);
        stored = folder + QStringLiteral("/after-crash.json");
        // The copy is taken while the old queue still exists, so it holds only what the queue
        // wrote while running.
        QVERIFY(QFile::copy(path, stored));
    } else {
        stored = path;
    }
    m_queue.reset();
    // Either way the file holds the second mail as well.
    QVERIFY(readAll(stored).contains("Status      : second"));

    // The server is back; a new queue (another sender, as after a start)
    // reads the file and sends both, in order, each with its alert's Date.
    FaultPeer peer;
    START_FAULT_PEER(peer, QStringList{}, port);
    // A fresh sender and delivery log share only the options with the old queue.
    SendMail sender;
    AlertDeliveries deliveries;
    MailQueue again(sender, *m_options, deliveries);
    QVERIFY(again.open(stored));
    QCOMPARE(again.mails().size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 2, 15000);
    QCOMPARE(statuses(peer.messages()), QStringList({"first", "second"}));
    QVERIFY(hasLine(peer.messages().first(), a.headers.first().toUtf8() + "  "));
    // The last header is the one composed at enqueue as well, so the resent mail keeps its
    // identity.
    QVERIFY(hasLine(peer.messages().first(), a.headers.last().toUtf8() + "  ")); // the same Message-ID
    QTRY_COMPARE_WITH_TIMEOUT(again.mails().size(), 0, 5000);
    // Once both are sent, saving rewrites the file without them.
    again.save();
    QVERIFY(!readAll(stored).contains("first"));
}

void TestMailQueue::waitsForThePassword_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("how"); // answered, bound
    QTest::newRow("the password arrives") << "alice"
                                          << "answered";
    QTest::newRow("no answer within the bound") << "alice"
                                                << "bound";
    QTest::newRow("no login: no wait") << ""
                                       << "none";
}

void TestMailQueue::waitsForThePassword()
{
    QFETCH(QString, user);
    QFETCH(QString, how);
    FaultPeer peer;
    START_FAULT_PEER(peer, user.isEmpty() ? QStringList{} : QStringList({"--user", user, "--password", "s3cret"}), 0);
    m_options->SmtpPort = QString::number(peer.port());
    m_options->SmtpUser = user;
    // 1.2 s for the bound row; 20 s elsewhere, long enough never to run out during the test.
    m_queue->setPasswordWaitMs(how == QLatin1String("bound") ? 1200 : 20000);
    // Set before enqueue, so the mail that logs in waits instead of connecting.
    m_queue->setPasswordPending(true);
    m_queue->enqueue(mail(QStringLiteral("ops@example.com"), QStringLiteral("db down")));
    // Without a user the mail does not log in and is sent despite the pending flag.
    if (how == QLatin1String("none")) {
        QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 10000);
        return;
    }
    // Nothing goes out while the secret store has not answered.
    QTest::qWait(800);
    QVERIFY(!m_sender->Busy());
    QCOMPARE(peer.log(), QStringList());
    if (how == QLatin1String("answered")) {
        // The password is in the options before the wait is lifted, so the one login uses it.
        m_options->SmtpPassword = QStringLiteral("s3cret");
        m_queue->setPasswordPending(false);
        QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 10000);
        QCOMPARE(peer.log().filter(QStringLiteral("AUTH")).size(), 1);
        QVERIFY(peer.log().filter(QStringLiteral("AUTH")).first().endsWith(QStringLiteral(" ok")));
    } else {
        // The bound runs out: the mail goes, its refused login is shown.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_deliveries->records().size()), 1, 10000);
        QVERIFY(records().first().reason.startsWith(QStringLiteral("Login refused: 535")));
    }
}

void TestMailQueue::waitsForTheSecretStoresAnswer()
{
    // The real store: until its first answer (here: that no secret service
    // runs) a mail that logs in does not connect.
    PasswordStore store;
    m_options->SmtpUser = QStringLiteral("alice");
    // The store has not answered yet, so a mail with a user is held.
    m_queue->waitForPassword(store);
    QVERIFY(m_queue->passwordPending());
    // The empty callback is enough; the answer arrives asynchronously and lifts the wait.
    store.load([](bool, const QString &) {});
    QTRY_VERIFY_WITH_TIMEOUT(!m_queue->passwordPending(), 10000);
    // An answered store makes nobody wait.
    MailQueue other(*m_sender, *m_options, *m_deliveries);
    // A store that has already answered sets no wait.
    other.waitForPassword(store);
    QVERIFY(!other.passwordPending());
}

void TestMailQueue::unreadableFileIsKeptAside()
{
    struct Case {
        const char *name;
        QByteArray bytes;
        // How many mails open() is expected to keep from the file.
        int loaded;
    };
    // A valid file with one mail that has already had two attempts.
    const QByteArray good = R"({"version":1,"mails":[{"created":"2024-03-05T14:07:09.000+01:00","object":"db",
        "side":"Dead","from":"s@example.com","to":"ops@example.com","subject":"S","lines":["a"],"headers":[],
        "attempts":2,"lastFailure":"Connection Refused"}]})";
    QByteArray damaged = good;
    // Puts an invalid mail before the good one; the expected count is one, so damaged entries are
    // skipped and the rest are kept.
    damaged.replace("\"mails\":[", "\"mails\":[{\"created\":\"no\"},");
    // "not json" is truncated JSON, from which nothing loads.
    const Case cases[] = {{"not json", "{\"mails\": [", 0}, {"one mail damaged", damaged, 1}};
    // With no server the loaded mails cannot be sent during the check.
    m_options->SmtpServer.clear(); // nothing is sent
    for (const Case &c : cases) {
        const QString path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        SendMail sender;
        AlertDeliveries deliveries;
        MailQueue q(sender, *m_options, deliveries);
        QSignalSpy problem(&q, &MailQueue::storeProblemChanged);
        // For both files open() reports failure, keeps the original bytes beside it as .bak and
        // raises storeProblem once.
        QVERIFY(!q.open(path));
        QCOMPARE(q.mails().size(), c.loaded);
        QCOMPARE(readAll(path + QStringLiteral(".bak")), c.bytes);
        QVERIFY2(q.storeProblem().contains(QStringLiteral("kept as ")), qPrintable(q.storeProblem()));
        QCOMPARE(problem.size(), 1);
        // The surviving mail keeps its attempt count from the file.
        if (c.loaded)
            QCOMPARE(q.mails().first().attempts, 2);
    }
}

void TestMailQueue::fullDiskIsShownAndTheFileKept()
{
    // A 32 KiB disk; the macro mounts it for this test.
    SmallDisk disk(32 * 1024);
    MOUNT_SMALL_DISK(disk);
    // Nothing listens, so the mails stay queued and remain in the file.
    m_options->SmtpPort = QString::number(FaultPeer::freePort());
    const QString path = disk.filePath(QStringLiteral("mailqueue.json"));
    QVERIFY(m_queue->open(path));
    m_queue->enqueue(mail(QStringLiteral("ops@example.com"), QStringLiteral("first")));
    m_queue->save();
    const QByteArray before = readAll(path);
    QVERIFY(before.contains("first"));
    // After fill() no further write to the disk can succeed.
    QVERIFY(disk.fill());
    QSignalSpy problem(m_queue.get(), &MailQueue::storeProblemChanged);
    m_queue->enqueue(mail(QStringLiteral("ops@example.com"), QStringLiteral("second")));
    // The failed save shows a problem naming the file, emits one signal and leaves the previous
    // content intact.
    m_queue->save();
    QVERIFY2(m_queue->storeProblem().startsWith(QStringLiteral("mailqueue.json cannot be written")),
             qPrintable(m_queue->storeProblem()));
    QCOMPARE(problem.size(), 1);
    QCOMPARE(readAll(path), before);
    // With room again, the next save clears the problem and writes both mails.
    disk.unfill();
    m_queue->save();
    QCOMPARE(m_queue->storeProblem(), QString());
    QVERIFY(readAll(path).contains("second"));
}

QTEST_GUILESS_MAIN(TestMailQueue)
#include "test_mailqueue.moc"
