// `sentrova --headless FILE.snv`, the real program with no display, no
// platform plugin named and no session bus: it monitors, logs, runs the
// alert actions (boxes and notifications as lines on standard error), serves
// metrics, and ends on a signal with its stores written; it reports a
// project or a data folder it cannot use, and a signal that comes while a
// store's read hangs ends it at once.
#include "alerts/alertprofile.h"
#include "settings/programoptions.h"

#include "../metrics/metricsclient.h"
#include "../support/hungstore.h"
#include "../support/programhome.h"
#include "../support/projectfiles.h"

#include <QSettings>
#include <QTcpServer>
#include <QTest>


namespace
{

quint16 freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void monitorsAlertsServesAndEnds();
    void projectOrDataFolderItCannotUse_data();
    void projectOrDataFolderItCannotUse();
    void signalWhileAStoreReadHangs();
    void failingDeliveriesToldOnce();
};

void TestHeadless::monitorsAlertsServesAndEnds()
{
    ProgramHome h;
    // The alert profile: a message and a recording program on both sides.
    const QString record = h.path(QStringLiteral("record.txt"));
    const QString script = h.path(QStringLiteral("record.sh"));
    writeFile(script, "#!/bin/sh\necho ran >> '" + QFile::encodeName(record) + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    AlertProfileList profiles(h.store("profile.dat"));
    QCOMPARE(profiles.addProfile(QStringLiteral("Watch")), 0);
    for (bool alive : {false, true}) {
        profiles.setAction(0, alive, aaShowMessage, true);
        profiles.setAction(0, alive, aaExecuteProgram, true);
        profiles.setParameter(0, alive, aaExecuteProgram, script);
    }
    QVERIFY(profiles.save());
    const QByteArray profileBytes = readFile(h.store("profile.dat"));
    // The options: notifications (no bus answers: the text goes to standard
    // error instead), metrics on a free port, Auto Start off.
    const quint16 metricsPort = freePort();
    QVERIFY(metricsPort);
    {
        QSettings settings(h.optionsFile(), QSettings::IniFormat);
        ProgramOptions o;
        o.AlertStyle = ProgramOptions::AlertNotifications;
        o.ServeMetrics = true;
        o.MetricsPort = QString::number(metricsPort);
        OptionsLocation where;
        where.settings = &settings;
        where.templateFile = h.store("email.dat");
        QVERIFY(SaveProgramOptions(o, where));
    }
    const QString flag = h.path(QStringLiteral("flag"));
    ObserverRecord watched = presentObject(flag, 1);
    watched.AlertProfileName = QStringLiteral("Watch");
    const QString project = h.path(QStringLiteral("watch.snv"));
    writeFile(project, projectBytes({watched}));

    QProcess p;
    h.prepare(p, {QStringLiteral("--headless"), project}, ProgramHome::NoPlatform);
    p.start();
    QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
    QByteArray err;
    auto errSays = [&](const char *text) {
        err += p.readAllStandardError();
        return err.contains(text);
    };
    // The object fails at once: the Dead message on standard error, the program run.
    QVERIFY2(waitFor(p, 20000, [&] { return errSays("sentrova: Dead: ") && readFile(record) == "ran\n"; }),
             err.constData());
    // The observer runs without "Auto Start"; the endpoint serves the object.
    const HttpReply scraped = scrape(metricsPort);
    QCOMPARE(scraped.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY2(scraped.body().contains("sentrova_observer_started 1\n"), scraped.body().constData());
    QVERIFY(scraped.body().contains("sentrova_up{"));
    // The file appears; the next tick recovers the object.
    writeFile(flag, "x");
    QVERIFY2(waitFor(p, 20000, [&] { return errSays("sentrova: Alive: ") && readFile(record) == "ran\nran\n"; }),
             err.constData());

    QString why;
    QVERIFY2(terminateAndWait(p, &why), qPrintable(why));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    // data.log: the start and the two changes of outcome, CR LF each.
    const QList<QByteArray> lines = readFile(h.store("data.log")).split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).endsWith(";;Sentrova Started;;Start;;Inner\r"));
    QVERIFY(lines.at(1).contains("doesn''t exist;;File/Folder Present\r"));
    QVERIFY(lines.at(2).endsWith(" test OK;;File/Folder Present\r"));
    QCOMPARE(readFile(h.store("profile.dat")), profileBytes);
    QCOMPARE(readFile(h.store("Schedule.dat")), QByteArray(4, '\0'));
    // The deliveries of both programs are on record, and the history holds
    // the object's tests.
    QCOMPARE(deliveryRecords(h.store("deliveries.log")).size(), 2);
    QVERIFY(QFileInfo(h.store("history.db")).size() > 0);
}

