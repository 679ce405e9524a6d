// Alerts held back: while muted nothing runs and each action is recorded as
// "muted"; while the workstation is offline or asleep the mails wait. When
// the reason ends the mails leave as one digest per recipient (its bytes as
// a real SMTP server received them) and a mute's boxes as one notification.
// The mute itself survives a restart.
#include "alerts/alertmute.h"
#include "alerts/alertprofile.h"
#include "alerts/digest.h"
#include "alerts/dispatcher.h"
#include "core/engine.h"
#include "core/formats.h"
#include "mail/inetmail.h"
#include "settings/programoptions.h"
#include "smtppeer.h"
#include "support/recordingdesktop.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using RecordedMail::hasLine;

namespace
{

QStringList deliveryLines(const AlertDeliveries &deliveries)
{
    QStringList out;
    for (const AlertDelivery &d : deliveries.records())
        out << QStringLiteral("%1 %2 %3 %4 %5").arg(d.actionText(), d.sideText(), d.object, d.target, d.outcomeText());
    return out;
}

// Builds a HeldAlert on the fixed test day at the given time; `reasons` is a bit set of the Hold
// flags, and the argument order differs from the brace order, which puts the time first.
HeldAlert held(const QString &object, bool alive, const QTime &time, const QString &status, int reasons)
{
    return {QDateTime(QDate(2026, 3, 5), time), object, alive, status, reasons};
}

// Whether the received message has a header line starting with the text.
bool hasHeader(const QByteArray &recorded, const QByteArray &start)
{
    // The recording starts with the SMTP dialogue (the tests find RCPT TO in it), so everything up
    // to the first blank line is dropped; +4 skips the CRLF CRLF itself.
    const QByteArray message = recorded.mid(recorded.indexOf("\r\n\r\n") + 4);
    // The message's own header block ends at its first blank line; if there is none, left(-1)
    // keeps the whole rest.
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    // Splitting on LF leaves a trailing CR on each line, which does no harm because only prefixes
    // are compared.
    for (const QByteArray &l : head.split('\n'))
        if (l.startsWith(start))
            return true;
    return false;
}

} // namespace

// Each test slot runs against objects built fresh by init, and cleanup destroys them in dependency
// order.
class TestHolding : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void digestLines_data();
    void digestLines();
    void headings_data();
    void headings();
    void muteHoldsEveryActionUntilUnmute();
    void offlineHoldsOnlyTheMailsThenOneDigestPerRecipient();
    void muteSurvivesARestartAndEndsByItself();

private:
    void addObject(const QString &caption);

    // The dispatcher's only clock: tests move it forward by hand, so held alerts get exact,
    // predictable times.
    QDateTime m_now;
    std::unique_ptr<MonitorEngine> m_engine;
    std::unique_ptr<AlertProfileList> m_profiles;
    std::unique_ptr<ProgramOptions> m_options;
    std::unique_ptr<RecordingDesktop> m_desktop;
    std::unique_ptr<SendMail> m_sender;
    // Holds references to the engine, profiles, options, desktop and sender, so it must be
    // destroyed before any of them; cleanup resets it first.
    std::unique_ptr<AlertDispatcher> m_dispatcher;
};

void TestHolding::init()
{
    // Fixed start, so the first alert of a test is stamped 10:00:00 and later ones follow from the
    // addSecs steps.
    m_now = QDateTime(QDate(2026, 3, 5), QTime(10, 0, 0));
    m_engine = std::make_unique<MonitorEngine>();
    m_profiles = std::make_unique<AlertProfileList>();
    m_options = std::make_unique<ProgramOptions>();
    // No port is set here; each sending test points SmtpPort at its own peer.
    m_options->SmtpServer = QStringLiteral("127.0.0.1");
    m_options->MailFrom = QStringLiteral("sentrova@example.com");
    m_options->MailSubject = QStringLiteral("Sentrova alert");
    m_desktop = std::make_unique<RecordingDesktop>();
    m_sender = std::make_unique<SendMail>();
    // The lambda makes the dispatcher read m_now at each call instead of the wall clock.
    m_dispatcher = std::make_unique<AlertDispatcher>(*m_engine, *m_profiles, *m_options, *m_desktop, *m_sender,
                                                     [this] { return m_now; });
}

void TestHolding::cleanup()
{
    // The dispatcher goes first; a send still running is cancelled, and the 10 ms wait lets the
    // event loop act on the cancel before the sender is destroyed.
    m_dispatcher.reset();
    if (m_sender && m_sender->Busy())
        m_sender->setAction(TMailAction::Cancel_SendMail);
    QTest::qWait(10);
    m_sender.reset();
    m_desktop.reset();
    m_engine.reset();
}

