// The alert dispatcher: which actions run, in which order and with which
// arguments, the mail template's placeholders, mails delivered to a real
// SMTP server, also when alerts come faster than the sender, and the
// recorded outcome of every delivery that leaves the program.
#include "alerts/alertprofile.h"
#include "alerts/dispatcher.h"
#include "alerts/notifier.h"
#include "core/engine.h"
#include "core/formats.h"
#include "faultpeer.h"
#include "mail/inetmail.h"
#include "settings/programoptions.h"
#include "smtppeer.h"
#include "support/recordingdesktop.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// Injected as the dispatcher's clock in init, so every %DATETIME%, Date header and delivery record
// time in tests using that dispatcher is this one instant; assertions build their expected text
// with Formats::longDateTime(FixedTime) instead of a literal.
const QDateTime FixedTime(QDate(2024, 3, 5), QTime(14, 7, 9));

// Records like the plain recorder and also whether the mail sender was busy
// at each call, which shows where the mail was started among the actions.
// A hook lets a test act from inside the call that shows the box, as other
// handlers could while a desktop call lets events run.
class BusyRecordingDesktop : public RecordingDesktop
{
public:
    // When set, each recorded desktop call gets " [mail busy]" or " [mail idle]" appended from
    // sender->Busy() at that moment. Tests that only compare plain call lists set it to null.
    SendMail *sender = nullptr;
    // One-shot hook run after a box is recorded. It lets a test remove objects or dispatch further
    // alerts while the outer dispatch is still inside its desktop call.
    std::function<void()> duringMessage;
    // The outcome the network messages get (empty: sent).
    QString netFailure;

    // Records first, then marks, then runs the hook. The outer box's line therefore always comes
    // before any lines the hook adds, as objectRemovedWhileTheBoxIsOpen expects.
    void showMessage(const QString &caption, const QString &text, const QString &key = QString(),
                     AlertStyle style = AlertStyle::Box) override
    {
        RecordingDesktop::showMessage(caption, text, key, style);
        mark();
        if (duringMessage) {
            // The hook is taken out and cleared before it runs, because a hook that dispatches
            // another alert reaches showMessage again. Without this it would run itself a second
            // time. Explicitly assigning nullptr is needed because a moved-from std::function is
            // left in an unspecified state.
            auto hook = std::move(duringMessage);
            duringMessage = nullptr;
            hook();
        }
    }
    void playSound(const QString &file) override
    {
        RecordingDesktop::playSound(file);
        mark();
    }
    void shellOpen(const QString &item) override
    {
        RecordingDesktop::shellOpen(item);
        mark();
    }
    void netSend(const QString &line) override
    {
        RecordingDesktop::netSend(line);
        mark();
    }
    // Records through netSend, so the call is marked like the others. It then reports netFailure
    // to the callback synchronously: empty means sent, any other text becomes the failure reason
    // in the delivery record (see programsWithArgumentsAndEveryOutcome).
    void deliverNetMessage(const QString &line, std::function<void(const QString &)> done) override
    {
        netSend(line);
        if (done)
            done(netFailure);
    }
    void reboot() override
    {
        RecordingDesktop::reboot();
        mark();
    }

private:
    // Appends to the entry the base-class call has just added, so it must run only after that
    // call.
    void mark()
    {
        if (sender)
            calls.last() += sender->Busy() ? QStringLiteral(" [mail busy]") : QStringLiteral(" [mail idle]");
    }
};

using RecordedMail::hasLine;

// "channel side object target outcome" per record, oldest first.
QStringList deliveryLines(const AlertDeliveries &deliveries)
{
    QStringList out;
    for (const AlertDelivery &d : deliveries.records())
        out << QStringLiteral("%1 %2 %3 %4 %5").arg(d.actionText(), d.sideText(), d.object, d.target, d.outcomeText());
    return out;
}

QByteArray envelopeRecipient(const QByteArray &recorded)
{
    const qsizetype at = recorded.indexOf("RCPT TO:<");
    return recorded.mid(at + 9, recorded.indexOf('>', at) - at - 9);
}

} // namespace

// Each test function gets a fresh engine, profile list, options, desktop, sender and dispatcher
// from init, and they are torn down by cleanup.
class TestDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyDeadActionRunsInOrderAndTheMailArrives();
    void sides_data();
    void sides();
    void profileLookup_data();
    void profileLookup();
    void placeholders_data();
    void placeholders();
    void portText_data();
    void portText();
    void alertTextFromTheEngineHook();

    void boxKeysAndStyles_data();
    void boxKeysAndStyles();
    void placeholdersCarryTheOutcomeTime();
    void everyMailCarriesDateAndMessageId();
    void subjectTakesThePlaceholders_data();
    void subjectTakesThePlaceholders();
    void aLoopInsideTheFirstWriteDelaysNoMail();

    void twoAlertsWhileBusyBothArrive();
    void failedMailsDoNotBlockTheQueue();
    void fullQueueDropsTheOldest();
    void objectRemovedWhileTheBoxIsOpen();
    void unreadableSecurityHoldsAMailThatLogsIn_data();
    void unreadableSecurityHoldsAMailThatLogsIn();

    void programsWithArgumentsAndEveryOutcome();
    void notificationOutcomesAndOneNoticePerRun();
    void storesInTheDataFolder();

private:
    // One object per caption, all naming the profile "Ops".
    void addObject(const QString &caption, const QString &profileName = QStringLiteral("Ops"),
                   const QString &comment = QString());
    // Returns the member by reference; tests copy it into a local profile before switching actions
    // on, so m_opsProfile keeps its defaults.
    AlertProfile &ops() { return m_opsProfile; }
    // "Ops" with its Dead mail going to ops@example.com.
    AlertProfile opsMailing() const
    {
        AlertProfile p = m_opsProfile;
        p.DeadActions[aaSendEMail] = true;
        p.DeadMailRecipient = QStringLiteral("ops@example.com");
        return p;
    }
    // Replaces the profile list with the given profiles.
    void setProfiles(const QList<AlertProfile> &profiles);
    // Waits up to 20 s until the sender is idle and the dispatcher's queue is empty. Mail tests
    // end with it so that cleanup does not have to cancel a send under way, and later assertions
    // see every outcome.
    void waitUntilIdle() { QTRY_VERIFY_WITH_TIMEOUT(!m_sender->Busy() && m_dispatcher->queuedMails() == 0, 20000); }

    // The dispatcher keeps references to these objects, so it must be destroyed before any of
    // them. cleanup resets them in that order rather than relying on member destruction order.
    std::unique_ptr<MonitorEngine> m_engine;
    std::unique_ptr<AlertProfileList> m_profiles;
    std::unique_ptr<ProgramOptions> m_options;
    std::unique_ptr<BusyRecordingDesktop> m_desktop;
    std::unique_ptr<SendMail> m_sender;
    std::unique_ptr<AlertDispatcher> m_dispatcher;
    // Built fresh by init for every test from the profile defaults.
    AlertProfile m_opsProfile;
};

