// The history's database on its own, with simulated time: what is written
// is read back after a reopen, objects keep their identity, old results are
// folded and trimmed within the size cap, and a file that is damaged,
// foreign, locked, read-only or on a full disk never stops the writing.
#include "history/historydatabase.h"

#include "../support/testfiles.h"
#include "../support/unprivileged.h"
#include "lockholder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

using History::Result;

namespace
{

// 2025-03-10 00:00:00 UTC, a Monday.
constexpr qint64 kStart = 1741564800;

// Takes time in seconds and stores milliseconds. A pass with a time and no cause gets "answered in
// N ms", the form the codec tests turn into a template. The host in the labels follows the name.
Result res(const QUuid &id, qint64 secs, bool pass, int ms, const QString &cause = QString(), const QString &name = QStringLiteral("gw"))
{
    Result r;
    r.object = id;
    r.timeMs = secs * 1000;
    r.pass = pass;
    r.responseMs = ms;
    r.cause = cause.isEmpty() && pass && ms >= 0 ? QStringLiteral("answered in %1 ms").arg(ms) : cause;
    r.name = name;
    r.logHost = name;
    r.method = QStringLiteral("Ping");
    return r;
}

// Collects every message in order. The handler captures `this`, so a Messages must outlive the
// database it is given to. In these tests it is declared before the database, which keeps that
// true.
struct Messages {
    QStringList list;
    std::function<void(const QString &)> handler()
    {
        return [this](const QString &m) { list << m; };
    }
};

// Runs one statement on the file through a connection of its own; the
// first column of the first row, if any.
QVariant sqlOn(const QString &path, const QString &sql, const QVariantList &binds = {})
{
    // Stays invalid if the statement fails or returns no rows, and toInt() then gives 0. The
    // result of open() is not checked.
    QVariant out;
    {
        // The inner scope ends the database handle and the query before removeDatabase().
        // QSqlDatabase expects no live copies of a connection when it is removed.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sql-on"));
        other.setDatabaseName(path);
        other.open();
        QSqlQuery q(other);
        q.prepare(sql);
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (q.exec() && q.next())
            out = q.value(0);
        q.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("sql-on"));
    return out;
}

// Lists history.db.* by name and leaves out the -wal and -shm companion files that SQLite keeps
// next to a database.
QStringList asideFiles(const QString &dir)
{
    QStringList out;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("history.db.*")}, QDir::Files, QDir::Name))
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
            out << name;
    return out;
}


} // namespace

class TestHistoryDatabase : public QObject
{
    Q_OBJECT
private slots:
    void writeReopenRead();
    void pendingResultsSurviveAnUncleanEnd();
    void identityAndLabels();
    void availabilityFigures();
    void retentionFoldsAndTrims();
    void capNeverExceeded();
    void clockJumps();
    void unusableFilesMovedAside_data();
    void unusableFilesMovedAside();
    void lockedByAnotherProgram();
    void fullDisk();
    void readOnlyFileAndFolder();
};