void TestHolding::addObject(const QString &caption)
{
    // Every object gets the "Ops" profile; a test that wants another profile changes the record
    // after appending.
    ObserverRecord rec = Records::newRecord(okTcpConnect);
    rec.setTarget(caption);
    rec.IntervalMin = 0;
    rec.AlertProfileName = QStringLiteral("Ops");
    // Objects are addressed by index in append order, so the first object added is 0.
    m_engine->AppendObject(rec, caption);
}

void TestHolding::digestLines_data()
{
    QTest::addColumn<QList<HeldAlert>>("alerts");
    QTest::addColumn<QStringList>("lines");
    // Every row uses one reason, because these rows check only how lines are paired and laid out.
    const int off = HoldOffline;
    const QString t1 = Formats::eventTime(QDateTime(QDate(2026, 3, 5), QTime(9, 0, 1)));
    const QString t2 = Formats::eventTime(QDateTime(QDate(2026, 3, 5), QTime(9, 5, 0)));
    const QString t3 = Formats::eventTime(QDateTime(QDate(2026, 3, 5), QTime(9, 9, 9)));
    // The Alive is given first, yet the expected line starts with the Dead: lines are put in time
    // order before pairing, so the Dead at 9:00:01 joins the Alive at 9:05:00.
    QTest::newRow("dead then alive: one line with both times")
        << QList<HeldAlert>{held("a", true, QTime(9, 5, 0), "a up", off), held("a", false, QTime(9, 0, 1), "a down", off)}
        << QStringList{t1 + "  Dead   a  a down; Alive again at " + t2 + ": a up"};
    // A Dead joins only the next Alive of its object; the Dead at 9:09:09 has no Alive after it
    // and stands on its own line.
    QTest::newRow("dead, alive, dead again: the second dead stands alone")
        << QList<HeldAlert>{held("a", false, QTime(9, 0, 1), "a down", off), held("a", true, QTime(9, 5, 0), "a up", off),
                            held("a", false, QTime(9, 9, 9), "a down", off)}
        << QStringList{t1 + "  Dead   a  a down; Alive again at " + t2 + ": a up", t3 + "  Dead   a  a down"};
    // Alerts of different objects never merge: three objects give three lines in time order, and a
    // lone Alive gets an "Alive" line padded like "Dead".
    QTest::newRow("an alive alone, other objects apart")
        << QList<HeldAlert>{held("b", true, QTime(9, 0, 1), "b up", off), held("a", false, QTime(9, 5, 0), "a down", off),
                            held("c", true, QTime(9, 9, 9), "c up", off)}
        << QStringList{t1 + "  Alive  b  b up", t2 + "  Dead   a  a down", t3 + "  Alive  c  c up"};
}

void TestHolding::digestLines()
{
    QFETCH(QList<HeldAlert>, alerts);
    QFETCH(QStringList, lines);
    QCOMPARE(AlertDigest::lines(alerts), lines);
}

void TestHolding::headings_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("reasons");
    QTest::addColumn<QString>("heading");
    // Expected wording: the count with "alert" singular at 1; two workstation reasons join with
    // "or", a workstation reason and the mute join with "and".
    QTest::newRow("offline") << 3 << int(HoldOffline) << "3 alerts while this workstation was offline";
    QTest::newRow("asleep") << 2 << int(HoldAsleep) << "2 alerts while this workstation was asleep";
    QTest::newRow("muted") << 1 << int(HoldMuted) << "1 alert while alerts were muted";
    QTest::newRow("offline and asleep") << 4 << int(HoldOffline | HoldAsleep)
                                        << "4 alerts while this workstation was offline or asleep";
    QTest::newRow("offline and muted") << 5 << int(HoldOffline | HoldMuted)
                                       << "5 alerts while this workstation was offline and alerts were muted";
}

void TestHolding::headings()
{
    QFETCH(int, count);
    QFETCH(int, reasons);
    QFETCH(QString, heading);
    QCOMPARE(AlertDigest::heading(count, reasons), heading);
}

