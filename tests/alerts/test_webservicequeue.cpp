// The web service action from the dispatcher to a recording HTTPS server:
// every alert recorded as the mails are; failures that may pass tried again
// (after the server's own Retry-After when it names one), failures for good
// shown at once; one profile side keeps its order; a Matrix message keeps
// its transaction id across attempts and across a restart; the action's
// files hold no secret, and a damaged one is kept aside.
#include "alerts/alertprofile.h"
#include "alerts/deliveries.h"
#include "alerts/dispatcher.h"
#include "alerts/webservicequeue.h"
#include "alerts/webservices.h"
#include "alerts/webservicesecrets.h"
#include "alerts/webservicesender.h"
#include "alerts/webservicestore.h"
#include "core/engine.h"
#include "httppeer.h"
#include "mail/inetmail.h"
#include "probes/peers/webpeers.h"
#include "settings/programoptions.h"
#include "support/recordingdesktop.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// Handed to every dispatcher as its clock in makeDispatcher, so whatever the dispatcher reads from
// that clock is the same on every run.
const QDateTime FixedTime(QDate(2024, 3, 5), QTime(14, 7, 9));

// An empty array stands for a file that could not be opened, so a missing file reads like an empty
// one; the checks below only ask what the bytes contain.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte went out; Truncate drops older, longer content so
// the file holds exactly these bytes afterwards.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// Each test slot runs between init and cleanup, which build a fresh engine, the one profile "Ops",
// one watched record and a dispatcher over them, and tear them down again; the TLS material is
// made once for the whole case in initTestCase.
class TestWebServiceQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deadAlertReachesTheServiceAndIsRecorded();
    void failuresThatPassAreTriedAgain_data();
    void failuresThatPassAreTriedAgain();
    void failuresForGoodAreShownAtOnce_data();
    void failuresForGoodAreShownAtOnce();
    void givesUpAfterItsTime();
    void oneSideKeepsItsOrder();
    void acrossARestartWithTheSameTransaction();
    void damagedFilesAreKeptAside_data();
    void damagedFilesAreKeptAside();

private:
    void makeDispatcher();
    WebServices &web() { return m_dispatcher->webServices(); }
    // Switches the web service on for a side of "Ops".
    void useService(bool alive, WebServicePreset preset, const QString &server, const QString &field,
                    const QString &secret);
    void dispatch(bool alive, const QString &text = QStringLiteral("db.example.com TCP Connect Error"))
    {
        m_dispatcher->DispatchAlert(0, text, alive);
    }
    // "side target outcome" of the web service records, oldest first
    // ("retrying" without its time).
    QStringList outcomes() const;
    bool startPeer(RecordingHttpPeer &peer, quint16 port = 0);

    // The authority and server key pair the recording peers serve with; startPeer reads good.crt
    // and good.key from it, makeDispatcher reads ca.crt.
    WebPeers::TlsMaterial m_tls;
    // Stays empty when the TLS material was made; otherwise holds the reason, and init then skips
    // every test with it.
    QString m_tlsProblem;
    // Where openStores keeps the action's files; cleanup empties it after each test, while the
    // directory itself lives for the whole case.
    QTemporaryDir m_dir;
    std::unique_ptr<MonitorEngine> m_engine;
    std::unique_ptr<AlertProfileList> m_profiles;
    std::unique_ptr<ProgramOptions> m_options;
    std::unique_ptr<RecordingDesktop> m_desktop;
    std::unique_ptr<SendMail> m_sender;
    // Built over references to the engine, profiles, options, desktop and sender above, so it is
    // the first thing cleanup destroys.
    std::unique_ptr<AlertDispatcher> m_dispatcher;
};

void TestWebServiceQueue::initTestCase()
{
    // Outside CI mode a failure only records the reason, so a machine without the tools skips
    // these tests; in CI mode the case fails at once.
    if (!m_tls.make(&m_tlsProblem) && WebPeers::ciMode())
        QFAIL(qPrintable(m_tlsProblem));
}