void TestHistoryDatabase::writeReopenRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    const QUuid gw = QUuid::createUuid(), web = QUuid::createUuid();
    std::vector<Result> added;
    {
        HistoryDatabase db(path, QStringLiteral("w1"));
        QVERIFY(db.open(kStart));
        for (int i = 0; i < 180; ++i) {
            // 180 results a minute apart. Where i % 50 == 7 (i = 7, 57, 107, 157) they fail with
            // no time, and the others take 20..30 ms.
            Result r = res(gw, kStart + i * 60, i % 50 != 7, i % 50 == 7 ? -1 : 20 + i % 11,
                           i % 50 == 7 ? QStringLiteral("no answer within 400 ms") : QString());
            // Sets echo counts by hand, since res() leaves them at their defaults.
            r.echoesSent = 1;
            r.echoesAnswered = r.pass ? 1 : 0;
            added.push_back(r);
            db.add(r);
            // Interleaves a second object, 7 s after each gw result, at 100 + i ms.
            db.add(res(web, kStart + i * 60 + 7, true, 100 + i, QString(), QStringLiteral("http://web/")));
        }
        db.addEvent({gw, (kStart + 7 * 60) * 1000, QStringLiteral("Ping error"), QStringLiteral("no answer"),
                     QStringLiteral("echo 1: timed out after 400 ms\necho 2: timed out")});
        db.addGap({kStart + 3 * 3600, kStart + 4 * 3600, QStringLiteral("workstation asleep")});
        // Written and closed before a second instance opens the same file, so that everything read
        // below comes from disk.
        QVERIFY(db.write(kStart + 3 * 3600));
        db.close(kStart + 3 * 3600);
    }
    HistoryDatabase db(path, QStringLiteral("w2"));
    QVERIFY(db.open(kStart + 4 * 3600));
    // The three-hour window holds every gw result, from 0 to 179 minutes.
    const History::Series s = db.series(gw, kStart, kStart + 3 * 3600);
    QCOMPARE(s.name, QStringLiteral("gw"));
    QCOMPARE(s.points.size(), added.size());
    for (size_t i = 0; i < added.size(); ++i) {
        QCOMPARE(s.points[i].time, added[i].timeMs / 1000);
        QCOMPARE(s.points[i].pass, added[i].pass);
        QCOMPARE(s.points[i].responseMs, added[i].responseMs);
        QCOMPARE(s.points[i].echoesAnswered, added[i].echoesAnswered);
    }
    QCOMPARE(s.events, std::vector<qint64>{kStart + 7 * 60});
    const auto events = db.events(gw, kStart, kStart + 3600);
    QCOMPARE(events.size(), size_t(1));
    QVERIFY(events[0].details.contains(QLatin1String("echo 2: timed out")));
    QCOMPARE(db.gaps(kStart, kStart + 86400).size(), size_t(1));
    // 180 gw plus 180 web results.
    QCOMPARE(db.rawResultCount(), qint64(360));
    // Only the window asked for.
    QCOMPARE(db.series(web, kStart + 3600, kStart + 7200).points.size(), size_t(60));
}

