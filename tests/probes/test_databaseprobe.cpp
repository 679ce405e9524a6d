// The database probe: connection strings, SQLite files, a private PostgreSQL
// cluster (started by scripts/test-servers.sh), unixODBC with the SQLite and
// PostgreSQL ODBC drivers, and a server that accepts and never speaks.

#include "peers/netprobesupport.h"
#include "probes/connectionstring.h"
#include "probes/databaseprobe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

ObserverRecord databaseObject(const QString &connectionString)
{
    ObserverRecord rec = Records::newRecord(okDatabase);
    rec.params<DatabaseParams>()->Target = connectionString;
    return rec;
}

QStringList pairsText(const QList<ConnectionString::Pair> &pairs)
{
    QStringList out;
    for (const auto &p : pairs)
        out << p.key + u'|' + p.value;
    return out;
}

struct PgServer {
    QString host = qEnvironmentVariable("SENTROVA_PG_HOST", QStringLiteral("127.0.0.1"));
    QString port = qEnvironmentVariable("SENTROVA_PG_PORT");
    QString user = qEnvironmentVariable("SENTROVA_PG_USER");
    QString password = qEnvironmentVariable("SENTROVA_PG_PASSWORD");
    QString db = qEnvironmentVariable("SENTROVA_PG_DB");
    bool configured() const { return !port.isEmpty() && !user.isEmpty() && !db.isEmpty(); }
};

const QString kNoPg = QStringLiteral("no PostgreSQL test server: run the tests through test.sh, which starts one "
                                     "(packages postgresql, libqt6sql6-psql)");

// The name the SQLite ODBC driver is registered under, or its library.
QString sqliteOdbcDriver()
{
    QProcess q;
    q.start(QStringLiteral("odbcinst"), {QStringLiteral("-q"), QStringLiteral("-d")});
    if (q.waitForFinished(5000) && QString::fromLocal8Bit(q.readAllStandardOutput()).contains(QLatin1String("[SQLite3]")))
        return QStringLiteral("SQLite3");
    for (const char *lib : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"})
        if (QFile::exists(QString::fromLatin1(lib)))
            return QString::fromLatin1(lib);
    return QString();
}

bool postgresOdbcRegistered()
{
    QProcess q;
    q.start(QStringLiteral("odbcinst"), {QStringLiteral("-q"), QStringLiteral("-d")});
    return q.waitForFinished(5000) &&
           QString::fromLocal8Bit(q.readAllStandardOutput()).contains(QLatin1String("[PostgreSQL Unicode]"));
}

} // namespace

class TestDatabaseProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void parse_data();
    void parse();
    void composeReadsBack();
    void plan_data();
    void plan();
    void maskPassword_data();
    void maskPassword();

    void sqlite_data();
    void sqlite();
    void sharedConnection();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void odbcSqlite();
    void postgres_data();
    void postgres();
    void silentServerIsBounded_data();
    void silentServerIsBounded();
    void silentServersHoldNoOtherTest();

private:
    // Tests the string through the engine; returns the object's position.
    int runOnce(ProbeBench &bench, const QString &connectionString);

    QTemporaryDir m_dir;
    QString m_okDb;
    QString m_garbage;
    QString m_oddDb; // in a folder whose name holds ';' and '='
};

void TestDatabaseProbe::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
    m_okDb = m_dir.filePath(QStringLiteral("ok.db"));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("a;b=c")));
    m_oddDb = m_dir.filePath(QStringLiteral("a;b=c/ok.db"));
    for (const QString &file : {m_okDb, m_oddDb}) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE t (x INTEGER)")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    }
    m_garbage = m_dir.filePath(QStringLiteral("garbage.db"));
    QFile f(m_garbage);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("this is no database, only some text that goes on for a while\n").repeated(40));
}

void TestDatabaseProbe::cleanup()
{
    DatabaseProbe::closeConnection();
}

int TestDatabaseProbe::runOnce(ProbeBench &bench, const QString &connectionString)
{
    const int position = bench.add(databaseObject(connectionString));
    bench.engine.RunTest(position);
    if (!bench.settle(position, 30000))
        qWarning("the database test did not end within 30 s");
    return position;
}

// ---- connection strings ------------------------------------------------------