void TestWebServiceQueue::init()
{
    if (!m_tlsProblem.isEmpty())
        QSKIP(qPrintable(m_tlsProblem));
    m_engine = std::make_unique<MonitorEngine>();
    m_profiles = std::make_unique<AlertProfileList>();
    m_options = std::make_unique<ProgramOptions>();
    m_desktop = std::make_unique<RecordingDesktop>();
    m_sender = std::make_unique<SendMail>();
    AlertProfile ops = AlertProfiles::newProfile(QStringLiteral("Ops"));
    m_profiles->append(ops);
    ObserverRecord rec = Records::newRecord(okTcpConnect);
    rec.setTarget(QStringLiteral("db.example.com"));
    // No interval, so the record has no wait of its own between checks.
    rec.IntervalMin = 0;
    // Spelled in another case than the profile "Ops"; the tests expect its alerts to reach that
    // profile all the same.
    rec.AlertProfileName = QStringLiteral("OPS");
    rec.Comment = QStringLiteral("main database");
    m_engine->AppendObject(rec, QStringLiteral("db.example.com"));
    makeDispatcher();
}

void TestWebServiceQueue::makeDispatcher()
{
    // Also called a second time in acrossARestartWithTheSameTransaction to stand for a new start
    // of the program over the same engine, profiles and files.
    m_dispatcher = std::make_unique<AlertDispatcher>(*m_engine, *m_profiles, *m_options, *m_desktop, *m_sender,
                                                     [] { return FixedTime; });
    // The user's secret store stays out of it; the test's authority is
    // trusted; the waits of the program scaled down.
    web().secrets().setBackend(WebServiceSecrets::Backend::Memory);
    // The sender accepts the peers' certificates through the test authority rather than the
    // system's.
    web().sender().addCaCertificates(QSslCertificate::fromPath(m_tls.path("ca.crt")));
    // The second value is the one the "no answer" row reads back as "no answer within 1.5 s".
    web().sender().setTimeouts(1000, 1500);
    // Waits in milliseconds between attempts; the 429 row checks that the server's Retry-After of
    // 1 s wins over the first 300 ms.
    web().queue().setRetryWaits({300, 600, 900});
}

void TestWebServiceQueue::cleanup()
{
    // The dispatcher goes first because it holds references to the objects reset after it.
    m_dispatcher.reset();
    m_sender.reset();
    m_desktop.reset();
    m_engine.reset();
    m_profiles.reset();
    // Only files are removed, the .bak copies included, so no store file of one test is opened by
    // the next.
    for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files))
        QFile::remove(m_dir.filePath(name));
}

// Port 0 leaves the choice to the peer; a given port brings a server up where the service already
// points, as the "server down, then up" row needs. The reason goes to the log so a failed QVERIFY
// has a cause.
bool TestWebServiceQueue::startPeer(RecordingHttpPeer &peer, quint16 port)
{
    QString why;
    const bool up = peer.start(&why, m_tls.path("good.crt"), m_tls.path("good.key"), port);
    if (!up)
        qWarning("%s", qPrintable(why));
    return up;
}

void TestWebServiceQueue::useService(bool alive, WebServicePreset preset, const QString &server, const QString &field,
                                     const QString &secret)
{
    WebServiceSettings s;
    s.enabled = true;
    s.preset = preset;
    s.server = server;
    // The one field fills both topic and room, since the preset decides which is used: the topic
    // for ntfy, the room for Matrix.
    s.topic = field;
    s.room = field;
    web().store().setSettings(QStringLiteral("Ops"), alive, s);
    // An empty secret leaves the secret store untouched, so the tests of failures for good run
    // without any token.
    if (!secret.isEmpty())
        web().secrets().setSecret(web().store().secretKey(QStringLiteral("Ops"), alive, true), secret);
}

QStringList TestWebServiceQueue::outcomes() const
{
    QStringList out;
    // The deliveries hold records of every channel; only the web service's are kept.
    for (const AlertDelivery &d : m_dispatcher->deliveries().records()) {
        if (d.channel != DeliveryChannel::WebService)
            continue;
        // A retrying record's text carries a time that changes from run to run, so it is replaced
        // by the word alone.
        out << QStringLiteral("%1 %2 %3").arg(d.sideText(), d.target,
                                              d.state == AlertDelivery::Retrying ? QStringLiteral("retrying")
                                                                                 : d.outcomeText());
    }
    return out;
}