// The dispatcher gets references to the engine, profiles, options, desktop and sender, plus a
// clock that always returns FixedTime. Tests that need another clock must rebuild the dispatcher.
void TestDispatcher::init()
{
    m_engine = std::make_unique<MonitorEngine>();
    m_profiles = std::make_unique<AlertProfileList>();
    m_options = std::make_unique<ProgramOptions>();
    // The SMTP and fault peers listen on this address; each test sets SmtpPort to its own peer's
    // port.
    m_options->SmtpServer = QStringLiteral("127.0.0.1");
    m_options->MailFrom = QStringLiteral("sentrova@example.com");
    m_desktop = std::make_unique<BusyRecordingDesktop>();
    m_sender = std::make_unique<SendMail>();
    // Lets the desktop mark every call with the sender's busy state by default.
    m_desktop->sender = m_sender.get();
    m_dispatcher = std::make_unique<AlertDispatcher>(*m_engine, *m_profiles, *m_options, *m_desktop, *m_sender,
                                                     [] { return FixedTime; });
    m_opsProfile = AlertProfiles::newProfile(QStringLiteral("Ops"));
}

// Order matters here. The dispatcher goes first so it queues nothing more. A send still in
// progress is cancelled, and the short wait lets the event loop process that cancel before the
// sender object is destroyed. The desktop holds a raw pointer to the sender, but it is not called
// again after this point.
void TestDispatcher::cleanup()
{
    // Drop waiting mails, then let a send under way end before its sender goes.
    m_dispatcher.reset();
    if (m_sender && m_sender->Busy())
        m_sender->setAction(TMailAction::Cancel_SendMail);
    QTest::qWait(10);
    m_sender.reset();
    m_desktop.reset();
    m_engine.reset();
}

void TestDispatcher::addObject(const QString &caption, const QString &profileName, const QString &comment)
{
    // Each object is a TCP connect check. Its position in the engine, i.e. the order of addObject
    // calls starting at 0, is the index DispatchAlert takes.
    ObserverRecord rec = Records::newRecord(okTcpConnect);
    rec.setTarget(caption);
    rec.IntervalMin = 0; // tested only when the test says so
    rec.AlertProfileName = profileName;
    rec.Comment = comment;
    m_engine->AppendObject(rec, caption);
}

void TestDispatcher::setProfiles(const QList<AlertProfile> &profiles)
{
    // Order is kept: profile lookup picks the first name that matches (see profileLookup).
    m_profiles->clear();
    for (const AlertProfile &p : profiles)
        m_profiles->append(p);
}

// Switches on every Dead action at once and checks the order of the desktop calls. The mail is
// started between the sound and the net message: the box and sound are marked idle, the net
// message and reboot busy. The program never appears among the desktop calls.
void TestDispatcher::everyDeadActionRunsInOrderAndTheMailArrives()
{
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    m_options->MailSubject = QStringLiteral("Sentrova alert");

    AlertProfile p = ops();
    // Switches on every action index below AlertActionCount, including program and mail, which are
    // not desktop calls.
    for (int a = 0; a < AlertActionCount; ++a)
        p.DeadActions[size_t(a)] = true;
    p.DeadSound = QStringLiteral("/sounds/dead.wav");
    p.DeadProgram = QStringLiteral("/usr/local/bin/on-dead");
    p.DeadMailRecipient = QStringLiteral("oncall@example.com");
    p.DeadNetRecipient = QStringLiteral("deskbox");
    // Shows that a Dead alert takes only the Dead fields: the alive sound never appears in the
    // calls.
    p.AliveSound = QStringLiteral("/sounds/alive.wav"); // the other side's fields stay unused
    setProfiles({p});
    // The object names "ops" in lower case while the profile is "Ops", so this dispatch also
    // relies on case-insensitive lookup.
    addObject(QStringLiteral("db.example.com"), QStringLiteral("ops"), QStringLiteral("main database"));

    const QString text = QStringLiteral("db.example.com TCP Connect Error");
    // The last argument picks the side: false runs the Dead actions with the Dead fields.
    m_dispatcher->DispatchAlert(0, text, false);
    QCOMPARE(m_desktop->calls, QStringList({
                                   "message|Dead|" + text + " [mail idle]",
                                   "sound|/sounds/dead.wav [mail idle]",
                                   "net|NET SEND deskbox " + text + " [mail busy]",
                                   "reboot [mail busy]",
                               }));

    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 10000);
    const QByteArray mail = peer.messages().first();
    QCOMPARE(envelopeRecipient(mail), QByteArray("oncall@example.com"));
    QVERIFY(mail.startsWith("MAIL FROM:<sentrova@example.com>"));
    // The expected header lines end in two spaces. everyMailCarriesDateAndMessageId shows the same
    // trailing pair before the CR on the wire.
    QVERIFY(hasLine(mail, "Subject: Sentrova alert  "));
    QVERIFY(hasLine(mail, "To: oncall@example.com;"));
    QVERIFY(hasLine(mail, "Host name or IP address : db.example.com"));
    QVERIFY(hasLine(mail, "Status      : " + text.toLatin1()));
    // The body's date comes from the injected clock, not from the wall clock.
    QVERIFY(hasLine(mail, "Date Time: " + Formats::longDateTime(FixedTime).toLatin1()));
    QVERIFY(hasLine(mail, "Test         : TCP Connect"));
    QVERIFY(hasLine(mail, "Comment : main database"));
    QVERIFY(hasLine(mail, "Best Regards"));
    // The live template itself is left as it was.
    QCOMPARE(m_options->MessageTemplate, ProgramOptions::defaultMessageTemplate());
    // Each delivery's outcome, in the order they came: the program that is
    // not there first, the mail when the server took it.
    QTRY_COMPARE_WITH_TIMEOUT(deliveryLines(m_dispatcher->deliveries()),
                              QStringList({"program Dead db.example.com /usr/local/bin/on-dead failed: no such program: "
                                           "/usr/local/bin/on-dead",
                                           "net message Dead db.example.com deskbox sent",
                                           "mail Dead db.example.com oncall@example.com sent"}),
                              5000);
}