// Between the writes of whole blocks each write keeps only the new results
// (in the pending table): a run that ends without closing, with batches
// that cross an hour and rename an object, loses nothing and counts nothing
// twice once the blocks are written whole.
void TestHistoryDatabase::pendingResultsSurviveAnUncleanEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    std::vector<QUuid> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(QUuid::createUuid());
    const QUuid renamed = ids[7];
    const QString cause = QStringLiteral("refused by 10.0.0.9");
    // Each object: a result at 0:59:10, then 10 s apart into the next hour.
    const std::vector<qint64> times = {3550, 3560, 3570, 3580, 3590, 3600, 3610, 3620};
    auto resultAt = [&](const QUuid &id, qint64 t) {
        // Exactly one failure, for ids[3] at 3610, carrying a cause that must show up later as a
        // stretch status.
        const bool failing = id == ids[3] && t == 3610;
        Result r = res(id, kStart + t, !failing, failing ? -1 : int(10 + t % 7), failing ? cause : QString());
        if (id == renamed)
            r.name = t < 3620 ? QStringLiteral("before") : QStringLiteral("after");
        return r;
    };
    // Runs after each reopen: 40 objects × 8 times = 320 results. Each object has all 8 points
    // with the right times, first seen at 3550, last at 3620, and the renamed object shows its
    // later name.
    auto checkAll = [&](HistoryDatabase &db) {
        QCOMPARE(db.rawResultCount(), qint64(ids.size() * times.size()));
        for (const QUuid &id : ids) {
            const History::Series s = db.series(id, kStart, kStart + 2 * 3600);
            QCOMPARE(s.points.size(), times.size());
            for (size_t i = 0; i < times.size(); ++i) {
                QCOMPARE(s.points[i].time, kStart + times[i]);
                QCOMPARE(s.points[i].responseMs, resultAt(id, times[i]).responseMs);
            }
        }
        for (const History::ObjectInfo &o : db.objects()) {
            QCOMPARE(o.first, kStart + 3550);
            QCOMPARE(o.last, kStart + 3620);
            if (o.id == renamed)
                QCOMPARE(o.name, QStringLiteral("after"));
        }
        const qint64 fromWall = Availability::wallSeconds(QDateTime::fromSecsSinceEpoch(kStart));
        bool refused = false;
        // Looks through every stretch for ids[3]'s failure cause. The figures must keep the cause
        // text of a result that was written only as a pending row.
        for (const History::ObjectFigures &f : db.figures(fromWall, fromWall + 2 * 3600).objects)
            for (const Availability::Stretch &st : f.figures.stretches)
                refused = refused || (f.info.id == ids[3] && st.status == cause);
        QVERIFY(refused);
    };
    {
        HistoryDatabase db(path, QStringLiteral("p1"));
        QVERIFY(db.open(kStart + 3550));
        for (const QUuid &id : ids)
            db.add(resultAt(id, times[0]));
        QVERIFY(db.write(kStart + 3550));
        // Two batches: the first crosses the hour, the second renames an
        // object between two of its results.
        for (const auto &[from, to] : {std::pair<size_t, size_t>{1, 6}, std::pair<size_t, size_t>{6, 8}}) {
            for (const QUuid &id : ids)
                for (size_t i = from; i < to; ++i)
                    db.add(resultAt(id, times[i]));
            QVERIFY(db.write(kStart + times[to - 1]));
        }
        // Gone without closing.
    }
    // The instance ended without closing, and at least two pending rows were left behind.
    QVERIFY(sqlOn(path, QStringLiteral("SELECT count(*) FROM pending")).toInt() >= 2);
    QStringList told;
    {
        HistoryDatabase db(path, QStringLiteral("p2"));
        db.setMessageHandler([&](const QString &m) { told << m; });
        // A new instance must merge the whole blocks and the pending rows, with nothing missing or
        // counted twice.
        QVERIFY(db.open(kStart + 3625));
        checkAll(db);
        // The blocks whole, the pending rows gone; again without closing.
        QVERIFY(db.write(kStart + 3630));
    }
    // After a full write, pending is empty even though this instance also ended without closing.
    QCOMPARE(sqlOn(path, QStringLiteral("SELECT count(*) FROM pending")).toInt(), 0);
    // Rows that cannot be used: garbage, and results of an object the file
    // does not know.
    sqlOn(path, QStringLiteral("INSERT INTO pending(data) VALUES(?)"), {QByteArray("\x01\x05garbage")});
    sqlOn(path, QStringLiteral("INSERT INTO pending(data) VALUES(?)"),
          {HistoryCodec::packPending({{(qint64(1) << 24) * 480000 + 999, HistoryCodec::Entry{5, true, 12, 0, -1, -1}}})});
    {
        HistoryDatabase db(path, QStringLiteral("p3"));
        db.setMessageHandler([&](const QString &m) { told << m; });
        // Both bad rows have to be skipped without a message, leave every figure as it was, and be
        // gone from pending once the file is closed.
        QVERIFY(db.open(kStart + 3640));
        checkAll(db);
        db.close(kStart + 3640);
    }
    QCOMPARE(sqlOn(path, QStringLiteral("SELECT count(*) FROM pending")).toInt(), 0);
    QVERIFY2(told.isEmpty(), qPrintable(told.join(QLatin1Char('\n'))));
    // A fourth open checks that dropping the bad rows lost none of the real results.
    HistoryDatabase db(path, QStringLiteral("p4"));
    QVERIFY(db.open(kStart + 3650));
    checkAll(db);
}

