// The session without any window: what it reads at start, writes as things
// change and at the stop, a quiet stop after a signal, the file commands while
// a project is being read, a store whose read never ends, stores and alert
// deliveries that fail, the history, and the signals themselves.
#include "app/session.h"
#include "app/signalhandler.h"

#include "alerts/alertprofile.h"
#include "alerts/deliveries.h"
#include "alerts/dispatcher.h"
#include "workstation/workstation.h"
#include "core/engine.h"
#include "core/paths.h"
#include "core/projectfile.h"
#include "eventlog/eventlog.h"
#include "history/historystore.h"
#include "schedules/schedulestore.h"
#include "settings/programoptions.h"

#include "../support/recordingdesktop.h"
#include "../support/scriptedprompt.h"
#include "../support/hungstore.h"
#include "../support/projectfiles.h"
#include "../support/smalltmpfs.h"
#include "../support/testfiles.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QDir>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QUuid>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>
#include <memory>

namespace
{

QString dataFile(const char *name)
{
    return Paths::dataFile(QString::fromLatin1(name));
}

// A session on a private options file, with a scripted prompt and a
// recording desktop.
struct Fixture {
    QTemporaryDir dir;
    ScriptedPrompt prompt;
    RecordingDesktop desktop;
    QSettings settings{dir.filePath(QStringLiteral("options.conf")), QSettings::IniFormat};
    std::unique_ptr<Session> session;

    Fixture()
    {
        session = std::make_unique<Session>(prompt, desktop);
        OptionsLocation where;
        where.settings = &settings;
        where.templateFile = dir.filePath(QStringLiteral("email.dat"));
        session->setOptionsLocation(where);
    }
    void option(const char *name, const QString &value)
    {
        settings.setValue(QStringLiteral("Option/") + QLatin1String(name), value);
        settings.sync();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QStringList captions() const
    {
        QStringList out;
        for (int i = 0; i < session->engine().count(); ++i)
            out << session->engine().object(i)->caption;
        return out;
    }
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char *name : {"data.log", "data.log.bak", "profile.dat", "Schedule.dat", "Schedule.dat.bak",
                                 "history.db", "history.db-wal", "history.db-shm", "deliveries.log", "mailqueue.json",
                                 "pauses.dat", "mute.dat"})
            QFile::remove(dataFile(name));
        QDir(dataFile("Schedule.dat")).removeRecursively();
    }

    void storesReadAtStartWrittenAtStop();
    void nothingWrittenWithoutAStart();
    void quietStopAsksNothingAndActsNoMore();
    void storeWhoseReadNeverEnds();
    void storeFailuresShownUntilTheyPass();
    void deliveryFailuresShownUntilTheyPass();
    void historyUnderEachIdentity_data();
    void historyUnderEachIdentity();
    void stopWhileAProjectLoads();
    void fileCommandsDuringALoad_data();
    void fileCommandsDuringALoad();
    void openFileNamedOnTheCommandLine_data();
    void openFileNamedOnTheCommandLine();
    void signalsReachTheEventLoop();
    void muteAndPauseSurviveARestart();
    void sleepAndOfflineHoldMailsAndSleepLeavesAGap();
};