// Each row gives the action numbers switched on for Dead and for Alive, which side is dispatched,
// and the exact desktop calls expected.
void TestDispatcher::sides_data()
{
    QTest::addColumn<QList<int>>("dead");
    QTest::addColumn<QList<int>>("alive");
    QTest::addColumn<bool>("isAlive");
    QTest::addColumn<QStringList>("calls");
    const QString t = QStringLiteral("web1 Ping error");
    QTest::newRow("only Dead message, Dead")
        << QList<int>{aaShowMessage} << QList<int>{} << false << QStringList{"message|Dead|" + t};
    // A side with no actions runs nothing; the other side's actions are never borrowed.
    QTest::newRow("only Dead message, Alive") << QList<int>{aaShowMessage} << QList<int>{} << true << QStringList{};
    QTest::newRow("Alive side takes Alive fields")
        << QList<int>{aaPlaySound, aaSendNetMessage} << QList<int>{aaShowMessage, aaPlaySound, aaSendNetMessage} << true
        << QStringList{"message|Alive|" + t, "sound|alive.wav", "net|NET SEND alivebox " + t};
    // The program action with a web address becomes an "open|" desktop call for that side's
    // address. Only the dead sound plays although both sides have sounds set.
    QTest::newRow("Dead side takes Dead fields") << QList<int>{aaPlaySound, aaExecuteProgram} << QList<int>{aaPlaySound}
                                                 << false << QStringList{"sound|dead.wav", "open|https://h/dead"};
    // With AliveNetRecipient left empty, the line reads "NET SEND" followed by two spaces: the
    // message is sent with an empty recipient rather than skipped.
    QTest::newRow("empty net recipient still sent") << QList<int>{} << QList<int>{aaSendNetMessage, aaRebootComputer}
                                                    << true << QStringList{"net|NET SEND  " + t, "reboot"};
}

void TestDispatcher::sides()
{
    QFETCH(QList<int>, dead);
    QFETCH(QList<int>, alive);
    QFETCH(bool, isAlive);
    QFETCH(QStringList, calls);
    // Plain call lists without busy marks.
    m_desktop->sender = nullptr;
    AlertProfile p = ops();
    for (int a : dead)
        p.DeadActions[size_t(a)] = true;
    for (int a : alive)
        p.AliveActions[size_t(a)] = true;
    p.DeadSound = QStringLiteral("dead.wav");
    p.AliveSound = QStringLiteral("alive.wav");
    // Web addresses go to the desktop (programs are started by the
    // dispatcher itself).
    p.DeadProgram = QStringLiteral("https://h/dead");
    p.AliveProgram = QStringLiteral("https://h/alive");
    p.DeadNetRecipient = QStringLiteral("deadbox");
    // Only this row leaves the Alive net recipient empty.
    if (QTest::currentDataTag() != QByteArray("empty net recipient still sent"))
        p.AliveNetRecipient = QStringLiteral("alivebox");
    setProfiles({p});
    addObject(QStringLiteral("web1"));
    m_dispatcher->DispatchAlert(0, QStringLiteral("web1 Ping error"), isAlive);
    QCOMPARE(m_desktop->calls, calls);
}

// The rows show the lookup rules. Names are compared ignoring case and as whole names; the first
// profile in list order wins; an empty object profile name matches nothing. Example "first match
// wins": "ops" meets "OPS" before "Ops", so OPS.wav plays.
void TestDispatcher::profileLookup_data()
{
    QTest::addColumn<QString>("objectProfile");
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QString>("expected"); // the sound of the profile that ran, or empty
    QTest::newRow("other case") << "OPS" << QStringList{"Web", "ops"} << "ops.wav";
    QTest::newRow("first match wins") << "ops" << QStringList{"OPS", "Ops"} << "OPS.wav";
    QTest::newRow("no such profile") << "Gone" << QStringList{"Ops"} << "";
    QTest::newRow("prefix is no match") << "Op" << QStringList{"Ops"} << "";
    QTest::newRow("empty name finds nothing, even an empty profile") << "" << QStringList{"", "Ops"} << "";
}

void TestDispatcher::profileLookup()
{
    QFETCH(QString, objectProfile);
    QFETCH(QStringList, profiles);
    QFETCH(QString, expected);
    m_desktop->sender = nullptr;
    QList<AlertProfile> list;
    for (const QString &name : profiles) {
        AlertProfile p = AlertProfiles::newProfile(name);
        p.DeadActions[aaPlaySound] = true;
        // Each profile plays a sound named after itself, which tells the test which profile ran.
        p.DeadSound = name + ".wav";
        list << p;
    }
    setProfiles(list);
    addObject(QStringLiteral("host"), objectProfile);
    m_dispatcher->DispatchAlert(0, QStringLiteral("host down"), false);
    // No matching profile means no call at all, not a fallback profile.
    QCOMPARE(m_desktop->calls, expected.isEmpty() ? QStringList() : QStringList{"sound|" + expected});
}

// Rows derive fillLine's rules. Each placeholder is replaced at most once, at its first match,
// ignoring ASCII case. HOSTNAME is filled before STATUS, TESTMETHOD and COMMENT, and text it
// inserts is searched by those later ones. Trace "caption holds %STATUS%": the host pass gives
// "a%STATUS%b / %STATUS%", then STATUS replaces only the first match, giving "aST-TEXTb /
// %STATUS%".
void TestDispatcher::placeholders_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("filled");
    QTest::newRow("template case") << "Host name or IP address : %HostName%"
                                   << "h1"
                                   << "Host name or IP address : h1";
    QTest::newRow("only the first of two") << "%hostname% then %HOSTNAME%"
                                           << "h1"
                                           << "h1 then %HOSTNAME%";
    QTest::newRow("caption holds %STATUS%") << "%HOSTNAME% / %STATUS%"
                                            << "a%STATUS%b"
                                            << "aST-TEXTb / %STATUS%";
    QTest::newRow("inserted text is searched by later placeholders") << "%HOSTNAME%"
                                                                     << "%comment%%TestMethod%"
                                                                     << "COMMENT-TEXTMETHOD-TEXT";
    QTest::newRow("earlier placeholders are not searched again") << "%STATUS% %HOSTNAME%"
                                                                 << "%STATUS%"
                                                                 << "ST-TEXT %STATUS%";
    QTest::newRow("all five") << "%HOSTNAME%|%STATUS%|%DATETIME%|%TESTMETHOD%|%COMMENT%"
                              << "h"
                              << "h|ST-TEXT|DT-TEXT|METHOD-TEXT|COMMENT-TEXT";
    // The long s and the accented E are not folded to S and E, so neither line matches a
    // placeholder and the text stays as it is.
    QTest::newRow("only a to z are folded")
        << QStringLiteral("%\u017FTATUS% %HOSTNAM\u00C9%") << "h" << QStringLiteral("%\u017FTATUS% %HOSTNAM\u00C9%");
    // ß upper-cases to two letters under full case mapping. Positions are taken from the original
    // text, so the replacement still lands after the two ß and keeps the "!".
    QTest::newRow("non-ASCII before keeps positions")
        << QStringLiteral("\u00DF\u00DF%Status%!") << "h" << QStringLiteral("\u00DF\u00DFST-TEXT!");
    QTest::newRow("no placeholder") << "Best Regards"
                                    << "h"
                                    << "Best Regards";
    // Without a closing % after the name nothing is a placeholder, so nothing changes.
    QTest::newRow("broken placeholder") << "%HOSTNAME %STATUS"
                                        << "h"
                                        << "%HOSTNAME %STATUS";
}