void TestDatabaseProbe::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs"); // "key|value"
    QTest::addColumn<bool>("ok");

    QTest::newRow("plain") << "a=1;b=2" << QStringList{"a|1", "b|2"} << true;
    QTest::newRow("blanks and empty pieces")
        << " Data Source = /tmp/x.db ; ;User ID=u;" << QStringList{"Data Source|/tmp/x.db", "User ID|u"} << true;
    QTest::newRow("double quotes hold ; and doubled quotes")
        << R"(Password="a;b""c";X=1)" << QStringList{R"(Password|a;b"c)", "X|1"} << true;
    QTest::newRow("braces hold ; and doubled braces") << "PWD={x;}}y};UID=u" << QStringList{"PWD|x;}y", "UID|u"} << true;
    QTest::newRow("single quotes") << "Password='it''s'" << QStringList{"Password|it's"} << true;
    QTest::newRow("= inside an unquoted value") << "Extra=a=b" << QStringList{"Extra|a=b"} << true;
    QTest::newRow("empty value") << "Password=;Host=h" << QStringList{"Password|", "Host|h"} << true;
    QTest::newRow("empty text") << "" << QStringList{} << true;

    QTest::newRow("no =") << "just some text" << QStringList{} << false;
    QTest::newRow("no key") << "=value" << QStringList{} << false;
    QTest::newRow("unterminated quote") << "Password=\"open;Host=h" << QStringList{} << false;
    QTest::newRow("unterminated brace") << "PWD={open" << QStringList{} << false;
    QTest::newRow("text after a quote") << "Password=\"a\"b;Host=h" << QStringList{} << false;
}

void TestDatabaseProbe::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pairs);
    QFETCH(bool, ok);
    QList<ConnectionString::Pair> got;
    QString error;
    QCOMPARE(ConnectionString::parse(text, got, &error), ok);
    if (ok)
        QCOMPARE(pairsText(got), pairs);
    else
        QVERIFY(!error.isEmpty());
}

void TestDatabaseProbe::composeReadsBack()
{
    const QList<ConnectionString::Pair> pairs = {{"Provider", "PostgreSQL"},
                                                 {"Password", R"(a;b"c}d{e'f=g)"},
                                                 {"Data Source", " padded "},
                                                 {"User ID", "plain user"}};
    for (bool odbc : {false, true}) {
        QList<ConnectionString::Pair> back;
        QVERIFY(ConnectionString::parse(ConnectionString::compose(pairs, odbc), back));
        QCOMPARE(back, pairs);
    }
    QCOMPARE(ConnectionString::compose({{"Driver", "SQLite3"}, {"PWD", "x;y"}}, true),
             QStringLiteral("Driver=SQLite3;PWD={x;y}"));
}

void TestDatabaseProbe::plan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("options");

    QTest::newRow("SQLite: read-only, bounded")
        << "Provider=SQLite;Data Source=/d/x.db" << true << "QSQLITE" << "" << -1 << "/d/x.db" << "" << ""
        << "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000";
    QTest::newRow("PostgreSQL fields, own time-out")
        << "provider=postgresql;Host=h;Port=5433;Initial Catalog=c;UID=u;PWD=p w;Connect Timeout=3" << true << "QPSQL"
        << "h" << 5433 << "c" << "u" << "p w" << "connect_timeout=3";
    QTest::newRow("QPSQL, other key names")
        << "Provider=QPSQL;Server=s;Database=d;User ID=u;Password=\"x'y\"" << true << "QPSQL" << "s" << -1 << "d" << "u"
        << "x'y" << "connect_timeout=10";
    QTest::newRow("MySQL bounded")
        << "Provider=MySQL;Data Source=m" << true << "QMYSQL" << "m" << -1 << "" << "" << ""
        << "MYSQL_OPT_CONNECT_TIMEOUT=10;MYSQL_OPT_READ_TIMEOUT=10;MYSQL_OPT_WRITE_TIMEOUT=10";
    QTest::newRow("time-out 0 keeps the bound")
        << "Provider=PostgreSQL;Host=h;connect_timeout=0" << true << "QPSQL" << "h" << -1 << "" << "" << ""
        << "connect_timeout=10";
    QTest::newRow("ODBC driver: the whole string")
        << "Driver={SQLite3};Database=/x.db;Connect Timeout=4" << true << "QODBC" << "" << -1
        << "DRIVER=SQLite3;Database=/x.db;Connect Timeout=4" << "" << "" << "SQL_ATTR_LOGIN_TIMEOUT=4";
    QTest::newRow("ODBC DSN: Qt puts DSN= back in front")
        << "UID=u;DSN=my dsn;PWD={a;b}" << true << "QODBC" << "" << -1 << "my dsn;UID=u;PWD={a;b}" << "" << ""
        << "SQL_ATTR_LOGIN_TIMEOUT=10";
    QTest::newRow("ODBC DSN with a server key")
        << "DSN=d;Server=s" << true << "QODBC" << "" << -1 << "DSN=d;Server=s" << "" << "" << "SQL_ATTR_LOGIN_TIMEOUT=10";

    const QString none;
    QTest::newRow("empty") << "" << false << none << none << -1 << none << none << none << none;
    QTest::newRow("blanks only") << "  ;  " << false << none << none << -1 << none << none << none << none;
    QTest::newRow("unknown provider")
        << "Provider=Oracle;Data Source=x" << false << none << none << -1 << none << none << none << none;
    QTest::newRow("no provider") << "Data Source=x" << false << none << none << -1 << none << none << none << none;
    QTest::newRow("bad port")
        << "Provider=PostgreSQL;Port=abc" << false << none << none << -1 << none << none << none << none;
    QTest::newRow("SQLite without a file") << "Provider=SQLite" << false << none << none << -1 << none << none
                                           << none << none;
    QTest::newRow("unparsable") << "Provider=\"SQLite" << false << none << none << -1 << none << none << none << none;
}