void TestHolding::muteHoldsEveryActionUntilUnmute()
{
    // The peer records what it receives; SmtpPort is pointed at it so the real sender talks to it.
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    AlertProfile p = AlertProfiles::newProfile(QStringLiteral("Ops"));
    // Dead turns every action on; Alive only the box and the mail.
    for (int a = 0; a < AlertActionCount; ++a) {
        p.DeadActions[size_t(a)] = true;
        p.AliveActions[size_t(a)] = a == aaShowMessage || a == aaSendEMail;
    }
    // Targets for the program, net message and mail actions; they show up as the target column of
    // the delivery records.
    p.DeadProgram = QStringLiteral("/usr/local/bin/on-dead");
    p.DeadMailRecipient = p.AliveMailRecipient = QStringLiteral("ops@example.com");
    p.DeadNetRecipient = QStringLiteral("deskbox");
    m_profiles->append(p);
    addObject(QStringLiteral("db"));

    // The mute starts before either alert, so the Dead at 10:00 and the Alive at 10:05 are both
    // held.
    m_dispatcher->setHold(HoldMuted, true);
    m_dispatcher->DispatchAlert(0, QStringLiteral("db TCP Connect Error"), false);
    m_now = m_now.addSecs(300);
    m_dispatcher->DispatchAlert(0, QStringLiteral("db Connect OK"), true);
    // No box, no sound, no program, no net message, no reboot, no mail.
    QCOMPARE(m_desktop->calls, QStringList());
    // Held mails are kept aside; none enters the mail queue while muted.
    QCOMPARE(m_dispatcher->queuedMails(), 0);
    QCOMPARE(deliveryLines(m_dispatcher->deliveries()),
             QStringList({"notification Dead db Dead muted", "program Dead db /usr/local/bin/on-dead muted",
                          "net message Dead db deskbox muted", "mail Dead db ops@example.com muted",
                          "notification Alive db Alive muted", "mail Alive db ops@example.com muted"}));
    // A record with outcome "muted" does not count as failing.
    QVERIFY(!m_dispatcher->deliveries().anyFailing());

    // Unmute: one notification sums up the boxes; the two mails leave as one
    // digest, the object's Dead and Alive on one line.
    m_dispatcher->setHold(HoldMuted, false);
    // Ending the mute shows exactly one desktop call, the summary of both held boxes.
    QCOMPARE(m_desktop->calls.size(), 1);
    const QString dead = Formats::eventTime(QDateTime(QDate(2026, 3, 5), QTime(10, 0, 0)));
    const QString alive = Formats::eventTime(QDateTime(QDate(2026, 3, 5), QTime(10, 5, 0)));
    const QString line = dead + "  Dead   db  db TCP Connect Error; Alive again at " + alive + ": db Connect OK";
    // The recording joins kind, title, text and style with '|'; the text is the heading, a colon
    // and the digest line.
    QCOMPARE(m_desktop->calls[0],
             "message|Muted alerts|2 alerts while alerts were muted:\n" + line + "|notification");
    // The digest travels through the real SMTP path, hence the wait of up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 10000);
    const QByteArray mail = peer.messages().first();
    QVERIFY(hasHeader(mail, "Subject: 2 alerts while alerts were muted"));
    QVERIFY(hasLine(mail, "2 alerts while alerts were muted:"));
    QVERIFY2(hasLine(mail, line.toUtf8()), mail.constData());
    // A mute ended twice sums up nothing more.
    m_dispatcher->setHold(HoldMuted, false);
    QCOMPARE(m_desktop->calls.size(), 1);
}

