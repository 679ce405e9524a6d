// The record of alert deliveries: its lines, its append-only file read back
// after a restart and after a line cut short, its size bound kept by an
// atomic trim, a full disk that must not cost a record or the file, and the
// runs of failures that the tray and the one notification follow.
#include "alerts/deliveries.h"
#include "smalldisk.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Offset 3600 s from UTC, so the round trip must keep a non-UTC offset, which is checked in
// linesRoundTrip.
const QDateTime T0(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone(3600));

// Each n gives a different record: time T0 plus n seconds, object host-n, and alive when n is odd.
// A Retrying record gets retryAt 60 s later. For example, delivery(3) is alive, at 14:07:12.
AlertDelivery delivery(int n, AlertDelivery::State state = AlertDelivery::Sent,
                       DeliveryChannel channel = DeliveryChannel::Mail, const QString &reason = QString())
{
    AlertDelivery d;
    d.time = T0.addSecs(n);
    d.object = QStringLiteral("host-%1").arg(n);
    d.alive = n % 2 == 1;
    d.channel = channel;
    d.target = QStringLiteral("ops%1@example.com").arg(n);
    d.state = state;
    d.reason = reason;
    if (state == AlertDelivery::Retrying)
        d.retryAt = d.time.addSecs(60);
    return d;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Skips empty lines and lines starting with '#' (the header), so the sizes compared in the tests
// are numbers of records.
QList<QByteArray> recordLines(const QByteArray &file)
{
    QList<QByteArray> out;
    for (const QByteArray &l : file.split('\n'))
        if (!l.isEmpty() && !l.startsWith('#'))
            out << l;
    return out;
}

} // namespace

class TestDeliveries : public QObject
{
    Q_OBJECT

private slots:
    void linesRoundTrip_data();
    void linesRoundTrip();
    void foreignLinesAreNoRecords_data();
    void foreignLinesAreNoRecords();
    void outcomeTexts();
    void appendedAtOnceAndReadBack();
    void aLineCutShortIsRepaired();
    void staysUnderItsBound();
    void fullDiskKeepsTheFileAndEveryRecord();
    void failureRuns_data();
    void failureRuns();
    void storeProblemsJoinTheFailureText();

private:
    QTemporaryDir m_dir;
};

// The rows put tabs, line ends, backslashes, text outside Latin-1 and empty fields into the texts,
// all of which must survive the line format.
void TestDeliveries::linesRoundTrip_data()
{
    QTest::addColumn<AlertDelivery>("d");
    QTest::newRow("sent mail") << delivery(1);
    QTest::newRow("failed program, tabs and line ends in texts") << [] {
        AlertDelivery d =
            delivery(2, AlertDelivery::Failed, DeliveryChannel::Program, QStringLiteral("no such program:\tx\ny\\z\r"));
        d.object = QStringLiteral("a\tb\\tc");
        d.target = QStringLiteral("notify-send \"%HostName% down\"\n");
        return d;
    }();
    QTest::newRow("retrying, text outside Latin-1") << [] {
        AlertDelivery d =
            delivery(3, AlertDelivery::Retrying, DeliveryChannel::Mail, QStringLiteral("Connection Refused"));
        // The emoji lies outside the Basic Multilingual Plane, so it is a surrogate pair in a
        // QString.
        d.object = QStringLiteral("Сервер \U0001F600");
        return d;
    }();
    QTest::newRow("net message, empty texts") << [] {
        AlertDelivery d = delivery(4, AlertDelivery::Failed, DeliveryChannel::NetMessage);
        d.object.clear();
        d.target.clear();
        return d;
    }();
}

// A line must hold no line end and exactly 7 tabs, that is 8 fields, so any tab or line end inside
// a text has to be escaped. Reading the line back must give an equal record with the same UTC
// offset.
void TestDeliveries::linesRoundTrip()
{
    QFETCH(AlertDelivery, d);
    const QByteArray line = d.toLine();
    QVERIFY(!line.contains('\n') && !line.contains('\r'));
    QCOMPARE(line.count('\t'), 7);
    AlertDelivery back;
    QVERIFY(AlertDelivery::fromLine(line, &back));
    QVERIFY(back == d);
    QCOMPARE(back.time.offsetFromUtc(), 3600);
}