void TestHistoryDatabase::identityAndLabels()
{
    QTemporaryDir dir;
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")), QStringLiteral("i"));
    QVERIFY(db.open(kStart));
    const QUuid edited = QUuid::createUuid(), port25 = QUuid::createUuid(), port587 = QUuid::createUuid();
    // An object whose target was edited keeps its identity; two TCP objects
    // on one host are two objects.
    db.add(res(edited, kStart, true, 5, QString(), QStringLiteral("old.example")));
    db.add(res(edited, kStart + 60, true, 5, QString(), QStringLiteral("new.example")));
    // Two ids with the same host and method stay two objects, each with one label.
    for (const auto &[id, name] : {std::pair{port25, QStringLiteral("mail:25")}, std::pair{port587, QStringLiteral("mail:587")}}) {
        Result r = res(id, kStart + 30, true, 3, QString(), name);
        r.logHost = QStringLiteral("mail");
        r.method = QStringLiteral("TCP Connect");
        db.add(r);
    }
    QVERIFY(db.write(kStart + 120));
    const auto objects = db.objects();
    QCOMPARE(objects.size(), size_t(3));
    for (const History::ObjectInfo &o : objects) {
        if (o.id == edited) {
            QCOMPARE(o.name, QStringLiteral("new.example"));
            QCOMPARE(o.labels.size(), size_t(2));
        } else {
            QCOMPARE(o.labels, (std::vector<std::pair<QString, QString>>{{QStringLiteral("mail"), QStringLiteral("TCP Connect")}}));
        }
    }
}

void TestHistoryDatabase::availabilityFigures()
{
    QTemporaryDir dir;
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")), QStringLiteral("a"));
    QVERIFY(db.open(kStart));
    const QUuid id = QUuid::createUuid();
    // A minute's interval for 10 hours: failing from 2:00 to 2:30, nothing
    // tested from 5:00 to 6:00 (the observer stopped), asleep 8:00 to 9:00.
    for (int m = 0; m < 600; ++m) {
        if (m >= 300 && m < 360)
            continue;
        if (m >= 480 && m < 540)
            continue;
        const bool failing = m >= 120 && m < 150;
        db.add(res(id, kStart + m * 60, !failing, failing ? -1 : 30, failing ? QStringLiteral("connection refused") : QString()));
    }
    // The gap only matches the second skipped hour. The first one is left without any gap record.
    db.addGap({kStart + 8 * 3600, kStart + 9 * 3600, QStringLiteral("workstation asleep")});
    QVERIFY(db.write(kStart + 10 * 3600));
    const qint64 fromWall = Availability::wallSeconds(QDateTime::fromSecsSinceEpoch(kStart));
    const auto rows = db.figures(fromWall, fromWall + 10 * 3600).objects;
    QCOMPARE(rows.size(), size_t(1));
    const Availability::Figures &f = rows[0].figures;
    // 30 consecutive failures count as one failure lasting 1800 seconds.
    QCOMPARE(f.failures, 1);
    QCOMPARE(f.failingSeconds, qint64(30 * 60));
    QCOMPARE(f.longestOutage, qint64(30 * 60));
    // The last result before the stop stands for two minutes; the sleep is
    // no data whole.
    QCOMPARE(f.noDataSeconds, qint64(3600 - 60 + 3600));
    // Ok, failing and no-data seconds must add up to the whole 36000-second window.
    QCOMPARE(f.okSeconds + f.failingSeconds + f.noDataSeconds, qint64(10 * 3600));
    bool asleep = false, refused = false;
    for (const Availability::Stretch &s : f.stretches) {
        asleep = asleep || (s.status == QLatin1String("workstation asleep") && s.end - s.start == 3600);
        refused = refused || (s.state == Availability::State::Failing && s.status == QLatin1String("connection refused"));
    }
    QVERIFY(asleep);
    QVERIFY(refused);
}