void TestDatabaseProbe::plan()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const DatabaseConnectionPlan p = DatabaseConnectionPlan::fromConnectionString(text);
    QCOMPARE(p.valid, valid);
    if (!valid) {
        QVERIFY(!p.error.isEmpty());
        return;
    }
    QTEST(p.driver, "driver");
    QTEST(p.hostName, "host");
    QTEST(p.port, "port");
    QTEST(p.databaseName, "database");
    QTEST(p.userName, "user");
    QTEST(p.password, "password");
    QTEST(p.connectOptions, "options");
}

void TestDatabaseProbe::maskPassword_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Password") << "Provider=PostgreSQL;Password=secret;User ID=u"
                              << "Provider=PostgreSQL;Password=****;User ID=u";
    QTest::newRow("pwd, lower case, last") << "UID=u;pwd=x" << "UID=u;pwd=****";
    QTest::newRow("braced with ; and }}") << "PWD={a;b}};c};UID=x" << "PWD=****;UID=x";
    QTest::newRow("quoted with ;") << "Password=\"a;b\";Host=h" << "Password=****;Host=h";
    QTest::newRow("every occurrence") << "PWD=a;Password=b" << "PWD=****;Password=****";
    QTest::newRow("a key ending in Password") << "Jet OLEDB:Database Password=abc;Data Source=f"
                                              << "Jet OLEDB:Database Password=****;Data Source=f";
    QTest::newRow("unterminated quote: the rest") << "Password=\"open;Host=h" << "Password=****";
    QTest::newRow("URL user:password@") << "postgresql://user:secret@host:5432/db"
                                        << "postgresql://user:****@host:5432/db";
    QTest::newRow("no password: unchanged") << "Provider=SQLite; Data Source = /x.db ;junk"
                                            << "Provider=SQLite; Data Source = /x.db ;junk";
    QTest::newRow("empty") << "" << "";
}

void TestDatabaseProbe::maskPassword()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Records::maskPassword(text), shown);
    QCOMPARE(Records::rowCaption(databaseObject(text)), shown);
}

// ---- against real databases --------------------------------------------------

void TestDatabaseProbe::sqlite_data()
{
    QTest::addColumn<QString>("text"); // %1: the fixture folder
    QTest::addColumn<bool>("pass");

    QTest::newRow("existing file") << "Provider=SQLite;Data Source=%1/ok.db" << true;
    QTest::newRow("friendly name in any case, Database key") << "provider=sqlite; Database = %1/ok.db" << true;
    QTest::newRow("quoted path with ; and =") << "Provider=QSQLITE;Data Source=\"%1/a;b=c/ok.db\"" << true;
    QTest::newRow("missing file") << "Provider=SQLite;Data Source=%1/missing.db" << false;
    QTest::newRow("missing folder") << "Provider=SQLite;Data Source=%1/nofolder/x.db" << false;
    QTest::newRow("file that is no database") << "Provider=SQLite;Data Source=%1/garbage.db" << false;
    QTest::newRow("a folder") << "Provider=SQLite;Data Source=%1" << false;
    QTest::newRow("empty string") << "" << false;
    QTest::newRow("unknown driver") << "Provider=NoSuchDb;Data Source=%1/ok.db" << false;
    QTest::newRow("unparsable") << "Provider=SQLite;Data Source=\"%1/ok.db" << false;
    QTest::newRow("no provider at all") << "%1/ok.db" << false;
}