// Each row is a line that fromLine must refuse to read as a record.
void TestDeliveries::foreignLinesAreNoRecords_data()
{
    QTest::addColumn<QByteArray>("line");
    const QByteArray good = delivery(1).toLine();
    QTest::newRow("header") << QByteArray("# Velmora Sentrova alert deliveries 1");
    QTest::newRow("empty") << QByteArray();
    // Dropping everything from the last tab leaves only 7 fields.
    QTest::newRow("too few fields") << good.left(good.lastIndexOf('\t'));
    // Replaces the first field, the time, with "x".
    QTest::newRow("no time") << "x" + good.mid(good.indexOf('\t'));
    // As the row names show, field 1 is the side, field 2 the action and field 5 the outcome; each
    // row breaks one of them on an otherwise good line.
    QByteArrayList f = good.split('\t');
    f[1] = "Maybe";
    QTest::newRow("unknown side") << f.join('\t');
    f = good.split('\t');
    f[2] = "pigeon";
    QTest::newRow("unknown action") << f.join('\t');
    f = good.split('\t');
    f[5] = "lost";
    QTest::newRow("unknown outcome") << f.join('\t');
}

void TestDeliveries::foreignLinesAreNoRecords()
{
    QFETCH(QByteArray, line);
    AlertDelivery d;
    QVERIFY(!AlertDelivery::fromLine(line, &d));
}

// The retry time 09:05:59 shows as "09:05": only hours and minutes, with the seconds dropped and
// not rounded up. delivery(1) is odd, so its side is "Alive"; delivery(2) is "Dead".
void TestDeliveries::outcomeTexts()
{
    QCOMPARE(delivery(1).outcomeText(), QStringLiteral("sent"));
    QCOMPARE(delivery(1, AlertDelivery::Failed, DeliveryChannel::Mail, QStringLiteral("Login refused: 535 no"))
                 .outcomeText(),
             QStringLiteral("failed: Login refused: 535 no"));
    AlertDelivery r = delivery(1, AlertDelivery::Retrying);
    r.retryAt = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 59));
    QCOMPARE(r.outcomeText(), QStringLiteral("retrying at 09:05"));
    QCOMPARE(r.sideText(), QStringLiteral("Alive"));
    QCOMPARE(delivery(2).sideText(), QStringLiteral("Dead"));
    QCOMPARE(AlertDelivery::channelText(DeliveryChannel::NetMessage), QStringLiteral("net message"));
}

void TestDeliveries::appendedAtOnceAndReadBack()
{
    const QString path = m_dir.filePath(QStringLiteral("read-back.log"));
    {
        AlertDeliveries store;
        // A record made before open is kept and written to the file once it is open, as the count
        // of 2 below shows.
        store.record(delivery(0)); // before the file is open: it goes in too
        QVERIFY(store.open(path));
        store.record(delivery(1, AlertDelivery::Failed, DeliveryChannel::Program, QStringLiteral("no such program")));
        // In the file the moment it is recorded: a crash of the program
        // right now loses nothing.
        QCOMPARE(recordLines(readAll(path)).size(), 2);
        store.record(delivery(2, AlertDelivery::Retrying));
        QCOMPARE(store.records().size(), size_t(3));
    }
    const QByteArray bytes = readAll(path);
    // The file starts with the header line and ends with a line end, so no line is left cut short.
    QVERIFY(bytes.startsWith("# Velmora Sentrova alert deliveries 1\n"));
    QVERIFY(bytes.endsWith('\n'));
    AlertDeliveries again;
    QVERIFY(again.open(path));
    QCOMPARE(again.records().size(), size_t(3));
    for (int i = 0; i < 3; ++i)
        QVERIFY(again.records()[size_t(i)].object == delivery(i).object);
    // Read back, the failed program record equals the one recorded, reason included.
    QVERIFY(again.records()[1] ==
            delivery(1, AlertDelivery::Failed, DeliveryChannel::Program, QStringLiteral("no such program")));
    // A run begins without the failures of the last one.
    QVERIFY(!again.anyFailing());
    // Records appended after a read-back join the same file: 3 old lines plus 1 new.
    again.record(delivery(3));
    QCOMPARE(recordLines(readAll(path)).size(), 4);
}

void TestDeliveries::aLineCutShortIsRepaired()
{
    const QString path = m_dir.filePath(QStringLiteral("cut.log"));
    {
        AlertDeliveries store;
        QVERIFY(store.open(path));
        store.record(delivery(1));
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    // The first 20 bytes of a line, with no line end, as if the write had stopped part way.
    f.write(delivery(2).toLine().left(20)); // a power cut in the middle of a line
    f.close();
    AlertDeliveries store;
    // The fragment is not read as a record. The next record must start on a line of its own: the
    // file then holds 2 records, the last being exactly delivery(3), so the fragment was neither
    // glued to it nor kept.
    QVERIFY(store.open(path));
    QCOMPARE(store.records().size(), size_t(1));
    store.record(delivery(3));
    const QList<QByteArray> lines = recordLines(readAll(path));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1], delivery(3).toLine());
}