void TestDispatcher::placeholders()
{
    QFETCH(QString, line);
    QFETCH(QString, caption);
    QFETCH(QString, filled);
    // Distinct marker texts show which value went where.
    AlertDispatcher::Placeholders v;
    v.hostName = caption;
    v.status = QStringLiteral("ST-TEXT");
    v.dateTime = QStringLiteral("DT-TEXT");
    v.testMethod = QStringLiteral("METHOD-TEXT");
    v.comment = QStringLiteral("COMMENT-TEXT");
    QCOMPARE(AlertDispatcher::fillLine(line, v), filled);
}

// Rows map the SmtpPort text to the port the sender gets. Non-numeric text gives 25. 65561 = 65536
// + 25, so keeping the low 16 bits gives 25.
void TestDispatcher::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("abc") << "abc" << 25;
    QTest::newRow("2525") << "2525" << 2525;
    QTest::newRow("65561 keeps its low 16 bits") << "65561" << 25;
}

void TestDispatcher::portText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    m_desktop->sender = nullptr;
    // Starting the sender at port 1 shows that the 25 comes from the dispatcher, not from the
    // sender's previous value.
    m_sender->setSMTP_Port(1);
    m_options->SmtpPort = text;
    AlertProfile p = ops();
    p.DeadActions[aaSendEMail] = true; // no recipient: the sender refuses without connecting
    setProfiles({p});
    addObject(QStringLiteral("h"));
    m_dispatcher->DispatchAlert(0, QStringLiteral("h down"), false);
    QCOMPARE(int(m_sender->SMTP_Port()), port);
    // The dispatch sets the port before the sender refuses the recipient-less mail, and the error
    // is already set when DispatchAlert returns.
    QCOMPARE(m_sender->LastMailError(), smMailDestinationError);
    QVERIFY(m_desktop->calls.isEmpty()); // a mail failure shows nothing
    // Lets the refused mail leave the queue before cleanup.
    waitUntilIdle();
}

void TestDispatcher::alertTextFromTheEngineHook()
{
    m_desktop->sender = nullptr;
    AlertProfile p = ops();
    p.DeadActions[aaShowMessage] = true;
    p.AliveActions[aaShowMessage] = true;
    setProfiles({p});
    m_engine->setAlertSink(m_dispatcher.get());
    addObject(QStringLiteral("10.0.0.9"));
    Outcome fail;
    // Both fields hold the same text for this failing outcome.
    fail.failMarker = fail.failStatus = QStringLiteral("Ping error");
    fail.alertSuffix = QStringLiteral(" Ping error");
    m_engine->ReportOutcome(0, fail);
    m_engine->ReportOutcome(0, fail); // the same outcome again is no news
    Outcome pass;
    pass.pass = true;
    pass.alertSuffix = QStringLiteral(" Ping OK");
    m_engine->ReportOutcome(0, pass);
    QCOMPARE(m_desktop->calls, QStringList({"message|Dead|10.0.0.9 Ping error", "message|Alive|10.0.0.9 Ping OK"}));
}

// The style option, and what the recording desktop appends to a message line for each style
// (nothing for boxes).
void TestDispatcher::boxKeysAndStyles_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("boxes") << int(ProgramOptions::AlertBoxes) << QString();
    QTest::newRow("notifications") << int(ProgramOptions::AlertNotifications) << QStringLiteral("|notification");
    QTest::newRow("both") << int(ProgramOptions::AlertBoth) << QStringLiteral("|both");
}

void TestDispatcher::boxKeysAndStyles()
{
    // Two objects failing at once and one of them again: a box each, the
    // same object keeping its one box (its Alive replaces its Dead); the
    // text as typed.
    QFETCH(int, style);
    QFETCH(QString, suffix);
    m_desktop->sender = nullptr;
    m_options->AlertStyle = style;
    AlertProfile p = ops();
    p.DeadActions[aaShowMessage] = true;
    p.AliveActions[aaShowMessage] = true;
    p.DeadActions[aaPlaySound] = true;
    p.DeadSound = QStringLiteral("dead.wav");
    setProfiles({p});
    addObject(QStringLiteral("a"));
    addObject(QStringLiteral("b"));
    // Markup-like text is passed through unchanged, not escaped.
    const QString rich = QStringLiteral("http://h/?q=<b>x</b>");
    m_dispatcher->DispatchAlert(0, rich, false);
    m_dispatcher->DispatchAlert(1, QStringLiteral("b down"), false);
    m_dispatcher->DispatchAlert(0, QStringLiteral("a still down"), false);
    m_dispatcher->DispatchAlert(0, QStringLiteral("a up"), true);
    QCOMPARE(m_desktop->calls, QStringList({"message|Dead|" + rich + suffix, "sound|dead.wav",
                                            "message|Dead|b down" + suffix, "sound|dead.wav",
                                            "message|Dead|a still down" + suffix, "sound|dead.wav",
                                            "message|Alive|a up" + suffix}));
    // One key per box shown. The keys follow the object, not the side: object 0's Dead, repeated
    // Dead and Alive share one key, object 1 has another, and none is empty.
    const QStringList &k = m_desktop->messageKeys;
    QCOMPARE(k.size(), 4);
    QCOMPARE(k[0], k[2]);
    QVERIFY(k[0] != k[1]);
    QCOMPARE(k[0], k[3]);
    QVERIFY(!k[0].isEmpty() && !k[1].isEmpty() && !k[3].isEmpty());
}

// The new dispatcher below has no clock argument, so its times come from the outcome the engine
// reports through its own clock.
void TestDispatcher::placeholdersCarryTheOutcomeTime()
{
    // The program's dispatcher has no clock of its own: the time is the
    // outcome's, even when the desktop call takes long (a box shown the old
    // way took until it was closed).
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    QDateTime now(QDate(2026, 12, 10), QTime(9, 15, 0));
    m_engine->setClock([&now] { return now; });
    // The old dispatcher is destroyed before the new one is built and registered as the engine's
    // sink.
    m_dispatcher.reset();
    m_dispatcher = std::make_unique<AlertDispatcher>(*m_engine, *m_profiles, *m_options, *m_desktop, *m_sender);
    m_engine->setAlertSink(m_dispatcher.get());
    AlertProfile p = opsMailing();
    p.DeadActions[aaShowMessage] = true;
    setProfiles({p});
    addObject(QStringLiteral("db"));
    const QDateTime outcome = now;
    // The box advances the engine's clock by 22 s, and the mail starts after the box. Both the
    // body date and the Date header must still show the outcome's time.
    m_desktop->duringMessage = [&now] { now = now.addSecs(22); };
    Outcome fail;
    fail.failMarker = fail.failStatus = QStringLiteral("TCP Connect Error");
    fail.alertSuffix = QStringLiteral(" TCP Connect Error");
    m_engine->ReportOutcome(0, fail);
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 10000);
    const QByteArray mail = peer.messages().first();
    QVERIFY(hasLine(mail, "Date Time: " + Formats::longDateTime(outcome).toUtf8()));
    QVERIFY(hasLine(mail, "Date: " + AlertDispatcher::rfc5322Date(outcome).toLatin1() + "  "));
    waitUntilIdle();
}