void TestHeadless::projectOrDataFolderItCannotUse_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("not a project") << "text"
                                   << "sentrova: Error: It is not Velmora Sentrova file format";
    QTest::newRow("no project") << "missing"
                                << "sentrova: Error: Cannot open file";
    QTest::newRow("a data folder that cannot be made") << "nodata"
                                                       << "data.log";
}

void TestHeadless::projectOrDataFolderItCannotUse()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    ProgramHome h;
    const QString project = h.path(QStringLiteral("p.snv"));
    if (kind == QLatin1String("text"))
        writeFile(project, "hello, world\n");
    else if (kind != QLatin1String("missing"))
        writeFile(project, projectBytes({presentObject(h.path(QStringLiteral("a")))}));
    QProcess p;
    h.prepare(p, {QStringLiteral("--headless"), project}, ProgramHome::NoPlatform);
    if (kind == QLatin1String("nodata")) {
        // A data folder below a plain file: no store can be written there,
        // root or not.
        writeFile(h.path(QStringLiteral("plain")), "x");
        QProcessEnvironment env = p.processEnvironment();
        env.insert(QStringLiteral("SENTROVA_HOME"), h.path(QStringLiteral("plain/store")));
        p.setProcessEnvironment(env);
    }
    p.start();
    QVERIFY(p.waitForStarted(10000));
    if (kind == QLatin1String("nodata")) {
        QVERIFY(waitFor(p, 5000, [&] { return catchesSigterm(p.processId()); }));
        QTest::qWait(300);
        QString why;
        QVERIFY2(terminateAndWait(p, &why, 1), qPrintable(why));
    } else {
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
    }
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(said), qPrintable(err));
}

void TestHeadless::signalWhileAStoreReadHangs()
{
    // data.log on a hung network mount: a link to /proc/kmsg, whose read
    // blocks. The signal handler is in place before the read starts, so
    // SIGTERM ends the program at once, without touching the store.
    SENTROVA_REQUIRE_KMSG();
    ProgramHome h;
    QVERIFY(QFile::link(QStringLiteral("/proc/kmsg"), h.store("data.log")));
    const QString project = h.path(QStringLiteral("p.snv"));
    writeFile(project, projectBytes({presentObject(h.path(QStringLiteral("a")))}));
    QProcess p;
    h.prepare(p, {QStringLiteral("--headless"), project}, ProgramHome::NoPlatform);
    p.start();
    QVERIFY(p.waitForStarted(10000));
    QVERIFY(waitFor(p, 5000, [&] { return catchesSigterm(p.processId()); }));
    QTest::qWait(300); // well inside the store's read, whose bound is 10 s
    // Ended within 5 s of SIGTERM: only the handler can have ended it.
    p.terminate();
    QVERIFY2(p.waitForFinished(5000), "the program did not end within 5 s of SIGTERM");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QFileInfo(h.store("data.log")).symLinkTarget(), QStringLiteral("/proc/kmsg"));
    QVERIFY(!QFileInfo::exists(h.store("data.log.bak")));
}

void TestHeadless::failingDeliveriesToldOnce()
{
    // Two objects fail and their profile's program is not there: one line
    // on standard error for the run of failures, not one per alert.
    ProgramHome h;
    AlertProfileList profiles(h.store("profile.dat"));
    QCOMPARE(profiles.addProfile(QStringLiteral("Ops")), 0);
    profiles.setAction(0, false, aaExecuteProgram, true);
    profiles.setParameter(0, false, aaExecuteProgram, QStringLiteral("/nonexistent/page-oncall"));
    QVERIFY(profiles.save());
    std::vector<ObserverRecord> objects;
    for (const char *name : {"a", "b"}) {
        objects.push_back(presentObject(h.path(QString::fromLatin1(name))));
        objects.back().AlertProfileName = QStringLiteral("Ops");
    }
    const QString project = h.path(QStringLiteral("p.snv"));
    writeFile(project, projectBytes(objects));
    QProcess p;
    h.prepare(p, {QStringLiteral("--headless"), project}, ProgramHome::NoPlatform);
    p.start();
    QVERIFY(p.waitForStarted(10000));
    QVERIFY(waitFor(p, 20000, [&] { return deliveryRecords(h.store("deliveries.log")).size() == 2; }));
    QString why;
    QVERIFY2(terminateAndWait(p, &why), qPrintable(why));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(err.count(QStringLiteral("sentrova: Alert program failing: no such program: /nonexistent/page-oncall\n")),
             1);
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