void TestDatabaseProbe::sqlite()
{
    QFETCH(QString, text);
    QFETCH(bool, pass);
    const QString cs = text.contains(QLatin1String("%1")) ? text.arg(m_dir.path()) : text;

    ProbeBench bench;
    DatabaseProbe probe(&bench.engine);
    bench.attach(okDatabase, &probe);
    runOnce(bench, cs);

    QCOMPARE(bench.status(0), pass ? QStringLiteral("OK") : QStringLiteral("Error"));
    QCOMPARE(bench.lastResult(0), pass ? QStringLiteral("OK") : QStringLiteral("File/Folder Size Error"));
    const QString quoted = '"' + cs + '"';
    QCOMPARE(bench.sinks.lines, QStringList{cs + ";;" + quoted + (pass ? " test OK" : " connection error") +
                                            ";;Database Connect"});
    QCOMPARE(bench.sinks.alerts.size(), 1);
    QCOMPARE(bench.sinks.alerts[0].text,
             cs + (pass ? " Database Connection OK" : " Database Connection error"));
    QCOMPARE(bench.sinks.alerts[0].alive, pass);
    QCOMPARE(DatabaseProbe::lastTestConnection().open, pass); // left open after a pass

    // Nothing is ever created where a database was missing.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing.db"))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("nofolder"))));
}

void TestDatabaseProbe::sharedConnection()
{
    {
        ProbeBench bench;
        DatabaseProbe probe(&bench.engine);
        bench.attach(okDatabase, &probe);
        const int good = bench.add(databaseObject("Provider=SQLite;Data Source=" + m_okDb));
        const int bad = bench.add(databaseObject("Provider=SQLite;Data Source=" + m_garbage));
        auto run = [&](int position) {
            bench.engine.RunTest(position);
            QVERIFY(bench.settle(position));
        };

        run(good);
        QVERIFY(DatabaseProbe::lastTestConnection().open);
        QCOMPARE(DatabaseProbe::lastTestConnection().databaseName, m_okDb);
        QVERIFY(!DatabaseProbe::isConnectionOpen()); // nothing is opened on the GUI thread

        // Another object's test closes it first, whatever its outcome.
        run(bad);
        QVERIFY(!DatabaseProbe::lastTestConnection().open);
        run(bad); // a second failure in a row: no new line, no new alert
        QCOMPARE(bench.sinks.lines.size(), 2);
        QCOMPARE(bench.sinks.alerts.size(), 2);

        run(good);
        QVERIFY(DatabaseProbe::lastTestConnection().open);
        QCOMPARE(bench.sinks.lines.size(), 2); // "OK" again for the same object
        QVERIFY2(bench.cause(good).startsWith(QLatin1String("opened in ")), qPrintable(bench.cause(good)));
    }
    // The connection is gone with the probe: its worker closes it.
    QTRY_VERIFY(!DatabaseProbe::lastTestConnection().open);
}

void TestDatabaseProbe::passwordNeverShown_data()
{
    QTest::addColumn<QString>("text"); // %1: the fixture folder
    QTest::addColumn<QString>("masked");
    QTest::addColumn<bool>("pass");
    QTest::newRow("pass") << "Provider=SQLite;Data Source=%1/ok.db;Password=hunter2"
                          << "Provider=SQLite;Data Source=%1/ok.db;Password=****" << true;
    QTest::newRow("failure, braced") << "Provider=SQLite;PWD={hunter2;x};Data Source=%1/missing.db"
                                     << "Provider=SQLite;PWD=****;Data Source=%1/missing.db" << false;
}

void TestDatabaseProbe::passwordNeverShown()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QFETCH(bool, pass);
    const QString cs = text.arg(m_dir.path());
    const QString shown = masked.arg(m_dir.path());

    ProbeBench bench;
    DatabaseProbe probe(&bench.engine);
    bench.attach(okDatabase, &probe);
    runOnce(bench, cs);

    QCOMPARE(bench.status(0), pass ? QStringLiteral("OK") : QStringLiteral("Error"));
    QCOMPARE(bench.engine.object(0)->caption, shown);
    QCOMPARE(bench.sinks.lines, QStringList{shown + ";;\"" + shown + (pass ? "\" test OK" : "\" connection error") +
                                            ";;Database Connect"});
    QCOMPARE(bench.sinks.alerts.size(), 1);
    QVERIFY(bench.sinks.alerts[0].text.startsWith(shown + ' '));
    // The record keeps the real string for the project file.
    QCOMPARE(bench.engine.object(0)->record.target(), cs);
}

