// Which targets are on this machine: tested as usual while it is offline.
#include "workstation/localtargets.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a record of the given kind with its target set. The proxy is stored only when the record
// carries UrlParams, so for every other kind the proxy argument has no effect.
ObserverRecord record(qint32 kind, const QString &target, const QString &proxy = QString())
{
    ObserverRecord rec = Records::newRecord(kind);
    rec.setTarget(target);
    if (UrlParams *p = rec.params<UrlParams>())
        p->ProxyServer = proxy;
    return rec;
}

using Verdict = LocalTargets::Verdict;

} // namespace

class TestLocalTargets : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void thisMachinesOwnAddressesAndNames();
};

void TestLocalTargets::classify_data()
{
    QTest::addColumn<ObserverRecord>("rec");
    QTest::addColumn<Verdict>("verdict");
    const auto L = Verdict::Local, R = Verdict::Remote, N = Verdict::NeedsLookup;
    struct Row {
        const char *name;
        qint32 kind;
        const char *target;
        const char *proxy;
        Verdict verdict;
    };
    // The proxy rows expect Local only when both the URL's host and the proxy are local. A local
    // URL through a remote proxy is Remote, and so is a remote URL through a local proxy.
    const Row rows[] = {
        {"ping loopback", okPing, "127.0.0.1", "", L},
        {"ping anywhere in 127/8", okPing, "127.8.9.10", "", L},
        {"ping ::1", okPing, "::1", "", L},
        {"ping [::1]", okPing, "[::1]", "", L},
        {"IPv4-mapped loopback", okPing, "::ffff:127.0.0.1", "", L},
        {"unspecified address", okTcpConnect, "0.0.0.0", "", L},
        {"own address", okTcpConnect, "10.1.2.3", "", L},
        {"own link-local address without scope", okPing, "fe80::1", "", L},
        {"neighbour's address", okTcpConnect, "10.1.2.4", "", R},
        {"public IPv6", okPing, "2001:db8::7", "", R},
        {"localhost", okTcpConnect, "localhost", "", L},
        {"LOCALHOST. fully qualified", okPing, " LOCALHOST. ", "", L},
        {"a name under localhost", okPing, "db.localhost", "", L},
        {"machine name", okPing, "WS1", "", L},
        {"another name", okPing, "ws2.example.net", "", N},
        {"no target at all", okPing, "", "", L},
        {"URL on loopback", okUrl, "http://127.0.0.1:8080/health", "", L},
        {"URL on [::1]", okUrl, "https://[::1]/", "", L},
        {"URL elsewhere", okUrl, "https://198.18.0.1/", "", R},
        {"URL by name", okUrl, "http://intranet.example/", "", N},
        {"local URL through a remote proxy", okUrl, "http://127.0.0.1/", "198.18.0.9", R},
        {"local URL through a local proxy", okUrl, "http://localhost/", "[::1]", L},
        {"remote URL through a local proxy", okUrl, "http://198.18.0.2/", "localhost", R},
        {"not a URL: fails anyway", okUrl, "::nonsense", "", L},
        {"file URL", okUrl, "file:///etc/hosts", "", L},
        {"Disk Space", okDiskSpace, "/", "", L},
        {"File/Folder Size", okFolderSize, "/mnt/share", "", L},
        {"File/Folder Present", okFilePresent, "/tmp/flag", "", L},
        {"Compare Files", okCompareFiles, "/a", "", L},
        {"SQLite", okDatabase, "Provider=SQLite;Data Source=/var/lib/app.db", "", L},
        {"SQLite through ODBC", okDatabase, "Driver={SQLite3 ODBC Driver};Database=/tmp/a.db", "", L},
        {"PostgreSQL on loopback", okDatabase, "Provider=PostgreSQL;Host=127.0.0.1;Database=x", "", L},
        {"PostgreSQL elsewhere", okDatabase, "Provider=PostgreSQL;Server=198.18.0.5;Database=x", "", R},
        {"PostgreSQL by name", okDatabase, "Provider=PostgreSQL;Host=db.example;Database=x", "", N},
        {"PostgreSQL's local socket", okDatabase, "Provider=PostgreSQL;Database=x", "", L},
        {"PostgreSQL socket folder", okDatabase, "Provider=PostgreSQL;Host=/var/run/postgresql", "", L},
        {"ODBC driver and server", okDatabase, "Driver={PostgreSQL Unicode};Server=localhost;Database=x", "", L},
        {"ODBC data source name only", okDatabase, "DSN=production", "", R},
        {"unreadable connection string", okDatabase, "no pairs here", "", L},
        {"unknown kind", 42, "", "", R},
    };
    // Kind 42 gets a default-constructed record instead of one from Records::newRecord. The Kind
    // assignment below then gives every row, this one included, the kind written in its row.
    for (const Row &row : rows) {
        ObserverRecord rec = row.kind == 42 ? ObserverRecord() : record(row.kind, QString::fromUtf8(row.target),
                                                                        QString::fromUtf8(row.proxy));
        rec.Kind = row.kind;
        QTest::newRow(row.name) << rec << row.verdict;
    }
}