void TestDispatcher::everyMailCarriesDateAndMessageId()
{
    // QTimeZone(3600) is a fixed +1 h offset, written "+0100". The next case uses -(9*3600 + 1800)
    // = -34200 s, written "-0930".
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));
    QCOMPARE(AlertDispatcher::rfc5322Date(when), QStringLiteral("Tue, 05 Mar 2024 14:07:09 +0100"));
    QCOMPARE(AlertDispatcher::rfc5322Date(QDateTime(QDate(2024, 7, 1), QTime(0, 0), QTimeZone(-(9 * 3600 + 1800)))),
             QStringLiteral("Mon, 01 Jul 2024 00:00:00 -0930"));

    struct Case {
        QString from;
        QString domain;
    };
    // The Message-ID domain is the part after '@' of the From address. Without an '@', or with a
    // space or '>' in the address, a fixed fallback domain is used.
    const Case cases[] = {{"sentrova@example.com", "example.com"},
                          {"no-domain", "sentrova.invalid"},
                          {"odd@exa mple>.com", "sentrova.invalid"}};
    QStringList ids;
    for (const Case &c : cases) {
        const QStringList h = AlertDispatcher::mailHeaders(when, c.from);
        QCOMPARE(h.size(), 2);
        QCOMPARE(h[0], "Date: " + AlertDispatcher::rfc5322Date(when));
        // Expected form: 32 lower-case hex digits, a dot, decimal digits, then the domain in angle
        // brackets.
        QVERIFY2(QRegularExpression("^Message-ID: <[0-9a-f]{32}\\.\\d+@" + QRegularExpression::escape(c.domain) + ">$")
                     .match(h[1])
                     .hasMatch(),
                 qPrintable(h[1]));
        ids << h[1];
    }
    // A fourth header with the same time and From address must still get a new ID: all four IDs
    // are distinct.
    ids << AlertDispatcher::mailHeaders(when, cases[0].from)[1];
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());

    // On the wire, after the content type and before the empty line.
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    AlertProfile p = opsMailing();
    setProfiles({p});
    addObject(QStringLiteral("db"));
    m_dispatcher->DispatchAlert(0, QStringLiteral("db down"), false);
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 10000);
    const QByteArray mail = peer.messages().first();
    // Skips the envelope block the peer records, up to its first empty line, then takes the header
    // block up to the next empty line. Splitting on '\n' leaves the '\r' on every line but the
    // last. With 7 lines, the content type is at index 4, Date at 5 and Message-ID at 6.
    const QByteArray head = mail.mid(mail.indexOf("\r\n\r\n") + 4);
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[4], QByteArray("Content-Type: text/plain; charset=\"us-ascii\"\r"));
    QCOMPARE(lines[5], "Date: " + AlertDispatcher::rfc5322Date(FixedTime).toLatin1() + "  \r");
    // The last header line has no '\r', because the cut was made at the "\r\n\r\n" that follows
    // it.
    QVERIFY(lines[6].startsWith("Message-ID: <") && lines[6].endsWith("@example.com>  "));
    waitUntilIdle();
}

// The sender's reply timeout is set to 1 while the nested loop runs 2500 ms. The two alerts
// dispatched from inside that write must still be queued and sent as separate mails.
void TestDispatcher::aLoopInsideTheFirstWriteDelaysNoMail()
{
    // A handler that runs an event loop of its own (a modal box elsewhere in
    // the program) from inside the first mail's write, for longer than the
    // silence bound; two alerts come meanwhile. All three mails arrive
    // whole, each with its own envelope.
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    m_sender->setTimeoutReply(1);
    AlertProfile p = ops();
    p.DeadActions[aaSendEMail] = true;
    p.DeadMailRecipient = QStringLiteral("first@example.com");
    p.AliveActions[aaSendEMail] = true;
    p.AliveMailRecipient = QStringLiteral("later@example.com");
    setProfiles({p});
    addObject(QStringLiteral("first-host"));
    addObject(QStringLiteral("second-host"));
    addObject(QStringLiteral("third-host"));

    QStringList errors;
    bool looped = false;
    // Beside the dispatcher's own handlers, which it keeps.
    const SendMail::MailErrorEvent queueError = m_sender->OnMailError;
    const SendMail::MailInfoEvent queueInfo = m_sender->OnMailInfo;
    m_sender->OnMailError = [&](SendMail *s, SendMailError e, const QString &text) {
        errors << text;
        queueError(s, e, text);
    };
    m_sender->OnMailInfo = [&](SendMail *s, SendMailInfo info, const QString &text) {
        queueInfo(s, info, text);
        // Runs once, at the first outgoing MAIL FROM trace, i.e. in the middle of the first mail's
        // exchange.
        if (looped || info != smTraceOut || !text.startsWith(QLatin1String("MAIL FROM")))
            return;
        looped = true;
        m_dispatcher->DispatchAlert(1, QStringLiteral("second-host up"), true);
        m_dispatcher->DispatchAlert(2, QStringLiteral("third-host up"), true);
        QEventLoop box;
        QTimer::singleShot(2500, &box, &QEventLoop::quit);
        box.exec();
    };
    m_dispatcher->DispatchAlert(0, QStringLiteral("first-host down"), false);
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 3, 20000);
    QVERIFY(looped);
    QCOMPARE(errors, QStringList());
    const QList<QByteArray> mails = peer.messages();
    const QByteArray hosts[] = {"first-host", "second-host", "third-host"};
    for (int i = 0; i < 3; ++i) {
        // Each mail starts with its own MAIL FROM and single RCPT TO, in dispatch order: the first
        // to first@, the two Alive ones to later@.
        QVERIFY(mails[i].startsWith("MAIL FROM:<sentrova@example.com>\r\nRCPT TO:<" +
                                    QByteArray(i == 0 ? "first" : "later") + "@example.com>\r\n\r\n"));
        QVERIFY(hasLine(mails[i], "Host name or IP address : " + hosts[i]));
        QVERIFY(hasLine(mails[i], "Best Regards"));
    }
    waitUntilIdle();
    m_sender->OnMailInfo = queueInfo;
    m_sender->OnMailError = queueError;
    // Every one of the three mails has a "sent" delivery record.
    QCOMPARE(deliveryLines(m_dispatcher->deliveries()).filter(QStringLiteral(" sent")).size(), 3);
}