void TestDatabaseProbe::odbcSqlite()
{
    const QString driver = sqliteOdbcDriver();
    REQUIRE_PEER(QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")) && !driver.isEmpty(),
                 QStringLiteral("no SQLite ODBC driver (packages libqt6sql6-odbc, unixodbc, libsqliteodbc)"));

    ProbeBench bench;
    DatabaseProbe probe(&bench.engine);
    bench.attach(okDatabase, &probe);
    runOnce(bench, QStringLiteral("Driver={%1};Database=%2").arg(driver, m_okDb));
    QCOMPARE(bench.status(0), QStringLiteral("OK"));
    QVERIFY(DatabaseProbe::lastTestConnection().open);
    QCOMPARE(DatabaseProbe::lastTestConnection().driver, QStringLiteral("QODBC"));

    // Through the ODBC driver too, a missing file fails and is never
    // created, and a file that is no database fails.
    const QString missing = m_dir.filePath(QStringLiteral("odbc-missing.db"));
    const struct {
        QString text;
        const char *why;
    } failures[] = {
        {QStringLiteral("Driver=%1;Database=%2").arg(driver, missing), "missing file"},
        {QStringLiteral("Driver={%1};Database=%2").arg(driver, m_garbage), "garbage file"},
        {QStringLiteral("Driver={%1};Database=%2").arg(driver, m_dir.path()), "a folder"},
        {QStringLiteral("Driver=%1").arg(driver), "no file named"},
    };
    for (const auto &f : failures) {
        ProbeBench b;
        DatabaseProbe p(&b.engine);
        b.attach(okDatabase, &p);
        runOnce(b, f.text);
        QVERIFY2(b.status(0) == QStringLiteral("Error"), f.why);
        QVERIFY2(!DatabaseProbe::lastTestConnection().open, f.why);
    }
    QVERIFY(!QFile::exists(missing));
    // Relative to the working folder, as the example in the issue has it.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    {
        ProbeBench b;
        DatabaseProbe p(&b.engine);
        b.attach(okDatabase, &p);
        runOnce(b, QStringLiteral("Driver=%1;Database=missing.db").arg(driver));
        QCOMPARE(b.status(0), QStringLiteral("Error"));
    }
    QDir::setCurrent(before);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing.db"))));
}

void TestDatabaseProbe::postgres_data()
{
    QTest::addColumn<QString>("text"); // %1 host, %2 port, %3 user, %4 password, %5 database
    QTest::addColumn<bool>("pass");
    QTest::newRow("right password") << "Provider=PostgreSQL;Data Source=%1;Port=%2;User ID=%3;Password=%4;"
                                       "Initial Catalog=%5"
                                    << true;
    QTest::newRow("wrong password") << "Provider=PostgreSQL;Data Source=%1;Port=%2;User ID=%3;Password=x%4;"
                                       "Initial Catalog=%5"
                                    << false;
    QTest::newRow("no such database") << "Provider=QPSQL;Host=%1;Port=%2;UID=%3;PWD=%4;Database=%5_none" << false;
    QTest::newRow("nothing listening") << "Provider=PostgreSQL;Host=%1;Port=%2;UID=%3;PWD=%4;Database=%5" << false;
    QTest::newRow("ODBC, right password")
        << "Driver={PostgreSQL Unicode};Server=%1;Port=%2;UID=%3;PWD=%4;Database=%5" << true;
    QTest::newRow("ODBC, wrong password")
        << "Driver={PostgreSQL Unicode};Server=%1;Port=%2;UID=%3;PWD=x%4;Database=%5" << false;
}