void TestHistoryDatabase::retentionFoldsAndTrims()
{
    QTemporaryDir dir;
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")), QStringLiteral("r"));
    // Raw results are kept 2 days and hourly summaries 4 days. The test runs 6 days, so some hours
    // get folded and some are dropped.
    db.setRawRetentionDays(2);
    db.setSummaryRetentionDays(4);
    QVERIFY(db.open(kStart));
    const QUuid id = QUuid::createUuid();
    // Six days at one test a minute, written every simulated hour; one
    // failure in each hour at minute 30.
    qint64 now = kStart;
    for (int h = 0; h < 6 * 24; ++h) {
        for (int m = 0; m < 60; ++m) {
            now = kStart + h * 3600 + m * 60;
            // Minute 30 fails. The others take 10 + m ms, so each hour's range is 10..69 ms.
            db.add(res(id, now, m != 30, m == 30 ? -1 : 10 + m, m == 30 ? QStringLiteral("refused") : QString()));
        }
        // Written at the last second of each simulated hour.
        QVERIFY(db.write(now + 59));
    }
    db.maintain(now + 59);
    // A test a minute: a year holds two days of results (some 3,000 at
    // about a byte) and 48 hours of summaries for each of two days more.
    const qint64 projected = db.projectedYearBytes(now + 59);
    QVERIFY2(projected > 64 * 1024 + 2000 && projected < 64 * 1024 + 20000, qPrintable(QString::number(projected)));
    // Two days (and the hour under way) whole, the two days before folded,
    // the rest gone.
    const qint64 raw = db.rawResultCount();
    // At least two days of minutes (2880), and up to two hours more for the hour still under way.
    QVERIFY2(raw >= 2 * 24 * 60 && raw <= (2 * 24 + 2) * 60, qPrintable(QString::number(raw)));
    const qint64 folded = db.foldedHourCount();
    // About two days of folded hours, with slack of up to a day on either side for where the cut
    // falls.
    QVERIFY2(folded >= 2 * 24 - 2 && folded <= 2 * 24 + 24, qPrintable(QString::number(folded)));
    // The third day is past raw retention but within summary retention. It has no points, and has
    // 24 hourly summaries each matching one hour's 60 results.
    const History::Series old = db.series(id, kStart + 2 * 86400, kStart + 3 * 86400);
    QVERIFY(old.points.empty());
    QCOMPARE(old.hours.size(), size_t(24));
    for (const History::HourPoint &h : old.hours) {
        QCOMPARE(h.summary.tests, 60);
        QCOMPARE(h.summary.failures, 1);
        QCOMPARE(h.summary.minMs, 10);
        QCOMPARE(h.summary.maxMs, 69);
    }
    // The first day is past both limits and leaves nothing.
    QVERIFY(db.series(id, kStart, kStart + 86400).hours.empty());
}

void TestHistoryDatabase::capNeverExceeded()
{
    QTemporaryDir dir;
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")), QStringLiteral("c"));
    const qint64 cap = 1 << 20;
    // A 1 MiB cap with 30 days of raw retention. Over two days, only the cap can force old results
    // out.
    db.setSizeCap(cap);
    db.setRawRetentionDays(30);
    QVERIFY(db.open(kStart));
    std::vector<QUuid> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(QUuid::createUuid());
    QRandomGenerator rng(7);
    qint64 now = kStart, maxSize = 0;
    // 40 objects every 10 s with spread-out response times, for two days:
    // far more than a megabyte holds.
    for (int minute = 0; minute < 2 * 24 * 60; ++minute) {
        // Six rounds a minute for 40 objects is 240 results a minute. About 1 in 100 fails, and
        // times are spread over 10..299 ms.
        for (int s = 0; s < 60; s += 10) {
            now = kStart + minute * 60 + s;
            for (const QUuid &id : ids)
                db.add(res(id, now, rng.bounded(100) != 0, int(rng.bounded(10, 300))));
        }
        // Writes every tenth minute and keeps the largest file size seen after any write.
        if (minute % 10 == 9) {
            QVERIFY(db.write(now));
            maxSize = std::max(maxSize, db.sizeBytes());
        }
    }
    QVERIFY2(maxSize <= cap, qPrintable(QString::number(maxSize)));
    // At this rate a year would fill the cap.
    QCOMPARE(db.projectedYearBytes(now), cap);
    // The newest results are there; the oldest went first.
    QCOMPARE(db.series(ids[0], now - 599, now + 1).points.size(), size_t(60));
    // The first hour was trimmed to stay under the cap.
    QVERIFY(db.series(ids[0], kStart, kStart + 3600).points.empty());
}