// The subject option is filled with the same placeholders as the body, ignoring case. A subject
// with none is sent byte for byte.
void TestDispatcher::subjectTakesThePlaceholders_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QByteArray>("line"); // the Subject line as sent
    QTest::newRow("the default has none and keeps its bytes")
        << QString::fromLatin1(ProgramOptions::DefaultMailSubject) << QByteArray("Subject: Velmora Sentrova  ");
    QTest::newRow("host and status, any letter case")
        << "%HostName%: %STATUS%" << QByteArray("Subject: db.example.com: db.example.com TCP Connect Error  ");
    QTest::newRow("method, comment and time")
        << "[%TESTMETHOD%] %comment% %DATETIME%"
        << "Subject: [TCP Connect] main database " + Formats::longDateTime(FixedTime).toLatin1() + "  ";
}

// The subject is filled per mail on a copy, as the final check confirms.
void TestDispatcher::subjectTakesThePlaceholders()
{
    QFETCH(QString, subject);
    QFETCH(QByteArray, line);
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_desktop->sender = nullptr;
    m_options->SmtpPort = QString::number(peer.port());
    m_options->MailSubject = subject;
    AlertProfile p = ops();
    p.DeadActions[aaSendEMail] = true;
    p.DeadMailRecipient = QStringLiteral("oncall@example.com");
    setProfiles({p});
    addObject(QStringLiteral("db.example.com"), QStringLiteral("Ops"), QStringLiteral("main database"));
    m_dispatcher->DispatchAlert(0, QStringLiteral("db.example.com TCP Connect Error"), false);
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 10000);
    QVERIFY2(hasLine(peer.messages().first(), line), peer.messages().first().constData());
    // The option itself is left as it was.
    QCOMPARE(m_options->MailSubject, subject);
    waitUntilIdle();
}

// The first mail occupies the sender at once, so the second alert's mail is queued, not dropped or
// merged. Both arrive, in order, each with its own recipient and text.
void TestDispatcher::twoAlertsWhileBusyBothArrive()
{
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    AlertProfile p = ops();
    p.DeadActions[aaSendEMail] = true;
    p.AliveActions[aaSendEMail] = true;
    p.DeadMailRecipient = QStringLiteral("dead@example.com");
    p.AliveMailRecipient = QStringLiteral("alive@example.com");
    setProfiles({p});
    addObject(QStringLiteral("first-host"));
    addObject(QStringLiteral("second-host"));

    m_dispatcher->DispatchAlert(0, QStringLiteral("first-host down"), false);
    QVERIFY(m_sender->Busy());
    m_dispatcher->DispatchAlert(1, QStringLiteral("second-host up"), true);
    QCOMPARE(m_dispatcher->queuedMails(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 2, 15000);
    const QList<QByteArray> mails = peer.messages();
    QCOMPARE(envelopeRecipient(mails[0]), QByteArray("dead@example.com"));
    QVERIFY(hasLine(mails[0], "Status      : first-host down"));
    QCOMPARE(envelopeRecipient(mails[1]), QByteArray("alive@example.com"));
    QVERIFY(hasLine(mails[1], "Status      : second-host up"));
    QVERIFY(hasLine(mails[1], "Host name or IP address : second-host"));
    waitUntilIdle();
    QCOMPARE(m_dispatcher->droppedMails(), 0);
}

// The fault peer refuses the "nobody" recipient. Failures are recorded as final, not retried, so
// the third mail still goes.
void TestDispatcher::failedMailsDoNotBlockTheQueue()
{
    // A mail without a recipient and one the server refuses fail for good,
    // each with its reason; the mail after them goes.
    FaultPeer peer;
    START_FAULT_PEER(peer, QStringList({"--refuse", "nobody"}), 0);
    m_options->SmtpPort = QString::number(peer.port());
    AlertProfile noRecipient = AlertProfiles::newProfile(QStringLiteral("NoRecipient"));
    noRecipient.DeadActions[aaSendEMail] = true;
    AlertProfile refused = AlertProfiles::newProfile(QStringLiteral("Refused"));
    refused.DeadActions[aaSendEMail] = true;
    refused.DeadMailRecipient = QStringLiteral("nobody@example.com");
    AlertProfile p = opsMailing();
    setProfiles({noRecipient, refused, p});
    addObject(QStringLiteral("a"), QStringLiteral("NoRecipient"));
    addObject(QStringLiteral("b"), QStringLiteral("Refused"));
    addObject(QStringLiteral("c"));

    m_dispatcher->DispatchAlert(0, QStringLiteral("a down"), false);
    m_dispatcher->DispatchAlert(1, QStringLiteral("b down"), false);
    m_dispatcher->DispatchAlert(2, QStringLiteral("c down"), false);
    // Two of the three mails are still waiting at this point.
    QCOMPARE(m_dispatcher->queuedMails(), 2);

    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 15000);
    QVERIFY(hasLine(peer.messages().first(), "Status      : c down"));
    waitUntilIdle();
    // The recipient-less mail has an empty target, hence the double space in its line. The refusal
    // reason carries the server's reply text.
    QCOMPARE(deliveryLines(m_dispatcher->deliveries()),
             QStringList({"mail Dead a  failed: Mail Destination Error",
                          "mail Dead b nobody@example.com failed: recipient refused: 550 5.1.1 <nobody@example.com>: "
                          "Recipient address rejected",
                          "mail Dead c ops@example.com sent"}));
    // Mail failures put nothing on the desktop.
    QVERIFY(m_desktop->calls.isEmpty());
}

