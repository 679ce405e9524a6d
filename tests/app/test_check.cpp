// `sentrova --check`: the report's lines and exit status, and the real
// program against live and dead loopback peers, with a silent one, with
// files that are no project, writing nothing anywhere.
#include "app/projectcheck.h"
#include "probes/urlchecks.h"

#include "../support/swallowingport.h"
#include "../support/programhome.h"
#include "../support/projectfiles.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace
{

// Result of one run of the real program: `status` stays -1 unless the program started, ended
// within the bound and exited normally, so a caller comparing it with 0, 2 or 3 fails on a hang, a
// kill or a crash.
struct CheckRun {
    int status = -1;
    QStringList out; // the lines of standard output
    QString err;
    // The undecoded standard output, kept for the JSON parse and for byte searches such as the
    // absent password.
    QByteArray rawOut;
};

// Runs the program with `--check` placed before the caller's arguments and polls it every 20 ms
// until it ends or `boundMs` passes; the caller's listeners keep accepting because the wait spins
// the event loop instead of blocking.
CheckRun runCheck(const ProgramHome &h, const QStringList &args, int boundMs = 30000)
{
    CheckRun r;
    QProcess p;
    h.prepare(p, QStringList{QStringLiteral("--check")} + args, ProgramHome::NoPlatform);
    p.start();
    // A program that never starts yields the default record: status -1 and no output.
    if (!p.waitForStarted(10000))
        return r;
    // The test's own loop runs meanwhile (its listeners accept).
    QDeadlineTimer deadline(boundMs);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    // Past the bound the program is killed and its output dropped, so the caller sees status -1
    // and an empty `out`.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    // A crash is not a normal exit, so `status` keeps -1 even though the output below is still
    // read.
    if (p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    r.rawOut = p.readAllStandardOutput();
    // Splitting output that ends in a line feed leaves a last empty element, e.g. "A\nB\n" gives
    // "A", "B", "", so it is removed and `out.size()` counts real lines: 2 here.
    r.out = QString::fromUtf8(r.rawOut).split(QLatin1Char('\n'));
    if (!r.out.isEmpty() && r.out.last().isEmpty())
        r.out.removeLast();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Every file under the folder with its bytes.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> out;
    // Hidden and system entries and all subfolders are included, so a dotfile or nested store
    // written by the program changes the map and fails the before/after comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out.insert(file, readFile(file));
    }
    return out;
}

// A port that refuses: listened on once, then closed.
quint16 refusingPort()
{
    // Port 0 lets the system pick a free port; closing the listener right after leaves that port
    // with nobody accepting, so connecting to it is refused.
    QTcpServer s;
    // 0 marks failure; callers check the port with QVERIFY before using it.
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace

class TestCheck : public QObject
{
    Q_OBJECT
private slots:
    void summaryLine_data();
    void summaryLine();
    void resultLines();
    void liveAndDeadPeers();
    void allPassing();
    void silentPeerIsBounded();
    void checksFromTheProjectFile();
    void notAProject_data();
    void notAProject();
};

// Each row gives the three counts, the expected summary line and the exit status: 0 when nothing
// fails or is unknown, 2 when anything fails (even beside unknowns), 3 when only unknowns spoil
// it; `unknown=` appears only when it is non-zero.
void TestCheck::summaryLine_data()
{
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("unknown");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("status");
    QTest::newRow("some failing") << 12 << 2 << 0 << "SENTROVA CRITICAL - 2 of 14 failing | ok=12 failing=2 time=0.84s"
                                  << 2;
    QTest::newRow("all ok") << 14 << 0 << 0 << "SENTROVA OK - 14 of 14 ok | ok=14 failing=0 time=0.84s" << 0;
    QTest::newRow("failing wins over unknown")
        << 10 << 1 << 3 << "SENTROVA CRITICAL - 1 of 14 failing | ok=10 failing=1 unknown=3 time=0.84s" << 2;
    QTest::newRow("no outcome is no pass") << 13 << 0 << 1
                                           << "SENTROVA UNKNOWN - 1 of 14 unknown | ok=13 failing=0 unknown=1 time=0.84s"
                                           << 3;
    QTest::newRow("nothing enabled") << 0 << 0 << 0 << "SENTROVA OK - 0 of 0 ok | ok=0 failing=0 time=0.84s" << 0;
}

void TestCheck::summaryLine()
{
    QFETCH(int, ok);
    QFETCH(int, failing);
    QFETCH(int, unknown);
    QFETCH(QString, line);
    QFETCH(int, status);
    ProjectCheck::Report report;
    report.ok = ok;
    report.failing = failing;
    report.unknown = unknown;
    // 0.8449 s must print as 0.84s, so the time is rounded to two decimals, not rounded up.
    report.seconds = 0.8449;
    // One default result per counted object, so the text has the summary plus one line each: for
    // 12 ok and 2 failing that is 15 line feeds.
    for (int i = 0; i < ok + failing + unknown; ++i)
        report.results.append(ProjectCheck::Result());
    QCOMPARE(report.summaryLine(), line);
    QCOMPARE(report.exitStatus(), status);
    QVERIFY(report.text().startsWith(line + QLatin1Char('\n')));
    QCOMPARE(report.text().count(QLatin1Char('\n')), 1 + ok + failing + unknown);
}

void TestCheck::resultLines()
{
    ProjectCheck::Result r;
    r.state = ProjectCheck::State::Critical;
    r.host = QStringLiteral("127.0.0.1");
    r.method = QStringLiteral("TCP Connect");
    r.status = QStringLiteral("TCP Connect Error");
    r.cause = QStringLiteral("connection refused");
    r.responseMs = 0;
    // The cause is preferred over the status when both are set, and a time of 0 still prints as "0
    // ms".
    QCOMPARE(ProjectCheck::resultLine(r), QStringLiteral("CRITICAL: 127.0.0.1 - TCP Connect - connection refused - 0 ms"));
    // Without a cause the status stands in; without a time, a dash. A line
    // end in a caption never splits the report.
    r.state = ProjectCheck::State::Unknown;
    r.host = QStringLiteral("two\nlines");
    r.cause.clear();
    // -1 stands for no response time and prints as the final dash.
    r.responseMs = -1;
    QCOMPARE(ProjectCheck::resultLine(r), QStringLiteral("UNKNOWN: two lines - TCP Connect - TCP Connect Error - -"));
}

void TestCheck::liveAndDeadPeers()
{
    ProgramHome h;
    QTcpServer live;
    QVERIFY(live.listen(QHostAddress::LocalHost, 0));
    const quint16 refused = refusingPort();
    QVERIFY(refused);
    const QString here = h.path(QStringLiteral("here.txt"));
    writeFile(here, "x");
    // A disabled object is skipped entirely, so seven objects give six result lines.
    ObserverRecord disabled = presentObject(h.path(QStringLiteral("off")));
    disabled.Enabled = false;
    ObserverRecord ping = Records::newRecord(okPing);
    ping.setTarget(QStringLiteral("127.0.0.1"));
    ObserverRecord db = Records::newRecord(okDatabase);
    // The database points at the refused port with a password in the string, so it fails and lets
    // the test look for the password in the output.
    db.setTarget(QStringLiteral("Provider=PostgreSQL;Host=127.0.0.1;Port=%1;UID=u;PWD=secret;Database=d").arg(refused));
    const std::vector<ObserverRecord> objects = {tcpObject(QStringLiteral("127.0.0.1"), live.serverPort()),
                                                 tcpObject(QStringLiteral("127.0.0.1"), refused),
                                                 presentObject(here),
                                                 disabled,
                                                 presentObject(h.path(QStringLiteral("gone.txt"))),
                                                 ping,
                                                 db};
    const QString project = h.path(QStringLiteral("p.snv"));
    writeFile(project, projectBytes(objects));
    // Stores of earlier runs: a check neither reads nor writes them.
    writeFile(h.store("data.log"), "01.02.2024 10:00:00;;old;;line;;Ping\r\n");
    writeFile(h.store("profile.dat"), QByteArray(4, '\0'));
    const QMap<QString, QByteArray> before = snapshot(h.tmp.path());

    // Ping needs an ICMP socket: root has one.
    const bool canPing = ::geteuid() == 0;
    const CheckRun text = runCheck(h, {project});
    QVERIFY2(text.status == 2, qPrintable(QStringLiteral("status %1\n").arg(text.status) + text.out.join(QLatin1Char('\n')) + text.err));
    QVERIFY2(text.err.isEmpty(), qPrintable(text.err));
    QCOMPARE(text.out.size(), 7); // the summary and the six enabled objects
    // Live TCP, the present file and, as root, the ping are OK; the refused TCP, the missing file
    // and the database are the 3 failures; without root the ping adds `unknown=1` and OK drops to
    // 2.
    const int okCount = canPing ? 3 : 2;
    const QRegularExpression summary(
        QStringLiteral("^SENTROVA CRITICAL - 3 of 6 failing \\| ok=%1 failing=3%2 time=\\d+\\.\\d\\ds$")
            .arg(okCount)
            .arg(canPing ? QString() : QStringLiteral(" unknown=1")));
    QVERIFY2(summary.match(text.out.at(0)).hasMatch(), qPrintable(text.out.at(0)));
    const QString port = QString::number(refused);
    // Result lines keep the project's order with the disabled object left out.
    QVERIFY2(text.out.at(1).startsWith(QStringLiteral("OK: 127.0.0.1 - TCP Connect - ")), qPrintable(text.out.at(1)));
    QVERIFY2(text.out.at(2).startsWith(QStringLiteral("CRITICAL: 127.0.0.1 - TCP Connect - ")), qPrintable(text.out.at(2)));
    QVERIFY2(text.out.at(3).startsWith(QStringLiteral("OK: %1 - File/Folder Present - ").arg(here)),
             qPrintable(text.out.at(3)));
    QVERIFY2(text.out.at(4).startsWith(QStringLiteral("CRITICAL: %1 - File/Folder Present - ")
                                           .arg(h.path(QStringLiteral("gone.txt")))),
             qPrintable(text.out.at(4)));
    QVERIFY2(text.out.at(5).startsWith(canPing ? QStringLiteral("OK: 127.0.0.1 - Ping - ")
                                               : QStringLiteral("UNKNOWN: 127.0.0.1 - Ping - ")),
             qPrintable(text.out.at(5)));
    // The database's password never reaches the report.
    QVERIFY2(text.out.at(6).startsWith(QStringLiteral("CRITICAL: ")), qPrintable(text.out.at(6)));
    QVERIFY(!text.rawOut.contains("secret"));
    QVERIFY(text.out.at(6).contains(QStringLiteral("Database Connect")));
    // Each line ends with the response time, or a dash when nothing answered.
    for (int i = 1; i < text.out.size(); ++i)
        QVERIFY2(text.out.at(i).contains(QRegularExpression(QStringLiteral(" - (\\d+ ms|-)$"))), qPrintable(text.out.at(i)));

    // The same as JSON.
    const CheckRun json = runCheck(h, {project, QStringLiteral("--json")});
    QCOMPARE(json.status, 2);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.rawOut, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject top = doc.object();
    QCOMPARE(top.value(QStringLiteral("state")).toString(), QStringLiteral("CRITICAL"));
    QCOMPARE(top.value(QStringLiteral("failing")).toInt(), 3);
    QCOMPARE(top.value(QStringLiteral("ok")).toInt(), okCount);
    QVERIFY(top.value(QStringLiteral("summary")).toString().startsWith(QStringLiteral("SENTROVA CRITICAL - 3 of 6")));
    const QJsonArray list = top.value(QStringLiteral("objects")).toArray();
    QCOMPARE(list.size(), 6);
    // Index 1 is the refused TCP object, since the disabled object is absent from the array too.
    QCOMPARE(list.at(1).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("CRITICAL"));
    QCOMPARE(list.at(1).toObject().value(QStringLiteral("method")).toString(), QStringLiteral("TCP Connect"));
    QVERIFY(!list.at(1).toObject().value(QStringLiteral("cause")).toString().isEmpty());
    // The response time is a JSON number; QJsonValue holds every number as a double.
    QVERIFY(list.at(0).toObject().value(QStringLiteral("responseMs")).isDouble());
    QVERIFY(!json.rawOut.contains("secret"));

    // Nothing was written, created or changed: no log line, no store, no
    // options file.
    QCOMPARE(snapshot(h.tmp.path()), before);
}

void TestCheck::allPassing()
{
    ProgramHome h;
    QTcpServer live;
    QVERIFY(live.listen(QHostAddress::LocalHost, 0));
    const QString here = h.path(QStringLiteral("here.txt"));
    writeFile(here, "x");
    const QString project = h.path(QStringLiteral("ok.snv"));
    writeFile(project, projectBytes({presentObject(here), tcpObject(QStringLiteral("127.0.0.1"), live.serverPort())}));
    const CheckRun r = runCheck(h, {project});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.value(0).startsWith(QStringLiteral("SENTROVA OK - 2 of 2 ok | ok=2 failing=0 time=")),
             qPrintable(r.out.value(0)));
    // The summary and one line for each of the two objects.
    QCOMPARE(r.out.size(), 3);
}

void TestCheck::silentPeerIsBounded()
{
    // A port whose accept queue is full never answers: the TCP probe's own
    // bound (10 s to connect) ends the test, and the check with it.
    SwallowingPort silent;
    // When the silent port cannot be set up on this system the test is skipped, not failed.
    if (!silent.start())
        QSKIP("this system answers every connection attempt to a full queue");
    ProgramHome h;
    const QString project = h.path(QStringLiteral("silent.snv"));
    writeFile(project, projectBytes({tcpObject(QStringLiteral("127.0.0.1"), silent.port)}));
    QElapsedTimer clock;
    clock.start();
    // The 30 s bound is well above the probe's own 10 s, so a kill by `runCheck` (status -1) shows
    // the probe did not stop by itself.
    const CheckRun r = runCheck(h, {project}, 30000);
    // Logs how long the run took, to show how near it came to the bound.
    qInfo("the check ended after %lld ms", clock.elapsed());
    QCOMPARE(r.status, 2);
    QVERIFY2(r.out.value(1).startsWith(QStringLiteral("CRITICAL: 127.0.0.1 - TCP Connect - ")), qPrintable(r.out.value(1)));
}

// Runs in-process: reads the project back and runs its records without starting the program.
void TestCheck::checksFromTheProjectFile()
{
    // A web server that answers every request with 200 and "not yet".
    QTcpServer web;
    QVERIFY(web.listen(QHostAddress::LocalHost, 0));
    connect(&web, &QTcpServer::newConnection, &web, [&web] {
        while (QTcpSocket *c = web.nextPendingConnection()) {
            connect(c, &QTcpSocket::readyRead, c, [c] {
                // Nothing is answered until the request's blank line has arrived in the chunk just
                // read.
                if (!c->readAll().contains("\r\n\r\n"))
                    return;
                // Content-Length 7 is the length of "not yet"; HTTP/1.0 and the disconnect end the
                // exchange after one response.
                c->write("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nnot yet");
                c->disconnectFromHost();
            });
            // Each accepted socket deletes itself once the peer is gone.
            connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
        }
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(web.serverPort());
    // An empty keyword adds no keyword setting, so the check then judges the reply by its status
    // alone.
    auto urlObject = [&](const QString &keyword) {
        ObserverRecord r = Records::newRecord(okUrl);
        r.setTarget(url);
        if (!keyword.isEmpty())
            r.ExtraSettings.insert(UrlChecks::KeywordKey, keyword);
        return r;
    };
    ObserverRecord ping = Records::newRecord(okPing);
    ping.setTarget(QStringLiteral("127.0.0.1"));
    // Three echoes are asked for, which the root-only check below expects as "3 of 3 answered".
    ping.ExtraSettings.insert(QStringLiteral("ping.echoes"), QStringLiteral("3"));
    // The checks travel in the project file's extension block.
    ProgramHome h;
    const QString project = h.path(QStringLiteral("checks.snv"));
    writeFile(project, projectBytes({urlObject(QString()), urlObject(QStringLiteral("ready")),
                                     urlObject(QStringLiteral("not yet")), ping}));
    std::vector<ObserverRecord> records;
    QString error;
    QVERIFY2(ProjectCheck::readProject(project, &records, &error), qPrintable(error));
    // All four records, with their extra settings, must survive the round trip through the project
    // file.
    QCOMPARE(records.size(), size_t(4));

    const ProjectCheck::Report report = ProjectCheck::run(records, 20000);
    QCOMPARE(report.results.size(), 4);
    // Results keep the records' order: no keyword is OK on a 200, "ready" is absent from "not yet"
    // and fails, "not yet" is present and passes.
    QCOMPARE(report.results.at(0).state, ProjectCheck::State::Ok);
    QCOMPARE(report.results.at(1).state, ProjectCheck::State::Critical); // the keyword is missing
    QCOMPARE(report.results.at(2).state, ProjectCheck::State::Ok);
    // Without root the ping's result is not asserted.
    if (::geteuid() == 0) { // ping needs an ICMP socket: root has one
        QCOMPARE(report.results.at(3).state, ProjectCheck::State::Ok);
        QVERIFY2(report.results.at(3).cause.startsWith(QStringLiteral("3 of 3 answered")),
                 qPrintable(report.results.at(3).cause));
    }
}

// "missing" matches no branch in the test, so the file is never written.
void TestCheck::notAProject_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("text") << "text";
    QTest::newRow("last byte of the magic") << "snv11";
    QTest::newRow("fewer objects than announced") << "cut";
    QTest::newRow("a folder") << "folder";
}

void TestCheck::notAProject()
{
    QFETCH(QString, kind);
    ProgramHome h;
    const QString file = h.path(QStringLiteral("p.snv"));
    // A valid one-object project, changed below for the damaged cases.
    QByteArray bytes = projectBytes({presentObject(h.path(QStringLiteral("a")))});
    if (kind == QLatin1String("text"))
        writeFile(file, "hello, world\n");
    else if (kind == QLatin1String("snv11"))
        writeFile(file, bytes.replace(4, 1, "1"));
    else if (kind == QLatin1String("cut"))
        writeFile(file, bytes.replace(5, 4, le32(3)));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(file));
    const CheckRun r = runCheck(h, {file});
    // Every unreadable project gives status 3, nothing on standard output, and exactly one error
    // line naming the file.
    QCOMPARE(r.status, 3);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("sentrova: cannot read %1: ").arg(file)), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestCheck)
#include "test_check.moc"