void TestWebServiceQueue::deadAlertReachesTheServiceAndIsRecorded()
{
    RecordingHttpPeer peer;
    QVERIFY(startPeer(peer));
    useService(false, WebServicePreset::Ntfy, peer.url(), QStringLiteral("alerts"), QStringLiteral("tk_1"));
    // The target as the records write it: preset, host and port of the server, then the topic.
    const QString target = QStringLiteral("ntfy 127.0.0.1:%1 alerts").arg(peer.port());

    dispatch(false);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), QStringList{"Dead " + target + " sent"}, 10000);
    QCOMPARE(peer.requests().size(), 1);
    const SplitRequest r = SplitRequest::of(peer.requests().first());
    QCOMPARE(r.header("Authorization"), QByteArray("Bearer tk_1"));
    QVERIFY(r.body.contains("\"title\":\"Dead: db.example.com\""));
    // The lines of the message arrive as JSON-escaped line breaks, hence the doubled backslash.
    QVERIFY(r.body.contains("\"message\":\"db.example.com TCP Connect Error\\nTest: TCP Connect\\nTime: "));
    QVERIFY(r.body.contains("\\nComment: main database\""));
    QVERIFY(!m_dispatcher->deliveries().failing(DeliveryChannel::WebService));

    // The Alive side has no web service: nothing is sent, nothing recorded.
    dispatch(true, QStringLiteral("db.example.com Connect OK"));
    // Nothing is expected to arrive, so there is no condition to poll; a fixed wait gives a wrong
    // send time to show up.
    QTest::qWait(300);
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(outcomes().size(), 1);
    // Switched off: no more.
    WebServiceSettings off = web().store().settings(QStringLiteral("ops"), false);
    off.enabled = false;
    web().store().setSettings(QStringLiteral("Ops"), false, off);
    dispatch(false);
    QTest::qWait(300);
    QCOMPARE(peer.requests().size(), 1);
}

void TestWebServiceQueue::failuresThatPassAreTriedAgain_data()
{
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("reason"); // of the retrying record

    QTest::newRow("429 with Retry-After")
        << QJsonArray{RecordingHttpPeer::answer(429, "Too Many Requests", {{"Retry-After", "1"}}),
                      RecordingHttpPeer::answer(200, "OK")}
        << int(WebServicePreset::Ntfy) << "HTTP 429 Too Many Requests (asked to wait 1 s)";
    QTest::newRow("500") << QJsonArray{RecordingHttpPeer::answer(500, "Internal Server Error"),
                                       RecordingHttpPeer::answer(200, "OK")}
                         << int(WebServicePreset::Gotify) << "HTTP 500 Internal Server Error";
    QTest::newRow("no answer") << QJsonArray{RecordingHttpPeer::noAnswer(), RecordingHttpPeer::answer(200, "OK")}
                               << int(WebServicePreset::Ntfy) << "no answer within 1.5 s";
    QTest::newRow("Matrix 503 keeps its transaction")
        << QJsonArray{RecordingHttpPeer::answer(503, "Service Unavailable"), RecordingHttpPeer::answer(200, "OK")}
        << int(WebServicePreset::Matrix) << "HTTP 503 Service Unavailable";
    // An empty script means no peer is started at first, so the first attempt is refused at a free
    // port.
    QTest::newRow("server down, then up") << QJsonArray() << int(WebServicePreset::Gotify) << "connection refused";
}