void TestDeliveries::staysUnderItsBound()
{
    const QString path = m_dir.filePath(QStringLiteral("bound.log"));
    AlertDeliveries store;
    store.setMaxBytes(4096);
    QVERIFY(store.open(path));
    // lineSize includes the line end. count is about three files' worth of lines, which forces
    // several trims; with 100-byte lines, count = 12288 / 100 = 122.
    const int lineSize = int(delivery(100).toLine().size()) + 1;
    const int count = 3 * 4096 / lineSize;
    for (int i = 100; i < 100 + count; ++i) {
        store.record(delivery(i));
        // The bound is checked after every record, so the file never goes over it, even while a
        // trim is in progress.
        QVERIFY2(QFileInfo(path).size() <= 4096, qPrintable(QString::number(QFileInfo(path).size())));
    }
    // The file holds the newest records, in order, whole, and at least half
    // of what it may hold.
    const QList<QByteArray> lines = recordLines(readAll(path));
    // At least half the bound in records, less one for the header line; with 100-byte lines that
    // is 2048 / 100 - 1 = 19.
    QVERIFY(lines.size() >= 2048 / lineSize - 1);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], delivery(100 + count - int(lines.size()) + i).toLine());
    QVERIFY(readAll(path).startsWith("# Velmora"));
    // The window keeps every record of this run.
    QCOMPARE(int(store.records().size()), count);
}

void TestDeliveries::fullDiskKeepsTheFileAndEveryRecord()
{
    // The log lives on a 64 KiB disk that fill() fills and unfill() empties again.
    SmallDisk disk(64 * 1024);
    MOUNT_SMALL_DISK(disk);
    const QString path = disk.filePath(QStringLiteral("deliveries.log"));
    AlertDeliveries store;
    QSignalSpy text(&store, &AlertDeliveries::failureTextChanged);
    QVERIFY(store.open(path));
    store.record(delivery(1));
    QVERIFY(disk.fill());

    // The file's last page still takes a few lines; then a write fails.
    int n = 2;
    // Records until the store reports a problem, at most up to index 500; n is always the next
    // index to record.
    while (store.storeProblem().isEmpty() && n < 500)
        store.record(delivery(n++));
    QVERIFY2(store.storeProblem().contains(QStringLiteral("deliveries.log cannot be written")),
             qPrintable(store.storeProblem()));
    QVERIFY(store.failureText().contains(store.storeProblem()));
    QVERIFY(!text.isEmpty());
    const QByteArray before = readAll(path);
    QVERIFY(before.endsWith('\n')); // no part of a line got in
    // Records 1 to n-2 reached the file; record n-1 is the one whose write failed.
    QCOMPARE(recordLines(before).size(), n - 2);
    store.record(delivery(n++));
    QCOMPARE(readAll(path), before);
    // All records from 1 to n-1 stay in memory, including those the file could not take.
    QCOMPARE(int(store.records().size()), n - 1);

    // A trim needs a new file, which a full disk cannot take: the old file
    // stays.
    store.setMaxBytes(4096);
    for (int i = 0; i < 30; ++i)
        store.record(delivery(n++));
    QCOMPARE(readAll(path), before);

    disk.unfill();
    // Once there is space, the next record clears the problem and the failure text.
    store.record(delivery(n));
    QCOMPARE(store.storeProblem(), QString());
    QVERIFY(store.failureText().isEmpty());
    const QList<QByteArray> lines = recordLines(readAll(path));
    QVERIFY(QFileInfo(path).size() <= 4096);
    QCOMPARE(lines.last(), delivery(n).toLine());
    // Consecutive records in the file are exactly one second apart, since delivery(i) is at T0
    // plus i seconds. So the records the full disk refused were written after all, each once,
    // within the bound.
    for (int i = 1; i < lines.size(); ++i) {
        AlertDelivery a, b;
        QVERIFY(AlertDelivery::fromLine(lines[i - 1], &a) && AlertDelivery::fromLine(lines[i], &b));
        QCOMPARE(b.time, a.time.addSecs(1)); // none missing in between, none twice
    }
}