void TestHistoryDatabase::clockJumps()
{
    QTemporaryDir dir;
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")), QStringLiteral("j"));
    QVERIFY(db.open(kStart));
    const QUuid id = QUuid::createUuid();
    // Starts at 10:30 into the first day.
    const qint64 t = kStart + 10 * 3600 + 1800;
    // On, an hour back (into hours already written), on, an hour forward.
    std::vector<qint64> times;
    for (int i = 0; i < 10; ++i)
        times.push_back(t + i * 60);
    for (int i = 0; i < 10; ++i)
        times.push_back(t - 3600 + 600 + i * 60);
    for (int i = 0; i < 10; ++i)
        times.push_back(t + 3600 + i * 60);
    for (size_t i = 0; i < times.size(); ++i) {
        db.add(res(id, times[i], true, int(i)));
        // Writes after every fourth result, so the writes fall in the middle of each run of times.
        if (i % 4 == 3)
            QVERIFY(db.write(times[i]));
    }
    QVERIFY(db.write(t + 7200));
    // Maintenance at a time earlier than the last write must not drop or double any result.
    db.maintain(t);
    QCOMPARE(db.rawResultCount(), qint64(times.size()));
    const History::Series s = db.series(id, t - 7200, t + 7200);
    QCOMPARE(s.points.size(), times.size());
    // The series comes back ordered by time even though the results were added out of order.
    QVERIFY(std::is_sorted(s.points.begin(), s.points.end(), [](const auto &a, const auto &b) { return a.time < b.time; }));
}

void TestHistoryDatabase::unusableFilesMovedAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("movedAside");
    // A real database, whole and cut to half its length.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    {
        HistoryDatabase db(path, QStringLiteral("seed"));
        db.open(kStart);
        const QUuid id = QUuid::createUuid();
        for (int i = 0; i < 20000; ++i)
            db.add(res(QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(i % 200, 12, 10, QLatin1Char('0'))),
                       kStart + i * 13, true, i % 300));
        db.add(res(id, kStart, true, 1));
        db.write(kStart + 86400);
        db.close(kStart + 86400);
    }
    const QByteArray whole = readFile(path);
    // Cutting to half only damages the file meaningfully if the file spans several pages.
    QVERIFY(whole.size() > 16384);
    QTest::newRow("garbage") << QByteArray(5000, 'x') << true;
    QTest::newRow("a few bytes") << QByteArray("SQLite") << true;
    QTest::newRow("cut short") << whole.left(whole.size() / 2) << true;
    QTest::newRow("sound") << whole << false;
    // An empty file is taken over as a new database without being moved aside.
    QTest::newRow("empty") << QByteArray() << false;
    // Another program's database at our name.
    QTemporaryDir other;
    {
        // A valid SQLite file with a table of another layout, copied in under our name.
        QSqlDatabase foreign = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        foreign.setDatabaseName(other.filePath(QStringLiteral("x.db")));
        foreign.open();
        QSqlQuery(foreign).exec(QStringLiteral("CREATE TABLE t(a)"));
        foreign.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    QTest::newRow("foreign database") << readFile(other.filePath(QStringLiteral("x.db"))) << true;
}