void TestWebServiceQueue::failuresThatPassAreTriedAgain()
{
    QFETCH(QJsonArray, script);
    QFETCH(int, preset);
    QFETCH(QString, reason);
    RecordingHttpPeer peer;
    const bool down = script.isEmpty();
    const quint16 port = RecordingHttpPeer::freePort();
    if (!down) {
        QVERIFY(startPeer(peer));
        peer.setScript(script);
    }
    const QString server = QStringLiteral("https://127.0.0.1:%1").arg(down ? port : peer.port());
    useService(false, WebServicePreset(preset), server,
               preset == int(WebServicePreset::Matrix) ? QStringLiteral("!r:example.org") : QStringLiteral("alerts"),
               QStringLiteral("tok"));
    // Only the Retry-After row keeps 300, 600, 900 ms. The others wait 1.5 s once: in the down row
    // the attempt is refused at once, the peer starts on the same port meanwhile, and the retry
    // 1500 ms later is sent.
    if (!reason.contains(QLatin1String("asked")))
        web().queue().setRetryWaits({1500}); // room to bring the server up

    dispatch(false);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes().size(), 1, 10000);
    // The first outcome is the retrying record, the last one written so far.
    const AlertDelivery retrying = m_dispatcher->deliveries().records().back();
    QCOMPARE(retrying.state, AlertDelivery::Retrying);
    QCOMPARE(retrying.reason, reason);
    QVERIFY(m_dispatcher->deliveries().failing(DeliveryChannel::WebService));
    QCOMPARE(web().queue().waiting(), 1);
    if (reason.contains(QLatin1String("asked"))) {
        // The server's own wait (1 s), not the schedule's 300 ms; the two
        // times are taken a moment apart, so a millisecond either way.
        const qint64 wait = retrying.time.msecsTo(retrying.retryAt);
        // Retry-After of 1 s gives about 1000 ms from the record's time to its retry time; 990 to
        // 1099 allows for the two being read a moment apart.
        QVERIFY2(wait >= 990 && wait < 1100, qPrintable(QString::number(wait)));
    }
    if (down)
        QVERIFY(startPeer(peer, port));

    QTRY_COMPARE_WITH_TIMEOUT(m_dispatcher->deliveries().records().back().state, AlertDelivery::Sent, 15000);
    QCOMPARE(outcomes().size(), 2);
    QCOMPARE(web().queue().waiting(), 0);
    QVERIFY(!m_dispatcher->deliveries().failing(DeliveryChannel::WebService));
    const QList<QByteArray> requests = peer.requests();
    // In the down row the refused attempt never reached the peer, so it records only the retry
    // that was sent.
    QCOMPARE(requests.size(), down ? 1 : 2);
    if (preset == int(WebServicePreset::Matrix)) {
        // The same transaction: the room shows the message once.
        QCOMPARE(SplitRequest::of(requests[0]).requestLine, SplitRequest::of(requests[1]).requestLine);
        QCOMPARE(SplitRequest::of(requests[0]).body, SplitRequest::of(requests[1]).body);
    }
}

void TestWebServiceQueue::failuresForGoodAreShownAtOnce_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("requests");

    QTest::newRow("401") << RecordingHttpPeer::answer(401, "Unauthorized", {},
                                                      "{\"code\":40101,\"http\":401,\"error\":\"unauthorized\"}")
                         << "alerts" << "failed: HTTP 401 Unauthorized: unauthorized" << 1;
    QTest::newRow("403") << RecordingHttpPeer::answer(403, "Forbidden") << "alerts" << "failed: HTTP 403 Forbidden"
                         << 1;
    QTest::newRow("404") << RecordingHttpPeer::answer(404, "Not Found", {}, "no such topic") << "alerts"
                         << "failed: HTTP 404 Not Found: no such topic" << 1;
    // An empty topic makes the settings incomplete: the alert fails before any request, so the
    // peer sees none.
    QTest::newRow("no topic: nothing sent") << QJsonObject() << "" << "failed: not set up, missing: the topic" << 0;
}

void TestWebServiceQueue::failuresForGoodAreShownAtOnce()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, topic);
    QFETCH(QString, outcome);
    QFETCH(int, requests);
    RecordingHttpPeer peer;
    QVERIFY(startPeer(peer));
    if (!answer.isEmpty())
        peer.setScript({answer});
    useService(false, WebServicePreset::Ntfy, peer.url(), topic, QString());
    // Counts how often a run of failures begins; one failed alert must start exactly one.
    QSignalSpy runs(&m_dispatcher->deliveries(), &AlertDeliveries::failureRunStarted);

    dispatch(false);
    const QString target = QStringLiteral("ntfy 127.0.0.1:%1 %2").arg(peer.port()).arg(topic);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), QStringList{"Dead " + target + " " + outcome}, 10000);
    // A failure for good leaves nothing in the queue to try again.
    QCOMPARE(web().queue().alerts().size(), 0);
    // Shown where a person looks: one line of what is failing, one run.
    QVERIFY2(m_dispatcher->deliveries().failureText().contains(QStringLiteral("Alert web service failing: ") +
                                                               outcome.mid(8)),
             qPrintable(m_dispatcher->deliveries().failureText()));
    QCOMPARE(runs.size(), 1);
    // Never tried again.
    QTest::qWait(700);
    QCOMPARE(peer.requests().size(), requests);
}