void TestSession::storesReadAtStartWrittenAtStop()
{
    Fixture f;
    writeFile(dataFile("data.log"), "01.02.2024 10:00:00;;old;;line;;Ping\nno separators here\r\n");
    {
        AlertProfileList profiles(dataFile("profile.dat"));
        QCOMPARE(profiles.addProfile(QStringLiteral("Servers")), 0);
        QVERIFY(profiles.setAction(0, false, aaShowMessage, true));
        QVERIFY(profiles.save());
        ScheduleList schedules;
        QVERIFY(schedules.New(QStringLiteral("Nights")));
        QVERIFY(schedules.SaveSchedules());
    }
    const QByteArray profileBytes = readFile(dataFile("profile.dat"));
    const QByteArray scheduleBytes = readFile(dataFile("Schedule.dat"));
    f.option("Auto Start", QStringLiteral("1"));
    QSignalSpy counts(f.session.get(), &Session::countsChanged);

    QVERIFY(f.session->start());
    QVERIFY(f.session->isRunning());
    // The log of earlier runs comes first, then this run's "Started" line.
    EventLog &log = f.session->eventLog();
    QCOMPARE(log.count(), 3);
    QCOMPARE(log.line(1), QStringLiteral("no separators here"));
    QVERIFY(log.line(2).endsWith(QStringLiteral(";;Sentrova Started;;Start;;Inner")));
    QVERIFY(f.session->engine().isStarted());
    QCOMPARE(f.session->alertProfiles().names(), QStringList{QStringLiteral("Servers")});
    QCOMPARE(f.session->schedules().names(), QStringList{QStringLiteral("Nights")});
    QVERIFY(f.session->counts().started);
    QVERIFY(!counts.isEmpty());
    QVERIFY(f.prompt.shown.isEmpty());
    QVERIFY(f.session->notices().isEmpty());
    QVERIFY(f.session->problems().isEmpty());
    // The log is appended to as it goes: its old lines, given CR LF, and
    // the start's line are on the disk within a second. A second start
    // changes nothing.
    QTRY_VERIFY(readFile(dataFile("data.log"))
                    .startsWith("01.02.2024 10:00:00;;old;;line;;Ping\r\nno separators here\r\n"));
    QTRY_VERIFY(readFile(dataFile("data.log")).endsWith(";;Sentrova Started;;Start;;Inner\r\n"));
    QVERIFY(f.session->start());
    QCOMPARE(log.count(), 3);

    // An object fails (its file is missing) and runs the profile's Dead box.
    ObserverRecord missing = presentObject(f.path(QStringLiteral("missing")));
    missing.AlertProfileName = QStringLiteral("servers");
    f.session->engine().AppendObject(missing, QStringLiteral("missing"));
    QTRY_COMPARE(log.count(), 4);
    QTRY_COMPARE(f.session->counts().failing, 1);
    QCOMPARE(f.desktop.calls.size(), 1);
    QVERIFY(f.desktop.calls.at(0).startsWith(QStringLiteral("message|Dead|missing")));
    QTRY_VERIFY(readFile(dataFile("data.log")).endsWith(";;File/Folder Present\r\n"));
    // An edit of a profile reaches profile.dat without waiting for the stop.
    QVERIFY(f.session->alertProfiles().setAction(0, false, aaPlaySound, true));
    QTRY_VERIFY(readFile(dataFile("profile.dat")) != profileBytes);
    QVERIFY(f.session->alertProfiles().setAction(0, false, aaPlaySound, false));

    QSignalSpy stopped(f.session.get(), &Session::stopped);
    f.session->stop();
    f.session->stop();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(f.session->isStopped());
    QCOMPARE(f.session->engine().count(), 0);
    // Every line followed by CR LF; the stores read are written back as they were.
    const QList<QByteArray> lines = readFile(dataFile("data.log")).split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QByteArray("01.02.2024 10:00:00;;old;;line;;Ping\r"));
    QCOMPARE(lines.at(1), QByteArray("no separators here\r"));
    QVERIFY(lines.at(2).endsWith(";;Sentrova Started;;Start;;Inner\r"));
    QVERIFY(lines.at(3).endsWith(";;File/Folder Present\r"));
    QCOMPARE(readFile(dataFile("profile.dat")), profileBytes);
    QCOMPARE(readFile(dataFile("Schedule.dat")), scheduleBytes);
    QVERIFY(!QFile::exists(dataFile("data.log.bak")));
    // A stopped session starts nothing any more.
    QVERIFY(!f.session->start());
    f.session->setStarted(true);
    QCOMPARE(log.count(), 0);
}

void TestSession::nothingWrittenWithoutAStart()
{
    {
        Fixture f;
        f.session->engine().AppendObject(presentObject(f.path(QStringLiteral("a"))), QStringLiteral("a"));
        // A session stopped before it started read nothing, so it writes
        // nothing: no store is ever replaced by one it never read.
        f.session->stop();
    }
    {
        Fixture f;
        QVERIFY(f.session->start());
    } // destroyed without a stop: nothing written either
    for (const char *name : {"data.log", "profile.dat", "Schedule.dat"})
        QVERIFY2(!QFile::exists(dataFile(name)), name);
}

