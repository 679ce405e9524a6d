// The real program started and ended by SIGTERM again and again, with the
// window (offscreen) and without, at moments spread over its start-up and
// its work: while the stores are read, while the first tests run on their
// worker threads (a SQLite file, a PostgreSQL server when the test servers
// run, a closed and an open TCP port, a file), while the metrics endpoint is
// scraped. Every run must end by its handler, with status 0, within the
// bound, and leave the stores whole: a crash at exit, one end in several
// hundred, is what this catches.
#include "core/records.h"

#include "../metrics/metricsclient.h"
#include "../support/programhome.h"
#include "../support/projectfiles.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

namespace
{

#if defined(__SANITIZE_ADDRESS__)
constexpr int DefaultCycles = 40;
#else
constexpr int DefaultCycles = 120;
#endif

ObserverRecord databaseObject(const QString &connectionString)
{
    ObserverRecord r = Records::newRecord(okDatabase);
    r.params<DatabaseParams>()->Target = connectionString;
    r.IntervalMin = 0;
    r.IntervalSec = 1;
    return r;
}

quint16 freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

} // namespace

class TestExitCycles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void endsCleanlyAtAnyMoment_data();
    void endsCleanlyAtAnyMoment();

private:
    QTcpServer m_listening;
};

void TestExitCycles::initTestCase()
{
    QVERIFY(m_listening.listen(QHostAddress::LocalHost, 0));
}

void TestExitCycles::endsCleanlyAtAnyMoment_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("window") << true;
    QTest::newRow("headless") << false;
}

void TestExitCycles::endsCleanlyAtAnyMoment()
{
    QFETCH(bool, window);
    const int cycles = qEnvironmentVariableIntValue("SENTROVA_EXIT_CYCLES") > 0
                           ? qEnvironmentVariableIntValue("SENTROVA_EXIT_CYCLES")
                           : DefaultCycles;

    ProgramHome h;
    const quint16 metricsPort = freePort();
    QVERIFY(metricsPort);
    {
        ProgramOptions o;
        o.AutoStart = true;
        o.ServeMetrics = true;
        o.MetricsPort = QString::number(metricsPort);
        QVERIFY(h.setOptions(o));
    }
    // A SQLite file with a table, for a database object that really opens.
    const QString dbFile = h.path(QStringLiteral("watched.db"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(dbFile);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (x INTEGER)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));

    std::vector<ObserverRecord> objects;
    objects.push_back(presentObject(h.path(QStringLiteral("flag")), 1));
    objects.push_back(tcpObject(QStringLiteral("127.0.0.1"), freePort()));
    objects.push_back(tcpObject(QStringLiteral("127.0.0.1"), m_listening.serverPort()));
    objects.push_back(databaseObject(QStringLiteral("Provider=SQLite;Data Source=") + dbFile));
    const QString pgPort = qEnvironmentVariable("SENTROVA_PG_PORT");
    if (!pgPort.isEmpty()) {
        objects.push_back(databaseObject(
            QStringLiteral("Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=%3;User ID=%4;Password=%5")
                .arg(qEnvironmentVariable("SENTROVA_PG_HOST", QStringLiteral("127.0.0.1")), pgPort,
                     qEnvironmentVariable("SENTROVA_PG_DB"), qEnvironmentVariable("SENTROVA_PG_USER"),
                     qEnvironmentVariable("SENTROVA_PG_PASSWORD"))));
    }
    for (ObserverRecord &r : objects)
        if (r.Kind == okTcpConnect)
            r.IntervalSec = 1;
    const QString project = h.path(QStringLiteral("p.snv"));
    writeFile(project, projectBytes(objects));

    QRandomGenerator random(window ? 7 : 11);
    QElapsedTimer total;
    total.start();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        QProcess p;
        QStringList args{project};
        if (!window)
            args.prepend(QStringLiteral("--headless"));
        h.prepare(p, args, window ? ProgramHome::Offscreen : ProgramHome::NoPlatform);
        p.start();
        QVERIFY(p.waitForStarted(10000));
        // From the handler's installation on, at a moment that moves over
        // the first 600 ms: the stores' reads, the project's load, the
        // first tests, the endpoint's first answers.
        QVERIFY2(waitFor(p, 10000, [&] { return catchesSigterm(p.processId()); }),
                 qPrintable(QStringLiteral("cycle %1: no SIGTERM handler; stderr: %2")
                                .arg(cycle)
                                .arg(QString::fromLocal8Bit(p.readAllStandardError()))));
        const int delay = int(random.bounded(600));
        QDeadlineTimer until(delay);
        while (!until.hasExpired() && p.state() == QProcess::Running) {
            if (cycle % 3 == 0)
                fetch(metricsPort, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200);
            else
                QTest::qWait(20);
        }
        QString why;
        QVERIFY2(terminateAndWait(p, &why),
                 qPrintable(QStringLiteral("cycle %1 (%2, SIGTERM after %3 ms): %4")
                                .arg(cycle)
                                .arg(window ? "window" : "headless")
                                .arg(delay)
                                .arg(why)));
        // The log holds whole lines only.
        const QByteArray log = readFile(h.store("data.log"));
        QVERIFY2(log.isEmpty() || log.endsWith("\r\n"), qPrintable(QStringLiteral("cycle %1: data.log ends mid-line").arg(cycle)));
    }
    qInfo("%d cycles in %.1f s", cycles, total.elapsed() / 1000.0);
}

QTEST_GUILESS_MAIN(TestExitCycles)
#include "test_exitcycles.moc"