void TestHistoryDatabase::unusableFilesMovedAside()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, movedAside);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    writeFile(path, bytes);
    Messages messages;
    HistoryDatabase db(path, QStringLiteral("m"));
    db.setMessageHandler(messages.handler());
    // Opening succeeds in every case. A bad file is replaced, not a reason to fail.
    QVERIFY(db.open(kStart));
    const QStringList aside = asideFiles(dir.path());
    // A sound or empty file produces no message and no set-aside copy.
    if (!movedAside) {
        QVERIFY2(messages.list.isEmpty(), qPrintable(messages.list.join(QLatin1Char('\n'))));
        QVERIFY(aside.isEmpty());
        return;
    }
    // Kept byte for byte under a dated name, told once, and a new database
    // takes the results.
    QCOMPARE(messages.list.size(), 1);
    QCOMPARE(aside.size(), 1);
    // The name carries the day of kStart, the time given to open().
    QVERIFY(aside[0].startsWith(QLatin1String("history.db.damaged-20250310-")));
    QVERIFY(messages.list[0].contains(aside[0]));
    // The set-aside copy must be byte for byte what was there before.
    QCOMPARE(readFile(dir.filePath(aside[0])), bytes);
    const QUuid id = QUuid::createUuid();
    db.add(res(id, kStart, true, 9));
    QVERIFY(db.write(kStart + 1));
    // The new database holds only the one result added after opening.
    QCOMPARE(db.rawResultCount(), qint64(1));
}

void TestHistoryDatabase::lockedByAnotherProgram()
{
    REQUIRE_SQLITE_LOCK_HOLDER();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    Messages messages;
    HistoryDatabase db(path, QStringLiteral("l"));
    db.setMessageHandler(messages.handler());
    QVERIFY(db.open(kStart));
    const QUuid id = QUuid::createUuid();
    db.add(res(id, kStart, true, 1));
    QVERIFY(db.write(kStart));

    // Another program takes the write lock and holds it until told.
    SqliteLockHolder holder;
    // From here the file's write lock is held outside this process.
    QVERIFY(holder.lock(path));
    for (int i = 1; i <= 100; ++i)
        db.add(res(id, kStart + i, true, i));
    // Both writes fail while the lock is held, but only one message is sent for the two of them.
    QVERIFY(!db.write(kStart + 200));
    QVERIFY(!db.write(kStart + 201));
    QCOMPARE(messages.list.size(), 1);
    QVERIFY(messages.list[0].contains(QLatin1String("locked by another program")));
    // The hundred results added while locked are kept in memory.
    QCOMPARE(db.unwrittenResults(), qint64(100));
    QVERIFY(holder.release());
    // Once the lock is released, one write stores the held results along with the first: 101 in
    // all.
    QVERIFY(db.write(kStart + 202));
    QCOMPARE(db.rawResultCount(), qint64(101));
    // A locked file is not moved aside the way a damaged one is.
    QVERIFY(asideFiles(dir.path()).isEmpty());
}