void TestSession::quietStopAsksNothingAndActsNoMore()
{
    Fixture f;
    QVERIFY(f.session->start());
    f.session->setStarted(true);
    // Schedule.dat as a folder: that store cannot be written at the stop.
    QVERIFY(QDir().mkpath(dataFile("Schedule.dat")));
    QSignalSpy errors(f.session.get(), &Session::storeError);
    f.session->stopQuietly();
    QVERIFY(f.session->isQuiet());
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.at(0).at(0).toString().contains(QStringLiteral("Schedule.dat")),
             qPrintable(errors.at(0).at(0).toString()));
    // The other stores are written all the same.
    QVERIFY(readFile(dataFile("data.log")).contains(";;Sentrova Started;;Start;;Inner\r\n"));
    QVERIFY(QFile::exists(dataFile("profile.dat")));
    // Nothing asks and nothing acts any more.
    QCOMPARE(f.session->prompt().confirm(QStringLiteral("Confirm"), QStringLiteral("Project has changed. Save changes?")),
             UserPrompt::Cancel);
    f.session->prompt().message(QStringLiteral("Error"), QStringLiteral("to standard error only"));
    f.session->desktop().showMessage(QStringLiteral("Dead"), QStringLiteral("late"));
    f.session->desktop().reboot();
    QVERIFY(f.prompt.shown.isEmpty());
    QVERIFY(f.desktop.calls.isEmpty());
}

void TestSession::storeWhoseReadNeverEnds()
{
    // data.log on a hung network mount: a link to /proc/kmsg, whose read
    // blocks once the kernel's messages have been read.
    SENTROVA_REQUIRE_KMSG();
    QVERIFY(QFile::link(QStringLiteral("/proc/kmsg"), dataFile("data.log")));
    Fixture f;
    f.session->setStoreReadBoundMs(300);
    QSignalSpy notices(f.session.get(), &Session::notice);
    // A project opened while the stores are read (the window is up by then)
    // is opened once the start has ended, not wiped by it.
    const QString project = f.path(QStringLiteral("early.snv"));
    writeFile(project, projectBytes({presentObject(f.path(QStringLiteral("a")))}));
    bool openedAtOnce = true;
    QTimer::singleShot(50, f.session.get(), [&] { openedAtOnce = f.session->openFile(project); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(f.session->start());
    // The start did not wait for the read (the bound here only catches a hang).
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The log's notice, and that pauses and a mute now last for this run
    // only (the data folder hangs: pauses.dat and mute.dat are not read).
    QCOMPARE(notices.count(), 2);
    QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Workstation"));
    QVERIFY(notices.at(1).at(1).toString().contains(QStringLiteral("for this run only")));
    QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Event log"));
    QVERIFY2(notices.at(0).at(1).toString().contains(QStringLiteral("could not be read within 0.3 s")),
             qPrintable(notices.at(0).at(1).toString()));
    QVERIFY(notices.at(0).at(1).toString().contains(QStringLiteral("data.log.bak")));
    QVERIFY(!openedAtOnce);
    QCOMPARE(f.session->project().ProjectFileName, project);
    QCOMPARE(f.session->engine().count(), 1);
    // The other stores were read; the log starts empty and works.
    QTRY_COMPARE(f.session->eventLog().count(), 1); // the object's first outcome
    f.session->setStarted(true);
    QCOMPARE(f.session->eventLog().count(), 2);

    // At the stop the link is kept as data.log.bak, not read again, and the
    // log of this run takes data.log's place.
    f.session->stop();
    QCOMPARE(QFileInfo(dataFile("data.log.bak")).symLinkTarget(), QStringLiteral("/proc/kmsg"));
    QVERIFY(!QFileInfo(dataFile("data.log")).isSymLink());
    QVERIFY(readFile(dataFile("data.log")).endsWith(";;Sentrova Started;;Start;;Inner\r\n"));
    QVERIFY(QFile::exists(dataFile("profile.dat")));
}

void TestSession::storeFailuresShownUntilTheyPass()
{
    // The data folder on a full disk: each store that cannot be written is
    // one line of the problems, told once, until a write succeeds again.
    QTemporaryDir dir;
    SmallTmpfs fs(dir.filePath(QStringLiteral("mnt")), 256 * 1024);
    REQUIRE_SMALL_TMPFS(fs);
    const QByteArray home = qgetenv("SENTROVA_HOME");
    qputenv("SENTROVA_HOME", QFile::encodeName(fs.path()));
    const auto restore = qScopeGuard([&] { qputenv("SENTROVA_HOME", home); });
    Fixture f;
    f.session->setHistoryEnabled(false); // its own problems are its store's tests'
    QSignalSpy started(f.session.get(), &Session::problemStarted);
    QVERIFY(f.session->start());
    QVERIFY(f.session->eventLog().flushAppends());
    QVERIFY(f.session->problems().isEmpty());
    QVERIFY(fs.fill());

    // Lines and profile edits go on while nothing can be written.
    f.session->setStarted(true);
    QCOMPARE(f.session->alertProfiles().addProfile(QStringLiteral("Ops")), 0);
    QTRY_COMPARE(f.session->problems().size(), 2);
    f.session->setStarted(false);
    QVERIFY(f.session->alertProfiles().setAction(0, true, aaShowMessage, true));
    QTest::qWait(800); // the profile's next write (after half a second) fails as well
    const QStringList lines = f.session->problems();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains(fs.filePath(QStringLiteral("data.log"))), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).contains(QStringLiteral("No space left on device")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(fs.filePath(QStringLiteral("profile.dat"))), qPrintable(lines.at(1)));
    // Told once each, however many writes failed.
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(0).at(0).toString(), lines.at(0));

    // Room again: the next writes succeed and take the lines away.
    QSignalSpy changed(f.session.get(), &Session::problemsChanged);
    fs.release();
    f.session->setStarted(true);
    QVERIFY(f.session->alertProfiles().setAction(0, true, aaShowMessage, false));
    QTRY_VERIFY(f.session->problems().isEmpty());
    QVERIFY(changed.count() >= 1);
    QCOMPARE(started.count(), 2);
    f.session->stop();
    // No line was lost or cut: Started, Stopped and Started again.
    const QByteArray log = readFile(fs.filePath(QStringLiteral("data.log")));
    QVERIFY(log.endsWith("\r\n"));
    QVERIFY2(log.count(";;Inner\r\n") >= 3, log.constData());
    QCOMPARE(readFile(fs.filePath(QStringLiteral("profile.dat"))), [] {
        AlertProfileList expected;
        expected.addProfile(QStringLiteral("Ops"));
        return expected.encode();
    }());
}