// Limit 20, 22 alerts. Alert 1 goes straight to the sender; the remaining 21 compete for 20 slots,
// so alert 2, the oldest waiting, is dropped. Exactly 21 mails arrive: 1 and 3 to 22.
void TestDispatcher::fullQueueDropsTheOldest()
{
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    // The body is then just the status line, so each received mail shows which alert it carries.
    m_options->MessageTemplate = QStringList{"%STATUS%"};
    AlertProfile p = opsMailing();
    setProfiles({p});
    addObject(QStringLiteral("h"));

    const int limit = 20;
    m_dispatcher->mailQueue().setLimit(limit);
    const int alerts = limit + 2;
    for (int i = 1; i <= alerts; ++i)
        m_dispatcher->DispatchAlert(0, QStringLiteral("alert %1").arg(i), false);
    // The first went to the sender at once; of the rest the oldest waiting
    // one made room for the newest, and that is on record.
    QCOMPARE(m_dispatcher->queuedMails(), limit);
    QCOMPARE(m_dispatcher->droppedMails(), 1);
    // The drop is the newest record, marked failed with a reason naming the limit.
    const AlertDelivery dropped = m_dispatcher->deliveries().records().back();
    QCOMPARE(dropped.state, AlertDelivery::Failed);
    QCOMPARE(dropped.reason, QStringLiteral("dropped, 20 newer mails were waiting"));

    // Allows a long timeout because 21 mails are sent one after another.
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), alerts - 1, 60000);
    QStringList received;
    for (const QByteArray &m : peer.messages())
        for (int i = 1; i <= alerts; ++i)
            if (hasLine(m, QStringLiteral("alert %1").arg(i).toLatin1()))
                received << QString::number(i);
    // Builds the expected arrival order "1", "3", ..., "22": queue order is kept and only alert 2
    // is missing.
    QStringList expected{"1"};
    for (int i = 3; i <= alerts; ++i)
        expected << QString::number(i);
    QCOMPARE(received, expected);
    waitUntilIdle();
}

// Rows: with an SMTP user the mail must be held; without one it is sent.
void TestDispatcher::unreadableSecurityHoldsAMailThatLogsIn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("held");
    QTest::newRow("with a login") << "bob" << true;
    QTest::newRow("without a login") << "" << false;
}

// With the security setting unreadable, a mail that would log in is not
// handed to the sender at all (it waits in the queue); one without a login
// has no secret to protect and goes.
void TestDispatcher::unreadableSecurityHoldsAMailThatLogsIn()
{
    QFETCH(QString, user);
    QFETCH(bool, held);
    // A bare listener, not an SMTP peer: the test only checks whether the sender connects at all.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    m_options->SmtpPort = QString::number(server.serverPort());
    // SecurityUnknown stands for the unreadable security setting described above.
    m_options->SmtpSecurity = ProgramOptions::SecurityUnknown;
    m_options->SmtpUser = user;
    m_options->SmtpPassword = QStringLiteral("secret");
    AlertProfile p = ops();
    p.DeadActions[aaSendEMail] = true;
    p.DeadMailRecipient = QStringLiteral("ops@example.com");
    setProfiles({p});
    addObject(QStringLiteral("h"));

    m_dispatcher->DispatchAlert(0, QStringLiteral("h down"), false);
    if (held) {
        QCOMPARE(m_dispatcher->queuedMails(), 1);
        QVERIFY(!m_dispatcher->heldMailReason().isEmpty());
        // No connection attempt within 500 ms, and the held mail stays counted in the queue with a
        // reason.
        QVERIFY(!server.waitForNewConnection(500));
    } else {
        QVERIFY(m_dispatcher->heldMailReason().isEmpty());
        QVERIFY(server.waitForNewConnection(5000));
    }
}

// The hook removes the outer object, so inner-host becomes index 0. It then dispatches the inner
// alert to completion and removes the profile. The outer mail must still carry the caption and
// comment it had when its alert began. The inner mail arrives first because the outer mail only
// starts after its box returns.
void TestDispatcher::objectRemovedWhileTheBoxIsOpen()
{
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    AlertProfile p = opsMailing();
    p.DeadActions[aaShowMessage] = true;
    setProfiles({p});
    addObject(QStringLiteral("outer-host"), QStringLiteral("Ops"), QStringLiteral("outer comment"));
    addObject(QStringLiteral("inner-host"), QStringLiteral("Ops"), QStringLiteral("inner comment"));

    // While the first box is open, the object is deleted and another
    // object's alert runs to its end, profile deletion included.
    m_desktop->duringMessage = [this] {
        m_engine->RemoveObject(0);
        m_dispatcher->DispatchAlert(0, QStringLiteral("inner-host down"), false);
        m_profiles->remove(0);
    };
    m_dispatcher->DispatchAlert(0, QStringLiteral("outer-host down"), false);
    QCOMPARE(m_desktop->calls,
             QStringList({"message|Dead|outer-host down [mail idle]", "message|Dead|inner-host down [mail idle]"}));

    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 2, 15000);
    const QList<QByteArray> mails = peer.messages();
    QVERIFY(hasLine(mails[0], "Host name or IP address : inner-host"));
    QVERIFY(hasLine(mails[0], "Comment : inner comment"));
    QVERIFY(hasLine(mails[1], "Host name or IP address : outer-host"));
    QVERIFY(hasLine(mails[1], "Comment : outer comment"));
    waitUntilIdle();
}

// The script writes each argument in brackets to a temporary file and renames it. The record file
// therefore appears only when complete, which the QTRY below waits for.
void TestDispatcher::programsWithArgumentsAndEveryOutcome()
{
    // A program with quoted arguments and placeholders, started headless; a
    // network message that cannot go; each outcome on record and the
    // failing kind in the failure text.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("argv.txt"));
    const QString script = dir.filePath(QStringLiteral("on-dead"));
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + QFile::encodeName(record) +
            ".tmp'\nmv '" + QFile::encodeName(record) + ".tmp' '" + QFile::encodeName(record) + "'\n");
    f.close();
    // Owner read, write and execute are enough for the dispatcher to start the script directly.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    m_desktop->sender = nullptr;
    // Makes the net message fail with this text.
    m_desktop->netFailure = QStringLiteral("smbclient is not installed (package smbclient)");
    AlertProfile p = ops();
    p.DeadActions[aaExecuteProgram] = true;
    p.DeadActions[aaSendNetMessage] = true;
    // Double and single quotes group words into one argument each, and placeholders are filled
    // inside arguments. A comment containing quote characters still arrives as a single argument.
    p.DeadProgram = script + QStringLiteral(" \"Sentrova: %HostName% is down\" '%Comment%' --at=%DATETIME%");
    p.DeadNetRecipient = QStringLiteral("deskbox");
    p.AliveActions[aaExecuteProgram] = true;
    // An unclosed double quote cannot be split into arguments; the record reports it as the
    // failure.
    p.AliveProgram = QStringLiteral("notify-send \"unclosed");
    setProfiles({p});
    addObject(QStringLiteral("db 1"), QStringLiteral("Ops"), QStringLiteral("it's \"main\""));

    m_dispatcher->DispatchAlert(0, QStringLiteral("db 1 down"), false);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile r(record);
    QVERIFY(r.open(QIODevice::ReadOnly));
    // Expected argv: [Sentrova: db 1 is down], [it's "main"], [--at=<FixedTime in long format>].
    QCOMPARE(QString::fromUtf8(r.readAll()), QStringLiteral("[Sentrova: db 1 is down][it's \"main\"][--at=%1]")
                                                .arg(Formats::longDateTime(FixedTime)));
    m_dispatcher->DispatchAlert(0, QStringLiteral("db 1 up"), true);

    // The program record's target is the program line as configured, before filling.
    QCOMPARE(deliveryLines(m_dispatcher->deliveries()),
             QStringList({"program Dead db 1 " + p.DeadProgram + " sent",
                          "net message Dead db 1 deskbox failed: smbclient is not installed (package smbclient)",
                          "program Alive db 1 notify-send \"unclosed failed: unclosed double quote"}));
    // The failure text gives one line per failing kind of delivery.
    QCOMPARE(m_dispatcher->deliveries().failureText(),
             QStringLiteral("Alert program failing: unclosed double quote\n"
                            "Alert net message failing: smbclient is not installed (package smbclient)"));
    // Record times come from the dispatcher's clock.
    QCOMPARE(m_dispatcher->deliveries().records().front().time, FixedTime);
    // Programs, even with arguments, are started by the dispatcher and never handed to the
    // desktop.
    QVERIFY(m_desktop->calls.filter(QStringLiteral("open|")).isEmpty()); // never through the desktop
}