void TestWebServiceQueue::givesUpAfterItsTime()
{
    RecordingHttpPeer peer;
    QVERIFY(startPeer(peer));
    peer.setScript({RecordingHttpPeer::answer(502, "Bad Gateway")});
    // A 1 s limit on how long one alert keeps being tried; the waits of 300 and 600 ms still fit a
    // second attempt inside it.
    web().queue().setGiveUpAfter(1000);
    // The Alive side with Gotify and no topic; its target in the records is host and port alone.
    useService(true, WebServicePreset::Gotify, peer.url(), QString(), QStringLiteral("tok"));
    dispatch(true, QStringLiteral("db.example.com Connect OK"));
    // Polls until the last record is no longer retrying, that is, until the queue has given the
    // alert a final outcome.
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes().isEmpty() && !outcomes().last().endsWith(QLatin1String("retrying")), 15000);
    QCOMPARE(outcomes().last(), QStringLiteral("Alive Gotify 127.0.0.1:%1 failed: HTTP 502 Bad Gateway (given up "
                                               "after 1 s)")
                                    .arg(peer.port()));
    QCOMPARE(web().queue().alerts().size(), 0);
    // The last attempt was made when the time was up, not later.
    QVERIFY(peer.requests().size() >= 2);
}

void TestWebServiceQueue::oneSideKeepsItsOrder()
{
    RecordingHttpPeer peer;
    QVERIFY(startPeer(peer));
    // The first attempt fails with 500 and the retry succeeds; three requests in all means the
    // second alert was sent only once.
    peer.setScript({RecordingHttpPeer::answer(500, "Internal Server Error"), RecordingHttpPeer::answer(200, "OK")});
    useService(false, WebServicePreset::Gotify, peer.url(), QString(), QStringLiteral("tok"));
    dispatch(false, QStringLiteral("first"));
    dispatch(false, QStringLiteral("second"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(web().queue().alerts().size(), 0, 10000);
    QStringList order;
    for (const QByteArray &r : peer.requests())
        order << QString::fromUtf8(SplitRequest::of(r).body).section(QLatin1Char('"'), 3, 3).section(u'\\', 0, 0);
    // The second waited for the first to be taken.
    QCOMPARE(order, QStringList({"first", "first", "second"}));
}

void TestWebServiceQueue::acrossARestartWithTheSameTransaction()
{
    RecordingHttpPeer peer;
    QVERIFY(startPeer(peer));
    peer.setScript({RecordingHttpPeer::noAnswer()});
    // The check below searches for the part before the quote only, so it finds the token whether a
    // file writes it escaped or not.
    const QString token = QStringLiteral("syt_restart\"token");
    QVERIFY(m_dispatcher->openStores(m_dir.path()));
    // A minute's wait keeps the alert in the queue when the dispatcher is destroyed below.
    web().queue().setRetryWaits({60000});
    useService(false, WebServicePreset::Matrix, peer.url(), QStringLiteral("!room:example.org"), token);
    dispatch(false);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes().size(), 1, 10000);
    QCOMPARE(web().queue().waiting(), 1);
    QCOMPARE(peer.requests().size(), 1);

    // The program ends while the alert waits: both files are written, and
    // neither holds the token.
    m_dispatcher.reset();
    const QByteArray settings = readFile(m_dir.filePath(QLatin1String(WebServiceStore::FileName)));
    const QByteArray queue = readFile(m_dir.filePath(QLatin1String(WebServiceQueue::FileName)));
    QVERIFY(settings.contains("!room:example.org"));
    QVERIFY(queue.contains("db.example.com TCP Connect Error"));
    for (const QByteArray &file :
         {settings, queue, readFile(m_dir.filePath(QLatin1String(AlertDeliveries::FileName)))})
        QVERIFY(!file.contains("syt_restart"));

    // The next start sends it at once, with the same transaction id.
    peer.setScript({RecordingHttpPeer::answer(200, "OK", {}, "{\"event_id\":\"$e\"}")});
    // A new dispatcher on the same directory; its memory secret store starts empty, hence the
    // token is set again below.
    makeDispatcher();
    QVERIFY(m_dispatcher->openStores(m_dir.path()));
    // The token the secret store would give (this test keeps it in memory).
    web().secrets().setSecret(web().store().secretKey(QStringLiteral("Ops"), false), token);
    // The waiting alert goes out after opening the stores, with no new dispatch.
    QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(web().queue().alerts().size(), 0, 10000);
    const SplitRequest before = SplitRequest::of(peer.requests()[0]);
    const SplitRequest after = SplitRequest::of(peer.requests()[1]);
    QCOMPARE(after.requestLine, before.requestLine);
    QCOMPARE(after.body, before.body);
    // The header carries the token as it was given, quote included.
    QCOMPARE(after.header("Authorization"), "Bearer " + token.toLatin1());
    QVERIFY(m_dispatcher->deliveries().records().back().state == AlertDelivery::Sent);
    // Its file says so within a second.
    QTRY_VERIFY_WITH_TIMEOUT(
        !readFile(m_dir.filePath(QLatin1String(WebServiceQueue::FileName))).contains("TCP Connect Error"), 5000);
}

void TestWebServiceQueue::damagedFilesAreKeptAside_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("settings, no JSON") << WebServiceStore::FileName << QByteArray("{\"profiles\": [ {\"prof");
    QTest::newRow("settings, an entry without id")
        << WebServiceStore::FileName << QByteArray("{\"version\":1,\"profiles\":[{\"profile\":\"Ops\"}]}");
    // The length is given because the bytes begin with a zero byte, which would otherwise end the
    // array at once.
    QTest::newRow("queue, no JSON") << WebServiceQueue::FileName << QByteArray("\x00\x01garbage", 9);
    QTest::newRow("queue, an alert without side")
        << WebServiceQueue::FileName
        << QByteArray("{\"version\":1,\"alerts\":[{\"queued\":\"2024-03-05T14:07:09.000+01:00\",\"profile\":\"Ops\"}]}");
}

