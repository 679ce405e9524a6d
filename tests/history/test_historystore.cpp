// The history store with its writer thread and the recorder on a real
// engine: outcomes reach the database with the object's identity, writes
// happen without being asked, a lock held by another program never holds up
// the caller, and a program killed outright keeps what was written.
#include "history/historydatabase.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"

#include "../support/unprivileged.h"
#include "lockholder.h"

#include "core/engine.h"
#include "core/records.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

namespace
{

// A probe that answers at once with the outcome the test sets.
class OutcomeProbe : public ObserverProbe
{
public:
    // Keeps a reference to the engine because test() reads the object at the given position and
    // reports the outcome back to the same engine.
    explicit OutcomeProbe(MonitorEngine &engine) : m_engine(engine) {}
    Outcome next;
    // Answers synchronously. It copies the preset outcome and fills host, method and status from
    // the object's own record, so two objects with the same preset still differ. For example, host
    // "mail" yields the status "mail OK" on a pass and "mail failed" on a failure.
    void test(int position) override
    {
        const ObserverObject *o = m_engine.object(position);
        Outcome out = next;
        out.hostField = o->record.target();
        out.methodName = Records::kindColumnText(o->record.Kind);
        out.statusField = out.hostField + (out.pass ? QStringLiteral(" OK") : QStringLiteral(" failed"));
        m_engine.ReportOutcome(position, out);
    }

private:
    MonitorEngine &m_engine;
};

// Builds a TCP-connect record for a host and port; the test later expects these objects to be
// named "host:port", such as "mail:25".
ObserverRecord tcpRecord(const QString &host, int port)
{
    ObserverRecord r = Records::newRecord(okTcpConnect);
    r.setTarget(host);
    r.params<TcpConnectParams>()->Port = port;
    return r;
}


} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT
private slots:
    void recordsEngineOutcomes();
    void writesWithoutBeingAsked();
    void lockNeverHoldsUpTheCaller();
    void killedOutrightKeepsWhatWasWritten();
};

// Two objects share host "mail" on ports 25 and 587. Each append produces a passing result, then
// object 1 fails twice, so object 1 ends with three results but only one event.
void TestHistoryStore::recordsEngineOutcomes()
{
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.db")));
    store.start();
    MonitorEngine engine;
    OutcomeProbe probe(engine);
    engine.setProbe(okTcpConnect, &probe);
    // Gives each engine object a stable UUID. The recorder asks for the identity on every outcome,
    // and a fresh UUID per call would split one object's history across several identities.
    QHash<quint64, QUuid> ids;
    HistoryRecorder recorder(&engine, &store, [&ids](const ObserverObject &o) {
        if (!ids.contains(o.id))
            ids.insert(o.id, QUuid::createUuid());
        return ids.value(o.id);
    });
    // The outcome is set before the appends because the series checked below shows that each
    // append already produced one passing result.
    probe.next.pass = true;
    probe.next.cause = QStringLiteral("connected in 3 ms");
    probe.next.responseMs = 3;
    engine.AppendObject(tcpRecord(QStringLiteral("mail"), 25), QStringLiteral("mail"));
    engine.AppendObject(tcpRecord(QStringLiteral("mail"), 587), QStringLiteral("mail"));
    // Resets to a default outcome so that the responseMs and cause of the passing run do not carry
    // over into the failure.
    probe.next = Outcome();
    probe.next.pass = false;
    probe.next.failMarker = QStringLiteral("TCP Connect Error");
    probe.next.failStatus = QStringLiteral("TCP Connect Error");
    probe.next.cause = QStringLiteral("connection refused");
    probe.next.details = QStringLiteral("address: 127.0.0.1:587\nerror: connection refused");
    // The change from pass to fail is the single event expected below.
    engine.RunTest(1);
    engine.RunTest(1); // no change: no second event
    // Waits until the writer has committed everything queued so far; the reads below go to the
    // database, not the queue.
    QVERIFY(store.flush());

    std::vector<History::ObjectInfo> objects;
    // The answer arrives later through the context object, so the vector is polled until it fills.
    store.readObjects(this, [&](const std::vector<History::ObjectInfo> &o) { objects = o; });
    QTRY_COMPARE_WITH_TIMEOUT(objects.size(), size_t(2), 5000);
    QStringList names;
    for (const auto &o : objects) {
        names << o.name;
        // Each object carries exactly one label pair: the host and the method's column text from
        // the probe.
        QCOMPARE(o.labels, (std::vector<std::pair<QString, QString>>{{QStringLiteral("mail"), QStringLiteral("TCP Connect")}}));
    }
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("mail:25"), QStringLiteral("mail:587")}));

    // Position 1 is the port 587 object, the second one appended.
    const QUuid failing = ids.value(engine.object(1)->id);
    std::vector<History::StoredEvent> events;
    bool answered = false;
    store.readEvents(failing, 0, QDateTime::currentSecsSinceEpoch() + 10, this,
                     [&](const std::vector<History::StoredEvent> &e) {
                         events = e;
                         answered = true;
                     });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
    QCOMPARE(events.size(), size_t(1));
    QCOMPARE(events[0].cause, QStringLiteral("connection refused"));
    QVERIFY(events[0].details.contains(QLatin1String("127.0.0.1:587")));

    History::Series series;
    answered = false;
    store.readSeries(failing, 0, QDateTime::currentSecsSinceEpoch() + 10, this, [&](const History::Series &s) {
        series = s;
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
    // Three points for one event: every result is a point, whether or not its outcome changed.
    QCOMPARE(series.points.size(), size_t(3));
    QVERIFY(series.points[0].pass && !series.points[1].pass && !series.points[2].pass);
    QCOMPARE(series.points[0].responseMs, 3);
}

// No flush is called: the written signal proves that the writer commits on its own.
void TestHistoryStore::writesWithoutBeingAsked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    HistoryStore store(path);
    store.start();
    QSignalSpy written(&store, &HistoryStore::written);
    History::Result r;
    r.object = QUuid::createUuid();
    r.timeMs = QDateTime::currentMSecsSinceEpoch();
    r.pass = true;
    r.responseMs = 12;
    store.record(r);
    QVERIFY(written.wait(5000));
    // An empty queue together with a non-zero file size shows the result went to disk rather than
    // staying in memory.
    QCOMPARE(store.queuedResults(), qint64(0));
    QVERIFY(store.sizeBytes() > 0);
}