void TestSession::deliveryFailuresShownUntilTheyPass()
{
    // A profile whose Dead side runs a program that is not there; its Alive
    // side opens a web address (which the desktop takes).
    {
        AlertProfileList profiles(dataFile("profile.dat"));
        QCOMPARE(profiles.addProfile(QStringLiteral("Ops")), 0);
        QVERIFY(profiles.setAction(0, false, aaExecuteProgram, true));
        QVERIFY(profiles.setParameter(0, false, aaExecuteProgram, QStringLiteral("/nonexistent/page-oncall --now")));
        QVERIFY(profiles.setAction(0, true, aaExecuteProgram, true));
        QVERIFY(profiles.setParameter(0, true, aaExecuteProgram, QStringLiteral("https://status.example.org/ok")));
        QVERIFY(profiles.save());
    }
    Fixture f;
    QSignalSpy started(f.session.get(), &Session::problemStarted);
    QVERIFY(f.session->start());
    const QString target = f.path(QStringLiteral("flag"));
    ObserverRecord object = presentObject(target);
    object.AlertProfileName = QStringLiteral("ops");
    f.session->engine().AppendObject(object, QStringLiteral("flag"));
    QTRY_COMPARE(f.session->problems().size(), 1);
    const QString line =
        QStringLiteral("Alert program failing: no such program: /nonexistent/page-oncall");
    QCOMPARE(f.session->problems().at(0), line);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), line);

    // The object comes back: the Alive side's delivery ends the run.
    writeFile(target, "x");
    f.session->refresh(0);
    QTRY_VERIFY(f.session->problems().isEmpty());
    QCOMPARE(f.desktop.calls, QStringList{QStringLiteral("open|https://status.example.org/ok")});
    f.session->stop();
    // Both outcomes are on record in the data folder.
    const QList<QByteArray> records = deliveryRecords(dataFile("deliveries.log"));
    QCOMPARE(records.size(), 2);
    AlertDelivery dead, alive;
    QVERIFY(AlertDelivery::fromLine(records.at(0), &dead));
    QVERIFY(AlertDelivery::fromLine(records.at(1), &alive));
    QCOMPARE(dead.state, AlertDelivery::Failed);
    QCOMPARE(alive.state, AlertDelivery::Sent);
}