void TestDeliveries::failureRuns_data()
{
    // Outcomes per kind: M mail, P program; s sent, f failed, r retrying.
    QTest::addColumn<QString>("outcomes");
    // outcomes is a list of two-letter codes separated by blanks; expected is the run signals in
    // order; text is the final failureText.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("text");
    QTest::newRow("all sent") << "Ms Ms Ps" << QStringList{} << "";
    // Retrying counts as failing, so the three failures make one run with one start. Its text
    // follows the latest reason, "why 2".
    QTest::newRow("one run of three failures")
        << "Mf Mr Mf" << QStringList{"start mail|Alert mail failing: why 0"} << "Alert mail failing: why 2";
    QTest::newRow("a success ends the run, the next failure starts another")
        << "Mr Ms Mf"
        << QStringList{"start mail|Alert mail failing: why 0", "end mail", "start mail|Alert mail failing: why 2"}
        << "Alert mail failing: why 2";
    // Ps ends only the program run; the mail run goes on, and the final text lists only mail.
    QTest::newRow("kinds run on their own") << "Mf Pf Ps Mf"
                                            << QStringList{"start mail|Alert mail failing: why 0",
                                                           "start program|Alert program failing: why 1", "end program"}
                                            << "Alert mail failing: why 3";
    // The text lists mail before program even though the program failed first.
    QTest::newRow("two kinds failing") << "Pf Mf"
                                       << QStringList{"start program|Alert program failing: why 0",
                                                      "start mail|Alert mail failing: why 1"}
                                       << "Alert mail failing: why 1\nAlert program failing: why 0";
}

void TestDeliveries::failureRuns()
{
    QFETCH(QString, outcomes);
    QFETCH(QStringList, expected);
    QFETCH(QString, text);
    AlertDeliveries store;
    QStringList seen;
    connect(&store, &AlertDeliveries::failureRunStarted, this, [&](DeliveryChannel c, const QString &t) {
        seen << QStringLiteral("start %1|%2").arg(AlertDelivery::channelText(c), t);
    });
    connect(&store, &AlertDeliveries::failureRunEnded, this,
            [&](DeliveryChannel c) { seen << QStringLiteral("end %1").arg(AlertDelivery::channelText(c)); });
    const QStringList steps = outcomes.split(QLatin1Char(' '));
    for (int i = 0; i < steps.size(); ++i) {
        const QString s = steps[i];
        // The first letter chooses the kind and the second the outcome; anything other than s or f
        // counts as retrying.
        const DeliveryChannel c = s[0] == u'M' ? DeliveryChannel::Mail : DeliveryChannel::Program;
        const AlertDelivery::State state = s[1] == u's'   ? AlertDelivery::Sent
                                           : s[1] == u'f' ? AlertDelivery::Failed
                                                          : AlertDelivery::Retrying;
        // The step index is also the delivery number, and every failing step gets the reason "why"
        // plus that index.
        store.record(delivery(i, state, c, state == AlertDelivery::Sent ? QString() : QStringLiteral("why %1").arg(i)));
    }
    QCOMPARE(seen, expected);
    QCOMPARE(store.failureText(), text);
    // anyFailing is true exactly when the failure text is not empty.
    QCOMPARE(store.anyFailing(), !text.isEmpty());
}

void TestDeliveries::storeProblemsJoinTheFailureText()
{
    AlertDeliveries store;
    QSignalSpy changed(&store, &AlertDeliveries::failureTextChanged);
    // A store problem is kept under a key ("queue") and joins the failure text after the failing
    // kinds. An empty text clears that key.
    store.setStoreProblem(QStringLiteral("queue"), QStringLiteral("mailqueue.json cannot be written: disk full"));
    store.record(delivery(1, AlertDelivery::Failed, DeliveryChannel::Mail, QStringLiteral("x")));
    QCOMPARE(store.failureText(), QStringLiteral("Alert mail failing: x\nmailqueue.json cannot be written: disk full"));
    store.setStoreProblem(QStringLiteral("queue"), QString());
    QCOMPARE(store.failureText(), QStringLiteral("Alert mail failing: x"));
    // Three changes: setting the problem, the failed mail, and clearing the problem. The last
    // signal carries the remaining text.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.last().first().toString(), QStringLiteral("Alert mail failing: x"));

    // A file in the way that is no regular file is never written over.
    const QString folder = m_dir.filePath(QStringLiteral("a-folder.log"));
    QVERIFY(QDir().mkpath(folder));
    AlertDeliveries other;
    // Opening a folder fails, with a problem that starts with its file name and "cannot be read".
    QVERIFY(!other.open(folder));
    QVERIFY(other.storeProblem().startsWith(QStringLiteral("a-folder.log cannot be read")));
    // Records are still kept in memory, while the folder stays a folder.
    other.record(delivery(1));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(other.records().size(), size_t(1));
}

QTEST_GUILESS_MAIN(TestDeliveries)
#include "test_deliveries.moc"