void TestHistoryDatabase::fullDisk()
{
    // Mounting needs root, so other users skip the test.
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("tmpfs-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(QDir().mkpath(mountPoint));
    // A 512 KiB tmpfs gives a disk that runs out quickly.
    if (::mount("sentrova-history-test", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=512k") != 0) {
        // Under CI a failed mount counts as a test failure, not a skip.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("cannot mount a tmpfs");
        QSKIP("cannot mount a tmpfs here");
    }
    // Detaches the mount when the function ends, including when a QVERIFY returns early.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mountPoint)};

    const QString path = mountPoint + QStringLiteral("/history.db");
    Messages messages;
    HistoryDatabase db(path, QStringLiteral("f"));
    db.setMessageHandler(messages.handler());
    QVERIFY(db.open(kStart));
    // Fill the rest of the disk.
    {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray chunk(4096, 'f');
        // Writes 4 KiB chunks until a write or a flush falls short, leaving the disk full.
        while (filler.write(chunk) == chunk.size() && filler.flush()) {
        }
    }
    std::vector<QUuid> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(QUuid::createUuid());
    QRandomGenerator rng(3);
    int written = 0, refused = 0;
    qint64 added = 0;
    // 40 rounds of 50 results, 2000 in all, each round followed by a write attempt.
    for (int round = 0; round < 40; ++round) {
        for (const QUuid &id : ids)
            db.add(res(id, kStart + round * 10, true, int(rng.bounded(10, 300))));
        added += qint64(ids.size());
        (db.write(kStart + round * 10) ? written : refused) += 1;
    }
    // At least one write failed, exactly one message mentions the disk being full, and nothing was
    // moved aside.
    QVERIFY(refused > 0);
    QVERIFY2(messages.list.size() == 1 && messages.list[0].contains(QLatin1String("full")),
             qPrintable(messages.list.join(QLatin1Char('\n'))));
    QVERIFY(asideFiles(mountPoint).isEmpty());
    // Room again: everything kept in memory is written.
    QVERIFY(QFile::remove(mountPoint + QStringLiteral("/filler")));
    // After the filler is removed, a single write stores every result still held in memory.
    QVERIFY(db.write(kStart + 500));
    QCOMPARE(db.rawResultCount(), added);
}

void TestHistoryDatabase::readOnlyFileAndFolder()
{
    // Root writes whatever the permission bits say: the cases run as nobody.
    Unprivileged::Sandbox sandbox;
    // Seeds a database, makes it read-only, and creates a folder without write permission. The
    // checks run in runChildCase under the name "read-only".
    QVERIFY(sandbox.isValid());
    {
        HistoryDatabase db(sandbox.filePath(QStringLiteral("history.db")), QStringLiteral("ro-seed"));
        QVERIFY(db.open(kStart));
        db.add(res(QUuid::createUuid(), kStart, true, 1));
        QVERIFY(db.write(kStart));
        db.close(kStart);
    }
    QFile::setPermissions(sandbox.filePath(QStringLiteral("history.db")), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QDir().mkpath(sandbox.filePath(QStringLiteral("locked")));
    QFile::setPermissions(sandbox.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    RUN_AS_NOBODY(sandbox, "read-only");
}

// Returns 2 for a case name it does not know and 0 when all checks pass.
int runChildCase(const QString &name, const QString &dir)
{
    if (name != QLatin1String("read-only"))
        return 2;
    {
        // A file that cannot be written is kept aside; a new one takes over.
        const QString path = QDir(dir).filePath(QStringLiteral("history.db"));
        // Read before opening, so it can be compared with the set-aside copy.
        const QByteArray before = readFile(path);
        QStringList told;
        HistoryDatabase db(path, QStringLiteral("ro"));
        db.setMessageHandler([&](const QString &m) { told << m; });
        // Open still succeeds: the file that cannot be written is set aside as
        // history.db.readonly-* and a new one takes its place.
        CHILD_CHECK(db.open(kStart));
        CHILD_CHECK2(told.size() == 1, told.join(QLatin1Char('\n')));
        const QStringList aside = asideFiles(dir);
        CHILD_CHECK2(aside.size() == 1 && aside[0].startsWith(QLatin1String("history.db.readonly-")), aside.join(u' '));
        CHILD_CHECK(readFile(QDir(dir).filePath(aside[0])) == before);
        db.add(res(QUuid::createUuid(), kStart + 5, true, 2));
        CHILD_CHECK(db.write(kStart + 5));
        CHILD_CHECK(db.rawResultCount() == 1);
    }
    {
        // A folder that cannot be written: told once, results kept in
        // memory, nothing else happens.
        const QString path = QDir(dir).filePath(QStringLiteral("locked/history.db"));
        QStringList told;
        HistoryDatabase db(path, QStringLiteral("ro2"));
        db.setMessageHandler([&](const QString &m) { told << m; });
        // Open fails when the folder cannot be written. Writes keep failing, only one message is
        // sent in total, and all 10 results stay in memory.
        CHILD_CHECK(!db.open(kStart));
        for (int i = 0; i < 10; ++i)
            db.add(res(QUuid::createUuid(), kStart + i, true, i));
        CHILD_CHECK(!db.write(kStart + 100));
        CHILD_CHECK(!db.write(kStart + 200));
        CHILD_CHECK2(told.size() == 1, told.join(QLatin1Char('\n')));
        CHILD_CHECK(db.unwrittenResults() == 10);
    }
    return 0;
}

SENTROVA_TEST_MAIN_WITH_CHILD_CASES(TestHistoryDatabase)
#include "test_historydatabase.moc"