void TestDatabaseProbe::postgres()
{
    QFETCH(QString, text);
    QFETCH(bool, pass);
    const PgServer pg;
    REQUIRE_PEER(pg.configured() && QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")), kNoPg);
    const bool odbc = text.startsWith(QLatin1String("Driver="));
    if (odbc)
        REQUIRE_PEER(QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")) && postgresOdbcRegistered(),
                     QStringLiteral("no PostgreSQL ODBC driver (packages libqt6sql6-odbc, odbc-postgresql)"));

    QString port = pg.port;
    QTcpServer placeholder;
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("nothing listening")) {
        placeholder.listen(QHostAddress::LocalHost, 0);
        port = QString::number(placeholder.serverPort());
        placeholder.close();
    }
    const QString cs = text.arg(pg.host, port, pg.user, pg.password, pg.db);

    ProbeBench bench;
    DatabaseProbe probe(&bench.engine);
    bench.attach(okDatabase, &probe);
    runOnce(bench, cs);

    QCOMPARE(bench.status(0), pass ? QStringLiteral("OK") : QStringLiteral("Error"));
    QCOMPARE(DatabaseProbe::lastTestConnection().open, pass);
    QVERIFY(!bench.cause(0).contains(pg.password));
    const QString everything = bench.sinks.lines.join(u'\n') + bench.engine.object(0)->caption +
                               (bench.sinks.alerts.isEmpty() ? QString() : bench.sinks.alerts[0].text);
    QVERIFY(!everything.contains(pg.password));
}

void TestDatabaseProbe::silentServerIsBounded_data()
{
    QTest::addColumn<QString>("text"); // %1: the silent server's port
    QTest::addColumn<int>("bound");    // seconds
    QTest::newRow("own time-out of 2 s") << "Provider=PostgreSQL;Host=127.0.0.1;Port=%1;UID=u;PWD=p;Connect Timeout=2"
                                         << 2;
    QTest::newRow("default bound") << "Provider=PostgreSQL;Host=127.0.0.1;Port=%1;UID=u;PWD=p;Database=d" << 10;
    QTest::newRow("ODBC, own time-out of 2 s")
        << "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%1;UID=u;PWD=p;Database=d;Connect Timeout=2" << 2;
}

void TestDatabaseProbe::silentServerIsBounded()
{
    QFETCH(QString, text);
    QFETCH(int, bound);
    REQUIRE_PEER(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")),
                 QStringLiteral("no PostgreSQL driver for Qt (package libqt6sql6-psql)"));
    if (text.startsWith(QLatin1String("Driver=")))
        REQUIRE_PEER(QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")) && postgresOdbcRegistered(),
                     QStringLiteral("no PostgreSQL ODBC driver (packages libqt6sql6-odbc, odbc-postgresql)"));
    // The system completes the connection; the server never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));

    ProbeBench bench;
    DatabaseProbe probe(&bench.engine);
    bench.attach(okDatabase, &probe);
    QElapsedTimer clock;
    clock.start();
    runOnce(bench, text.arg(silent.serverPort()));
    const qint64 waited = clock.elapsed();

    QCOMPARE(bench.status(0), QStringLiteral("Error"));
    QVERIFY(silent.hasPendingConnections() || silent.waitForNewConnection(1000)); // it did reach the server
    QVERIFY2(waited >= bound * 1000 - 500, qPrintable(QString::number(waited)));
    QVERIFY2(waited < bound * 1000 + 5000, qPrintable(QString::number(waited)));
}

void TestDatabaseProbe::silentServersHoldNoOtherTest()
{
    // Five objects wait on a server that accepts and never speaks; a SQLite
    // object gets its outcome at once, and the window is never held.
    REQUIRE_PEER(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")),
                 QStringLiteral("no PostgreSQL driver for Qt (package libqt6sql6-psql)"));
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));

    ProbeBench bench;
    DatabaseProbe probe(&bench.engine);
    bench.attach(okDatabase, &probe);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 5; ++i)
        bench.engine.AppendObject(
            databaseObject(QStringLiteral("Provider=PostgreSQL;Host=127.0.0.1;Port=%1;UID=u;PWD=p;Connect Timeout=3")
                               .arg(silent.serverPort())),
            QStringLiteral("silent"));
    bench.engine.AppendObject(databaseObject("Provider=SQLite;Data Source=" + m_okDb), QStringLiteral("live"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(bench.settle(5, 2000));
    QCOMPARE(bench.status(5), QStringLiteral("OK"));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(bench.status(i), QStringLiteral("TEST"));
    for (int i = 0; i < 5; ++i) {
        QVERIFY(bench.settle(i, 10000));
        QCOMPARE(bench.status(i), QStringLiteral("Error"));
    }
    // The bound, or the driver's own time-out of the same length.
    QVERIFY(!bench.cause(0).isEmpty());
}

QTEST_GUILESS_MAIN(TestDatabaseProbe)
#include "test_databaseprobe.moc"