void TestWebServiceQueue::damagedFilesAreKeptAside()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath(file);
    QVERIFY(writeFile(path, bytes));
    // Opening reports false when either file cannot be read whole.
    QVERIFY(!m_dispatcher->openStores(m_dir.path()));
    // Said once, where the failures of deliveries are said.
    const QString text = m_dispatcher->deliveries().failureText();
    QVERIFY2(text.contains(file + QStringLiteral(" could not be read whole")) &&
                 text.contains(QStringLiteral("kept as ") + file + QStringLiteral(".bak")),
             qPrintable(text));
    // The message appears once even though opening reads more than one file.
    QCOMPARE(text.count(file + QStringLiteral(" could not")), 1);
    // Untouched until something is written; then kept aside first.
    QCOMPARE(readFile(path), bytes);
    useService(false, WebServicePreset::Ntfy, QStringLiteral("https://ntfy.example.org"), QStringLiteral("alerts"),
               QString());
    // Gives the queue something to save; the alert to a profile that does not exist fails at once.
    web().queue().enqueue(QStringLiteral("Nobody"), WebServiceAlert()); // fails at once: no such profile
    web().store().save();
    web().queue().save();
    // Saving moves the damaged bytes to the .bak file before writing over the original.
    QCOMPARE(readFile(path + QStringLiteral(".bak")), bytes);
    QJsonParseError error{};
    QJsonDocument::fromJson(readFile(path), &error);
    // What saving wrote in place of the damaged file parses as JSON again.
    QCOMPARE(error.error, QJsonParseError::NoError);
}

QTEST_GUILESS_MAIN(TestWebServiceQueue)
#include "test_webservicequeue.moc"
