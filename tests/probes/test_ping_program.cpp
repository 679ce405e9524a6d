// The real program with many ping objects, some on loopback addresses a
// firewall rule silences: its GUI thread never waits for an echo, and
// SIGTERM ends it at once while echoes are still in flight, with nothing
// logged for the tests it abandoned.

#include "peers/netprobesupport.h"
#include "peers/pingpeers.h"

#include "core/projectfile.h"
#include "core/records.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

ObserverRecord pingObject(const QString &host, int timeoutMs)
{
    ObserverRecord r = Records::newRecord(okPing);
    r.params<PingParams>()->Target = host;
    r.params<PingParams>()->Timeout = timeoutMs;
    r.IntervalMin = 0;
    r.IntervalSec = 30;
    return r;
}

// A private home and data folder for one run, a project in it, and the
// program started on it offscreen.
struct ProgramRun {
    QTemporaryDir tmp;
    QString data;
    QProcess process;

    bool start(const std::vector<ObserverRecord> &objects, const QStringList &extraEnvironment = {})
    {
        const QString home = tmp.filePath(QStringLiteral("home"));
        const QString runtime = tmp.filePath(QStringLiteral("runtime"));
        data = tmp.filePath(QStringLiteral("store"));
        for (const QString &d : {home, runtime, data})
            QDir().mkpath(d);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::vector<const ObserverRecord *> ptrs;
        for (const ObserverRecord &r : objects)
            ptrs.push_back(&r);
        const QString project = tmp.filePath(QStringLiteral("pings.snv"));
        QFile f(project);
        if (!f.open(QIODevice::WriteOnly) || f.write(ProjectFormat::encode(ptrs)) <= 0)
            return false;
        f.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"SENTROVA_EXIT_WHEN_TESTED", "SENTROVA_BENCH_TRACE", "DISPLAY", "WAYLAND_DISPLAY",
                                 "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("SENTROVA_HOME"), data);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        for (const QString &pair : extraEnvironment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(SENTROVA_PROGRAM));
        process.setArguments({project});
        process.setWorkingDirectory(tmp.path());
        process.start();
        return process.waitForStarted(10000);
    }

    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString log() const
    {
        QFile f(data + QStringLiteral("/data.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
};

} // namespace

class TestPingProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void guiThreadNeverWaitsForEchoes();
    void sigtermWithSilentPingsInFlight();

private:
    SilentBlock m_silent;
};

void TestPingProgram::initTestCase()
{
    REQUIRE_PEER(m_silent.start(), m_silent.error);
    REQUIRE_PEER(::geteuid() == 0, QStringLiteral("the program needs a raw ICMP socket here: run the tests as root"));
}

void TestPingProgram::guiThreadNeverWaitsForEchoes()
{
    // 200 live objects and 50 silent ones with a 2 s time-out, all tested at
    // load. The program reports the longest stall of its GUI thread (a 10 ms
    // timer's delay); an echo waited for on that thread would stall it for
    // the whole time-out, fifty of them for well over a minute.
    std::vector<ObserverRecord> objects;
    for (int i = 1; i <= 200; ++i)
        objects.push_back(pingObject(QStringLiteral("127.0.%1.%2").arg(i / 256).arg(i % 256), 2000));
    for (int i = 1; i <= 50; ++i)
        objects.push_back(pingObject(m_silent.address(i), 2000));
    ProgramRun run;
    QVERIFY(run.start(objects, {QStringLiteral("SENTROVA_EXIT_WHEN_TESTED=1"), QStringLiteral("SENTROVA_BENCH_TRACE=1")}));
    QVERIFY2(run.process.waitForFinished(60000), "the program did not end after testing every row");
    const QString out = QString::fromLatin1(run.process.readAllStandardOutput());
    QVERIFY2(out.contains(QLatin1String("tested 250 rows")), qPrintable(out));
    const QRegularExpressionMatch stall = QRegularExpression(QStringLiteral("max-stall-ms (\\d+)")).match(out);
    QVERIFY2(stall.hasMatch(), qPrintable(out));
    qInfo("longest stall of the GUI thread: %s ms", qPrintable(stall.captured(1)));
    QVERIFY2(stall.captured(1).toInt() < 1000, qPrintable(out));

    const QString log = run.log();
    QCOMPARE(log.count(QLatin1String(" Ping OK;;Ping\r\n")), 200);
    QCOMPARE(log.count(QLatin1String(" Ping error;;Ping\r\n")), 50);
}

void TestPingProgram::sigtermWithSilentPingsInFlight()
{
    // A file object, then twenty silent pings that would wait 10 s each.
    LoopbackTap tap;
    QVERIFY(tap.isOpen());
    std::vector<ObserverRecord> objects;
    QTemporaryDir files;
    ObserverRecord present = Records::newRecord(okFilePresent);
    present.setTarget(files.path());
    present.IntervalMin = 0;
    present.IntervalSec = 0;
    objects.push_back(present);
    QSet<QHostAddress> silent;
    for (int i = 1; i <= 20; ++i) {
        objects.push_back(pingObject(m_silent.address(100 + i), 10000));
        silent << QHostAddress(m_silent.address(100 + i));
    }
    ProgramRun run;
    QVERIFY(run.start(objects));

    // Every echo is on its way before the end comes, and the file object,
    // tested first, has had time for its outcome.
    int seen = 0;
    QElapsedTimer waiting;
    waiting.start();
    const auto mine = [&](const LoopbackTap::Request &r) { return silent.contains(r.destination); };
    while (seen < 20 && waiting.elapsed() < 15000)
        seen += int(tap.requests(mine, 20 - seen, 500).size());
    QCOMPARE(seen, 20);
    QTest::qWait(500);
    QCOMPARE(run.process.state(), QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    run.process.terminate();
    const bool ended = run.process.waitForFinished(5000);
    const qint64 took = clock.elapsed();
    QVERIFY2(ended, "the program did not end within 5 s of SIGTERM");
    qInfo("ended %lld ms after SIGTERM", took);
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 0);
    // Within a second, far below the 10 s an echo waited for would take.
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));

    const QString log = run.log();
    QVERIFY2(log.contains(QLatin1String(";;File/Folder Present\r\n")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String(";;Ping\r\n")), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestPingProgram)
#include "test_ping_program.moc"