void TestSession::historyUnderEachIdentity_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("kept") << true;
    QTest::newRow("SENTROVA_HISTORY=0") << false;
}

void TestSession::historyUnderEachIdentity()
{
    QFETCH(bool, enabled);
    const QByteArray before = qgetenv("SENTROVA_HISTORY");
    qputenv("SENTROVA_HISTORY", enabled ? "1" : "0");
    const auto restore = qScopeGuard([&] { qputenv("SENTROVA_HISTORY", before); });
    Fixture f;
    QCOMPARE(f.session->historyEnabled(), enabled);
    QVERIFY(f.session->start());
    QCOMPARE(f.session->history() != nullptr, enabled);
    // Two objects on one target: two histories.
    MonitorEngine &engine = f.session->engine();
    for (int i = 0; i < 2; ++i)
        engine.AppendObject(presentObject(f.path(QStringLiteral("missing"))), QStringLiteral("missing"));
    QTRY_VERIFY(!engine.object(0)->lastTest.isEmpty() && !engine.object(1)->lastTest.isEmpty());
    const QUuid first = engine.object(0)->record.Identity, second = engine.object(1)->record.Identity;
    QVERIFY(!first.isNull() && first != second);
    // Once the history refers to an identity, the project file must keep it.
    QCOMPARE(engine.object(0)->record.KeepIdentity, enabled);
    QCOMPARE(engine.object(1)->record.KeepIdentity, enabled);
    f.session->stop();
    QCOMPARE(QFile::exists(dataFile("history.db")), enabled);
    if (!enabled)
        return;

    // The results are there under both identities after the stop.
    HistoryStore store(dataFile("history.db"));
    store.start();
    std::vector<History::ObjectInfo> objects;
    bool answered = false;
    store.readObjects(this, [&](const std::vector<History::ObjectInfo> &o) {
        objects = o;
        answered = true;
    });
    QTRY_VERIFY(answered);
    QCOMPARE(objects.size(), size_t(2));
    QSet<QUuid> ids;
    for (const History::ObjectInfo &o : objects)
        ids << o.id;
    QCOMPARE(ids, (QSet<QUuid>{first, second}));
    store.close();
}

void TestSession::stopWhileAProjectLoads()
{
    Fixture f;
    QVERIFY(f.session->start());
    std::vector<ObserverRecord> records;
    for (int i = 0; i < 50; ++i)
        records.push_back(presentObject(f.path(QStringLiteral("missing%1").arg(i))));
    const QString file = f.path(QStringLiteral("big.snv"));
    writeFile(file, projectBytes(records));
    // The signal arrives while the first object's test lets events run.
    QTimer::singleShot(0, f.session.get(), [&] { f.session->stopQuietly(); });
    QVERIFY(!f.session->openFile(file));
    // Reading stopped with the session: no object was added after the
    // stores were written, so the log on disk holds every line of the run.
    QCOMPARE(f.session->engine().count(), 0);
    QVERIFY(f.prompt.shown.isEmpty());
    const QList<QByteArray> onDisk = readFile(dataFile("data.log")).split('\n');
    QCOMPARE(onDisk.size() - 1, f.session->eventLog().count());
    QVERIFY(f.session->eventLog().count() <= 1);
}