void TestHolding::offlineHoldsOnlyTheMailsThenOneDigestPerRecipient()
{
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    AlertProfile ops = AlertProfiles::newProfile(QStringLiteral("Ops"));
    // Ops gets a box and a mail on Dead and a mail on Alive; Dba gets a mail on Dead only.
    ops.DeadActions[aaShowMessage] = ops.DeadActions[aaSendEMail] = ops.AliveActions[aaSendEMail] = true;
    ops.DeadMailRecipient = ops.AliveMailRecipient = QStringLiteral("ops@example.com");
    AlertProfile dba = AlertProfiles::newProfile(QStringLiteral("Dba"));
    dba.DeadActions[aaSendEMail] = true;
    dba.DeadMailRecipient = QStringLiteral("dba@example.com");
    m_profiles->append(ops);
    m_profiles->append(dba);
    addObject(QStringLiteral("web"));
    addObject(QStringLiteral("mail"));
    addObject(QStringLiteral("db"));
    // Object 2 is "db"; switching its profile after appending routes its alert to the Dba
    // recipient.
    m_engine->object(2)->record.AlertProfileName = QStringLiteral("Dba");

    m_dispatcher->setHold(HoldOffline, true);
    m_dispatcher->DispatchAlert(0, QStringLiteral("web down"), false);
    m_now = m_now.addSecs(60);
    m_dispatcher->DispatchAlert(1, QStringLiteral("mail down"), false);
    m_now = m_now.addSecs(60);
    m_dispatcher->DispatchAlert(2, QStringLiteral("db down"), false);
    m_now = m_now.addSecs(60);
    // Alerts stamped 10:00, 10:01, 10:02 and 10:03 by the one-minute steps.
    m_dispatcher->DispatchAlert(0, QStringLiteral("web up"), true);
    // The boxes show: the person is at the desk; the mails wait.
    QCOMPARE(m_desktop->calls, QStringList({"message|Dead|web down", "message|Dead|mail down"}));
    QCOMPARE(m_dispatcher->queuedMails(), 0);
    // The held mail is recorded with the reason shown to the user instead of being queued.
    QCOMPARE(deliveryLines(m_dispatcher->deliveries()).first(),
             QStringLiteral("mail Dead web ops@example.com held: this workstation is offline"));
    // Gives a wrongly started send time to arrive; the peer must still have nothing.
    QTest::qWait(200);
    QCOMPARE(peer.messages().size(), 0);

    // Back online: ops gets one digest of three alerts; dba its one mail as
    // the template makes it.
    m_dispatcher->setHold(HoldOffline, false);
    // Two messages: one digest for the Ops recipient and one plain mail for Dba.
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 2, 20000);
    QByteArray toOps, toDba;
    // The RCPT command in each recording tells the recipient; whatever is not for Ops is taken as
    // Dba's.
    for (const QByteArray &m : peer.messages())
        (m.contains("RCPT TO:<ops@example.com>") ? toOps : toDba) = m;
    QVERIFY(hasHeader(toOps, "Subject: 3 alerts while this workstation was offline"));
    QVERIFY(hasHeader(toOps, "Date: "));
    QVERIFY(hasHeader(toOps, "Message-ID: <"));
    // Times at minute precision, matching the 10:00 to 10:03 alerts above.
    const auto at = [](int h, int m) { return Formats::eventTime(QDateTime(QDate(2026, 3, 5), QTime(h, m))).toUtf8(); };
    QVERIFY(hasLine(toOps, "3 alerts while this workstation was offline:"));
    QVERIFY2(hasLine(toOps, at(10, 0) + "  Dead   web  web down; Alive again at " + at(10, 3) + ": web up"),
             toOps.constData());
    QVERIFY(hasLine(toOps, at(10, 1) + "  Dead   mail  mail down"));
    QVERIFY(toDba.contains("RCPT TO:<dba@example.com>"));
    // A single held alert leaves as an ordinary mail: the configured subject and the template's
    // status line, with no digest heading.
    QVERIFY(hasHeader(toDba, "Subject: Sentrova alert"));
    QVERIFY(hasLine(toDba, "Status      : db down"));
}

void TestHolding::muteSurvivesARestartAndEndsByItself()
{
    // The temporary directory holds the mute file for the whole test.
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(AlertMute::FileName));
    // Read back at a restart against the real clock: a time ahead of it.
    QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QDateTime until = now.addSecs(3600);
    {
        AlertMute mute(path);
        mute.setClock([&] { return now; });
        QSignalSpy changed(&mute, &AlertMute::changed);
        mute.muteUntil(until);
        // The first mute emits changed exactly once.
        QCOMPARE(changed.size(), 1);
        // A mute whose end is already past leaves alerts unmuted.
        mute.muteUntil(now.addSecs(-5)); // a time past: unmuted
        QVERIFY(!mute.isMuted());
        // Muted again, so the file left when this scope ends holds `until`.
        mute.muteUntil(until);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The stored form is the end time in UTC, ISO style with a trailing Z, followed by CRLF.
    QCOMPARE(file.readAll(), until.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1() + "\r\n");
    file.close();
    {
        // A new AlertMute over the same path stands for the program's next start.
        AlertMute mute(path);
        QCOMPARE(mute.mutedUntil(), until);
        mute.setClock([&] { return now; });
        QSignalSpy changed(&mute, &AlertMute::changed);
        // The clock moves one second past the end; check() notices, and the changed signal carries
        // an invalid date, meaning no mute.
        now = until.addSecs(1);
        mute.check();
        QCOMPARE(changed.size(), 1);
        QVERIFY(!changed.first().first().toDateTime().isValid());
    }
    // The expired mute leaves the file empty.
    QCOMPARE(QFile(path).size(), 0);

    // A file that is not a time: told, and alerts are not muted.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("tomorrow\r\n");
    file.close();
    AlertMute garbled(path);
    QVERIFY(!garbled.isMuted());
    // The error names the file, so the user knows which file was not a time.
    QVERIFY(garbled.error().contains(QStringLiteral("mute.dat")));
}

QTEST_GUILESS_MAIN(TestHolding)
#include "test_holding.moc"