void TestHistoryStore::lockNeverHoldsUpTheCaller()
{
    REQUIRE_SQLITE_LOCK_HOLDER();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    HistoryStore store(path);
    QSignalSpy problems(&store, &HistoryStore::problem);
    store.start();
    QVERIFY(store.flush());
    SqliteLockHolder holder;
    QVERIFY(holder.lock(path));
    const QUuid id = QUuid::createUuid();
    const qint64 base = QDateTime::currentMSecsSinceEpoch();
    // 20000 results, one millisecond apart, ending one millisecond before base, with response
    // times cycling from 0 to 299.
    for (int i = 0; i < 20000; ++i) {
        History::Result r;
        r.object = id;
        r.timeMs = base - 20000 + i;
        r.pass = true;
        r.responseMs = i % 300;
        store.record(r);
    }
    // The writer takes the queue and keeps it while the lock lasts.
    QVERIFY(store.flush(10000));
    QCOMPARE(store.queuedResults(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, 5000);
    QVERIFY(problems[0][0].toString().contains(QLatin1String("locked")));
    QVERIFY(holder.release());
    History::Series series;
    bool answered = false;
    // readSeries takes seconds, so base / 1000 + 10 covers every result, whose times are all
    // before base in milliseconds.
    store.readSeries(id, 0, base / 1000 + 10, this, [&](const History::Series &s) {
        series = s;
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    // Every one of the 20000 results survives the lock, none dropped or merged.
    QCOMPARE(series.points.size(), size_t(20000));
    QCOMPARE(problems.size(), 1);
}

// Runs this same test program as a child through the unprivileged switch, with case "record" and
// the temporary directory.
void TestHistoryStore::killedOutrightKeepsWhatWasWritten()
{
    QTemporaryDir dir;
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(Unprivileged::Switch), QStringLiteral("record"), dir.path()});
    QVERIFY(child.waitForStarted(10000));
    qint64 durable = 0;
    int lines = 0;
    // Reads until six "durable" lines have arrived or ten seconds pass without output.
    while (lines < 6 && child.waitForReadyRead(10000)) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("durable ")) {
                // "durable " is eight characters, so the rest is the count; only the last line
                // read is kept.
                durable = line.mid(8).toLongLong();
                ++lines;
            }
        }
    }
    QVERIFY(lines >= 6);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    // The file was not closed: it is checked whole and used, not moved aside.
    QStringList told;
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")), QStringLiteral("after-kill"));
    db.setMessageHandler([&](const QString &m) { told << m; });
    QVERIFY(db.open(QDateTime::currentSecsSinceEpoch()));
    // Any message from opening, such as a repair or the file being moved aside, fails the test and
    // shows what was said.
    QVERIFY2(told.isEmpty(), qPrintable(told.join(QLatin1Char('\n'))));
    // At least the last count reported as durable must be present; more may have reached the disk
    // after that line was printed.
    QVERIFY2(db.rawResultCount() >= durable, qPrintable(QStringLiteral("%1 < %2").arg(db.rawResultCount()).arg(durable)));
}

// The child of killedOutrightKeepsWhatWasWritten: records results for ever,
// and after each write it waited for prints how many are on disk.
int runChildCase(const QString &name, const QString &dir)
{
    // Any case name other than "record" ends the child with exit code 2.
    if (name != QLatin1String("record"))
        return 2;
    HistoryStore store(QDir(dir).filePath(QStringLiteral("history.db")));
    store.start();
    const QUuid id = QUuid::createUuid();
    qint64 n = 0;
    for (;;) {
        // Writes batches of 500. n keeps counting across batches, so every timestamp is distinct,
        // one millisecond apart and an hour back from now.
        for (int i = 0; i < 500; ++i, ++n) {
            History::Result r;
            r.object = id;
            r.timeMs = QDateTime::currentMSecsSinceEpoch() - 3600000 + n;
            // Every 17th result fails (n = 0, 17, 34 ...), and only the failures carry a cause.
            r.pass = n % 17 != 0;
            r.responseMs = int(n % 250);
            r.cause = r.pass ? QString() : QStringLiteral("refused");
            store.record(r);
        }
        // Prints only after a successful flush, so every printed count is already on disk when the
        // parent reads it.
        if (store.flush(10000)) {
            std::printf("durable %lld\n", static_cast<long long>(n));
            std::fflush(stdout);
        }
    }
}

SENTROVA_TEST_MAIN_WITH_CHILD_CASES(TestHistoryStore)
#include "test_historystore.moc"