void TestSession::fileCommandsDuringALoad_data()
{
    // The command is chosen while the first of A's five objects is tested;
    // each waits for the load to end and then runs on the whole project.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("held");   // "a1".."a5", "b1", "b2": the project afterwards
    QTest::addColumn<QString>("name");       // the project's file afterwards ("" unnamed)
    QTest::addColumn<QString>("checkFile");  // a file that must hold ...
    QTest::addColumn<QStringList>("inFile"); // ... these objects afterwards
    const QStringList a{"a1", "a2", "a3", "a4", "a5"};
    const QStringList b{"b1", "b2"};
    QTest::newRow("New") << "new" << QStringList() << "" << "A.snv" << a;
    QTest::newRow("Open B") << "open" << b << "B.snv" << "A.snv" << a;
    QTest::newRow("Append B") << "append" << (a + b) << "A.snv" << "B.snv" << b;
    QTest::newRow("Save") << "save" << a << "A.snv" << "A.snv" << a;
    QTest::newRow("Save as C") << "saveas" << a << "C.snv" << "C.snv" << a;
    QTest::newRow("two commands: Open B, then New") << "open+new" << QStringList() << "" << "B.snv" << b;
}

void TestSession::fileCommandsDuringALoad()
{
    QFETCH(QString, command);
    QFETCH(QStringList, held);
    QFETCH(QString, name);
    QFETCH(QString, checkFile);
    QFETCH(QStringList, inFile);
    Fixture f;
    QVERIFY(f.session->start());
    auto makeProject = [&](const QString &file, const QStringList &names) {
        std::vector<ObserverRecord> records;
        for (const QString &n : names)
            records.push_back(presentObject(f.path(n)));
        writeFile(f.path(file), projectBytes(records));
    };
    makeProject(QStringLiteral("A.snv"), {"a1", "a2", "a3", "a4", "a5"});
    makeProject(QStringLiteral("B.snv"), {"b1", "b2"});

    f.prompt.fileNames.enqueue(f.path(QStringLiteral("A.snv")));
    if (command.startsWith(QLatin1String("open")) || command == QLatin1String("append"))
        f.prompt.fileNames.enqueue(f.path(QStringLiteral("B.snv")));
    if (command == QLatin1String("saveas"))
        f.prompt.fileNames.enqueue(f.path(QStringLiteral("C.snv")));
    bool fired = false;
    QStringList whenFired;
    connect(f.session->engine().model(), &QAbstractItemModel::rowsInserted, f.session.get(), [&] {
        if (fired || f.session->engine().count() != 1)
            return;
        fired = true;
        whenFired = f.captions();
        // As a menu or a shortcut would while the load lets events run.
        if (command.startsWith(QLatin1String("open")))
            f.session->open();
        if (command.endsWith(QLatin1String("new")))
            f.session->newProject();
        if (command == QLatin1String("append"))
            f.session->append();
        if (command == QLatin1String("save"))
            f.session->save();
        if (command == QLatin1String("saveas"))
            f.session->saveAs();
    });
    f.session->open();
    QVERIFY(fired);
    QCOMPARE(whenFired, QStringList{f.path(QStringLiteral("a1"))});
    QVERIFY(!f.session->fileCommandRunning());

    QStringList expected;
    for (const QString &n : held)
        expected << f.path(n);
    QCOMPARE(f.captions(), expected);
    ProjectController &project = f.session->project();
    QCOMPARE(project.ProjectFileName, name.isEmpty() ? QString() : f.path(name));
    QCOMPARE(project.isModified(), command == QLatin1String("append")); // appended objects are a change
    // The named file holds what the session holds, and no file lost objects.
    if (!name.isEmpty() && command != QLatin1String("append"))
        QCOMPARE(projectTargets(f.path(name)), expected);
    QStringList inFileTargets;
    for (const QString &n : inFile)
        inFileTargets << f.path(n);
    QCOMPARE(projectTargets(f.path(checkFile)), inFileTargets);
    QCOMPARE(projectTargets(f.path(QStringLiteral("A.snv"))).size(), 5);
    QVERIFY2(!f.prompt.texts().join(QLatin1Char(' ')).contains(QLatin1String("Cannot")),
             qPrintable(f.prompt.texts().join(QLatin1Char('\n'))));
}

void TestSession::openFileNamedOnTheCommandLine_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("project") << "project"
                             << "";
    QTest::newRow("not a project") << "text"
                                   << "It is not Velmora Sentrova file format";
    QTest::newRow("missing") << "missing"
                             << "Cannot open file";
}