void TestLocalTargets::classify()
{
    QFETCH(ObserverRecord, rec);
    QFETCH(Verdict, verdict);
    // The own addresses and name are passed in, so these verdicts do not depend on the machine
    // that runs the test.
    const QList<QHostAddress> own{QHostAddress(QStringLiteral("10.1.2.3")), QHostAddress(QStringLiteral("fe80::1%2"))};
    QStringList names;
    QCOMPARE(LocalTargets::classify(rec, own, QStringLiteral("ws1"), &names), verdict);
    // classify is expected to fill names only when it answers NeedsLookup; for Local and Remote
    // the list must stay empty.
    QCOMPARE(names.isEmpty(), verdict != Verdict::NeedsLookup);
}

void TestLocalTargets::thisMachinesOwnAddressesAndNames()
{
    LocalTargets local;
    QHostAddress mine;
    // The loop keeps the last non-loopback IPv4 address it finds. On a machine with none, mine
    // stays null and the positive check is skipped.
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol)
            mine = a;
    if (!mine.isNull())
        QVERIFY(local.isLocalTarget(record(okTcpConnect, mine.toString())));
    QVERIFY(!local.isLocalTarget(record(okTcpConnect, QStringLiteral("198.18.200.200"))));

    // The machine's host name, when it is not known as such: resolved in
    // the background, remote until the answer says it is this machine.
    const QString name = QSysInfo::machineHostName();
    // The name is resolved here, blocking, so the test knows beforehand whether LocalTargets' own
    // background lookup can end in "local".
    const QHostInfo answer = QHostInfo::fromName(name);
    if (answer.error() != QHostInfo::NoError)
        QSKIP("this machine's own name does not resolve here");
    bool allMine = true;
    for (const QHostAddress &a : answer.addresses())
        allMine = allMine && LocalTargets::isOwnAddress(a, QNetworkInterface::allAddresses());
    // A different machine name keeps the host name from matching by name, so only the lookup can
    // make it local.
    local.setMachineName(QStringLiteral("another-name"));
    // The spy is attached before the first isLocalTarget call, so the signal from the lookup that
    // call starts cannot be missed.
    QSignalSpy found(&local, &LocalTargets::localTargetFound);
    const ObserverRecord byName = record(okPing, name);
    // The first ask answers "not local" while the lookup is still running.
    QVERIFY(!local.isLocalTarget(byName));
    // When any resolved address belongs to another machine, the answer stays remote and no
    // localTargetFound is expected.
    if (!allMine)
        QSKIP("this machine's own name resolves to an address of another");
    QTRY_COMPARE(found.size(), 1);
    QVERIFY(local.isLocalTarget(byName));
    // Asked again, the kept answer serves without a new lookup.
    QVERIFY(local.isLocalTarget(byName));
    // A count still at 1 shows that the second ask raised no new signal.
    QCOMPARE(found.size(), 1);
}

QTEST_GUILESS_MAIN(TestLocalTargets)
#include "test_localtargets.moc"