// Answers arrive through the notifier's answered signal with the key and whether the notification
// was shown; the lambda records them as "key|shown" or "key|failed".
void TestDispatcher::notificationOutcomesAndOneNoticePerRun()
{
    // The tests have no session bus: every notification fails, and says so.
    DesktopNotifier notifier;
    QStringList answered;
    connect(&notifier, &DesktopNotifier::answered, this,
            [&](const QString &key, bool shown, const QString &) { answered << key + (shown ? "|shown" : "|failed"); });
    m_dispatcher->setNotifier(&notifier);
    m_desktop->sender = nullptr;
    AlertProfile p = ops();
    p.DeadActions[aaShowMessage] = true;
    p.AliveActions[aaShowMessage] = true;
    setProfiles({p});
    addObject(QStringLiteral("web"));

    // The recording desktop sends nothing itself: the notifier is asked here
    // as the real desktop would ask it.
    const QString key = AlertDispatcher::boxKey(m_engine->object(0)->id);
    m_options->AlertStyle = ProgramOptions::AlertNotifications;
    m_dispatcher->DispatchAlert(0, QStringLiteral("web down"), false);
    notifier.notify(QStringLiteral("Dead"), QStringLiteral("web down"), true, key, {});
    m_options->AlertStyle = ProgramOptions::AlertBoth;
    m_dispatcher->DispatchAlert(0, QStringLiteral("web up"), true);
    notifier.notify(QStringLiteral("Alive"), QStringLiteral("web up"), false,
                    AlertDispatcher::boxKey(m_engine->object(0)->id), {});
    QTRY_COMPARE(int(m_dispatcher->deliveries().records().size()), 2);
    // Only the Dead record, made with the notifications-only style, says it was shown as a box
    // instead; the Alive one, made with both styles, does not.
    QCOMPARE(deliveryLines(m_dispatcher->deliveries()),
             QStringList({"notification Dead web Dead failed: no session bus (shown as a box)",
                          "notification Alive web Alive failed: no session bus"}));

    // Mails: failing, failing, delivered, failing: two runs of failures,
    // two notices, none about the notifications themselves.
    SmtpPeer peer;
    START_SMTP_PEER(peer);
    m_options->SmtpPort = QString::number(peer.port());
    m_options->AlertStyle = ProgramOptions::AlertBoxes;
    AlertProfile none = AlertProfiles::newProfile(QStringLiteral("None"));
    none.DeadActions[aaSendEMail] = true;
    AlertProfile good = AlertProfiles::newProfile(QStringLiteral("Good"));
    good.DeadActions[aaSendEMail] = true;
    good.DeadMailRecipient = QStringLiteral("ops@example.com");
    setProfiles({none, good});
    addObject(QStringLiteral("a"), QStringLiteral("None"));
    addObject(QStringLiteral("b"), QStringLiteral("Good"));
    answered.clear();
    // Index 0 is the "web" object from above. 1, 1, 2, 1 are a, a, b, a: fail, fail, sent, fail.
    // That is two separate runs of failures, each giving one notice under the deliveries key. The
    // six records are the two notifications plus four mails.
    for (int object : {1, 1, 2, 1}) {
        m_dispatcher->DispatchAlert(object, QStringLiteral("down"), false);
        waitUntilIdle();
    }
    // Clearing answered earlier means only the delivery notices are counted here.
    QTRY_COMPARE(answered.size(), 2);
    QCOMPARE(answered, QStringList({QStringLiteral("sentrova-deliveries|failed"),
                                    QStringLiteral("sentrova-deliveries|failed")}));
    QCOMPARE(int(m_dispatcher->deliveries().records().size()), 6);
}

// openStores makes the dispatcher keep its delivery log and mail queue in that folder. freePort
// gives a port with nothing listening, so the mail cannot be sent and is recorded as "retrying".
void TestDispatcher::storesInTheDataFolder()
{
    // Both files appear in the folder; a mail the server did not take is in
    // its file within a second or so, its outcome at once.
    QTemporaryDir dir;
    QVERIFY(m_dispatcher->openStores(dir.path()));
    m_options->SmtpPort = QString::number(FaultPeer::freePort());
    AlertProfile p = opsMailing();
    setProfiles({p});
    addObject(QStringLiteral("db"));
    m_dispatcher->DispatchAlert(0, QStringLiteral("db down"), false);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_dispatcher->deliveries().records().size()), 1, 10000);
    QFile log(dir.filePath(QStringLiteral("deliveries.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    // The log is tab-separated; object, recipient and state appear as adjacent fields.
    QVERIFY2(logged.contains("\tdb\tops@example.com\tretrying\t"), logged.constData());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile q(dir.filePath(QStringLiteral("mailqueue.json")));
            return q.open(QIODevice::ReadOnly) && q.readAll().contains("db down");
        }(),
        3000);

    // A folder where the queue's file should be: nothing is written over,
    // and the failure text says why.
    QTemporaryDir other;
    // A directory with the queue file's name makes openStores fail without writing over it.
    QVERIFY(QDir(other.path()).mkdir(QStringLiteral("mailqueue.json")));
    // A second dispatcher over the same objects, so the first one's stores are left alone.
    AlertDispatcher second(*m_engine, *m_profiles, *m_options, *m_desktop, *m_sender);
    QVERIFY(!second.openStores(other.path()));
    QVERIFY2(second.deliveries().failureText().startsWith(QStringLiteral("mailqueue.json cannot be used")),
             qPrintable(second.deliveries().failureText()));
}

// Runs the tests under a non-GUI Qt application, so QTRY waits and timers run on its event loop;
// the .moc include is needed for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestDispatcher)
#include "test_dispatcher.moc"