void TestSession::openFileNamedOnTheCommandLine()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Fixture f;
    QVERIFY(f.session->start());
    const QString file = f.path(QStringLiteral("cmd.snv"));
    if (kind == QLatin1String("project"))
        writeFile(file, projectBytes({presentObject(f.path(QStringLiteral("a")))}));
    else if (kind == QLatin1String("text"))
        writeFile(file, "hello, world\n");
    const bool ok = f.session->openFile(file);
    QCOMPARE(ok, message.isEmpty());
    if (message.isEmpty()) {
        QVERIFY(f.prompt.shown.isEmpty());
        QCOMPARE(f.session->engine().count(), 1);
        QCOMPARE(f.session->project().ProjectFileName, file);
    } else {
        QCOMPARE(f.prompt.shown.size(), 1);
        QVERIFY2(f.prompt.shown.at(0).text.startsWith(message), qPrintable(f.prompt.shown.at(0).text));
        QCOMPARE(f.session->engine().count(), 0);
        QVERIFY(f.session->project().ProjectFileName.isEmpty());
        QVERIFY(f.session->isRunning());
    }
}

void TestSession::signalsReachTheEventLoop()
{
    // The handler only wakes the event loop; the process goes on and the
    // quit request arrives as a Qt signal, once per signal.
    SignalHandler handler;
    QVERIFY(handler.isInstalled());
    QSignalSpy quit(&handler, &SignalHandler::quitRequested);
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    ::raise(SIGINT);
    QTRY_COMPARE(quit.count(), 3);
    QCOMPARE(quit.at(0).at(0).toInt(), int(SIGTERM));
    QCOMPARE(quit.at(1).at(0).toInt(), int(SIGHUP));
    QCOMPARE(quit.at(2).at(0).toInt(), int(SIGINT));
    QCOMPARE(handler.received(), 3);
}


void TestSession::muteAndPauseSurviveARestart()
{
    const QUuid failing = QUuid::createUuid(), paused = QUuid::createUuid();
    auto addObjects = [&](Session &session) {
        ObserverRecord down = presentObject(QDir::temp().filePath(QStringLiteral("sentrova-missing-%1").arg(getpid())));
        down.Identity = failing;
        down.AlertProfileName = QStringLiteral("Ops");
        session.engine().AppendObject(down, QStringLiteral("down"));
        ObserverRecord up = presentObject(QDir::tempPath());
        up.Identity = paused;
        session.engine().AppendObject(up, QStringLiteral("up"));
    };
    const QDateTime until = QDateTime::currentDateTime().addSecs(3600);
    {
        Fixture f;
        QVERIFY(f.session->start());
        QVERIFY(f.session->workstation());
        AlertProfileList &profiles = f.session->alertProfiles();
        QCOMPARE(profiles.addProfile(QStringLiteral("Ops")), 0);
        QVERIFY(profiles.setAction(0, false, aaShowMessage, true));
        QVERIFY(profiles.setAction(0, true, aaShowMessage, true));
        QSignalSpy muted(f.session.get(), &Session::muteChanged);
        f.session->muteUntil(until);
        QCOMPARE(muted.size(), 1);
        addObjects(*f.session);
        QTRY_VERIFY(!f.session->engine().object(0)->lastTest.isEmpty());
        // Tested and logged, but no box: the alert is recorded as muted.
        QVERIFY(f.session->eventLog().count() > 0);
        QCOMPARE(f.desktop.calls, QStringList());
        QTRY_VERIFY(!f.session->deliveries().records().empty());
        QCOMPARE(f.session->deliveries().records().back().outcomeText(), QStringLiteral("muted"));
        f.session->pauseObject(1, until);
        QVERIFY(f.session->engine().isPaused(1));
        QVERIFY(f.session->engine().object(1)->status.startsWith(QStringLiteral("paused until ")));
        f.session->stop();
    }
    QVERIFY(QFile::exists(dataFile("mute.dat")));
    QVERIFY(QFile::exists(dataFile("pauses.dat")));

    // The next run on the same data folder: still muted, still paused.
    Fixture g;
    QSignalSpy muted(g.session.get(), &Session::muteChanged);
    QVERIFY(g.session->start());
    QCOMPARE(g.session->mutedUntil().toSecsSinceEpoch(), until.toSecsSinceEpoch());
    QCOMPARE(muted.size(), 1);
    addObjects(*g.session);
    QVERIFY(g.session->engine().isPaused(1));
    QTRY_VERIFY(!g.session->engine().object(0)->lastTest.isEmpty());
    QCOMPARE(g.desktop.calls, QStringList());
    // Unmute: the held box comes as one summary, and alerts flow again.
    g.session->unmute();
    QVERIFY(!g.session->mutedUntil().isValid());
    QCOMPARE(g.desktop.calls.size(), 1);
    QVERIFY2(g.desktop.calls[0].startsWith(QStringLiteral("message|Muted alerts|1 alert while alerts were muted:\n")),
             qPrintable(g.desktop.calls[0]));
    QVERIFY(g.desktop.calls[0].contains(QStringLiteral("  down  ")));
    QVERIFY(g.desktop.calls[0].endsWith(QStringLiteral("|notification")));
    g.session->resumeObject(1);
    QVERIFY(!g.session->engine().isPaused(1));
    g.session->stop();
    QCOMPARE(readFile(dataFile("mute.dat")), QByteArray());
    QCOMPARE(readFile(dataFile("pauses.dat")), QByteArray());
}
void TestSession::sleepAndOfflineHoldMailsAndSleepLeavesAGap()
{
    Fixture f;
    QVERIFY(f.session->start());
    QVERIFY(f.session->history());
    AlertProfileList &profiles = f.session->alertProfiles();
    QCOMPARE(profiles.addProfile(QStringLiteral("Ops")), 0);
    QVERIFY(profiles.setAction(0, false, aaSendEMail, true));
    QVERIFY(profiles.setParameter(0, false, aaSendEMail, QStringLiteral("ops@example.com")));
    ObserverRecord rec = presentObject(f.path(QStringLiteral("missing")));
    rec.AlertProfileName = QStringLiteral("Ops");
    f.session->engine().AppendObject(rec, QStringLiteral("missing"));

    // Going to sleep: the mail of an alert that comes now waits.
    SleepWatch &sleep = f.session->workstation()->sleep();
    emit sleep.aboutToSleep();
    QVERIFY(f.session->engine().isSuspended());
    f.session->dispatcher().dispatchAlert(0, QStringLiteral("missing File/Folder not found"), false);
    QCOMPARE(f.session->dispatcher().queuedMails(), 0);
    QCOMPARE(f.session->deliveries().records().back().outcomeText(),
             QStringLiteral("held: this workstation is asleep"));

    // The wake, seen as the boot-time clock running 90 s ahead of the
    // monotonic one (no logind here): the mail leaves, the time asleep is a
    // gap in the history.
    qint64 slept = 0;
    sleep.setClockSource([&slept] { return SleepWatch::ClockSample{1000000 + slept, 1000000}; });
    slept = 90000;
    sleep.checkClocks();
    QVERIFY(!f.session->engine().isSuspended());
    QCOMPARE(f.session->dispatcher().holds() & HoldAsleep, 0);
    QVERIFY(f.session->dispatcher().mailQueue().mails().size() == 1);
    QCOMPARE(f.session->dispatcher().mailQueue().mails().first().to, QStringLiteral("ops@example.com"));

    // Offline (the watch's own signal, as a flapping link has settled): the
    // session says so for the tray and holds the mails until it is back.
    QSignalSpy online(f.session.get(), &Session::onlineChanged);
    emit f.session->workstation()->connectivity().onlineChanged(false);
    QCOMPARE(online.size(), 1);
    QVERIFY(!f.session->isOnline());
    f.session->dispatcher().dispatchAlert(0, QStringLiteral("missing again"), false);
    QCOMPARE(f.session->dispatcher().mailQueue().mails().size(), 1);
    emit f.session->workstation()->connectivity().onlineChanged(true);
    QVERIFY(f.session->isOnline());
    QCOMPARE(f.session->dispatcher().mailQueue().mails().size(), 2);
    f.session->stop();

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gaps"));
        db.setDatabaseName(dataFile("history.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT start, end, reason FROM gaps")));
        QVERIFY(q.next());
        QCOMPARE(q.value(2).toString(), QStringLiteral("workstation asleep"));
        QVERIFY2(qAbs(q.value(1).toLongLong() - q.value(0).toLongLong() - 90) <= 5, // seconds
                 qPrintable(q.value(0).toString() + " " + q.value(1).toString()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gaps"));
}

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
