// The packed blocks and day rows of the history: what goes in comes out, a
// damaged row never yields made-up results, and a steady hour stays small.
#include "history/historycodec.h"

#include <QRandomGenerator>
#include <QTest>

using namespace HistoryCodec;

// Registers the vector of entries as a metatype so QTest can use it as a data column and QFETCH
// can read it back out.
Q_DECLARE_METATYPE(std::vector<HistoryCodec::Entry>)

namespace
{

// Builds a passing entry. Its fields are set in the same order the brace-initialised entries below
// use: offset, pass, responseMs, cause, echoesSent, echoesAnswered. Cause defaults to 1 and both
// echo counts to -1.
Entry pass(qint32 offset, qint32 ms, quint32 cause = 1, qint16 sent = -1, qint16 answered = -1)
{
    Entry e;
    e.offset = offset;
    e.pass = true;
    e.responseMs = ms;
    e.cause = cause;
    e.echoesSent = sent;
    e.echoesAnswered = answered;
    return e;
}

// Builds the entry through pass() and then clears the flag. The cause comes before the response
// time because a failure here is usually given a cause and no time, and ms defaults to -1.
Entry fail(qint32 offset, quint32 cause, qint32 ms = -1, qint16 sent = -1, qint16 answered = -1)
{
    Entry e = pass(offset, ms, cause, sent, answered);
    e.pass = false;
    return e;
}

// Appends the entries in the order given, so cases whose offsets run backwards reach the encoder
// unsorted.
QByteArray encode(const std::vector<Entry> &entries)
{
    BlockEncoder enc;
    for (const Entry &e : entries)
        enc.append(e);
    return enc.bytes();
}

} // namespace

// QTest feeds each *_data slot's rows to the slot of the same name without the suffix.
class TestHistoryCodec : public QObject
{
    Q_OBJECT
private slots:
    void blockRoundTrip_data();
    void blockRoundTrip();
    void damagedBlocksAreRefused();
    void steadyHourIsSmall();
    void pendingRows();
    void causeTemplates_data();
    void causeTemplates();
    void hourSummary();
    void dayRows();
};

void TestHistoryCodec::blockRoundTrip_data()
{
    QTest::addColumn<std::vector<Entry>>("entries");
    std::vector<Entry> steady;
    for (int i = 0; i < 60; ++i)
        steady.push_back(pass(i * 60 + (i % 7 == 3 ? 1 : 0), 40 + (i * 37) % 9));
    QTest::newRow("steady ping") << steady;

    // Covers a failure first, echo counts on a pass, a failure that still has a time (300 ms, 2 of
    // 5 echoes), zero ms, the largest qint32, cause 7, and a pass with no time and cause 0.
    std::vector<Entry> mixed = {fail(5, 3), pass(15, 12), pass(25, 14, 1, 5, 5), fail(35, 4, 300, 5, 2),
                                fail(45, 4),  pass(55, 0),  pass(65, 2147483647), pass(75, 13, 7),
                                Entry{85, true, -1, 0, -1, -1}, pass(95, 11)};
    QTest::newRow("starts failing, exceptions of every kind") << mixed;

    // A clock set back within the hour, and jumps both ways.
    QTest::newRow("times out of order") << std::vector<Entry>{pass(3000, 20), pass(3010, 21), pass(1200, 22),
                                                              pass(1210, 23), pass(3599, 24), pass(0, 25)};
    std::vector<Entry> everySecond;
    for (int i = 0; i < 3600; ++i)
        everySecond.push_back(i % 100 == 0 ? fail(i, quint32(i % 3 + 2)) : pass(i, i % 250, 1, 1, 1));
    QTest::newRow("a result every second") << everySecond;
    // A lone failure with cause 0 in the middle of the hour, where there is nothing before or
    // after it.
    QTest::newRow("one result") << std::vector<Entry>{fail(1799, 0)};
}

void TestHistoryCodec::blockRoundTrip()
{
    QFETCH(std::vector<Entry>, entries);
    std::vector<Entry> back;
    // Decoding has to succeed and give back every entry equal and in the same position, including
    // the ones whose offsets went backwards.
    QVERIFY(decodeBlock(encode(entries), &back));
    QCOMPARE(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        QVERIFY2(back[i] == entries[i], qPrintable(QStringLiteral("entry %1").arg(i)));
}

void TestHistoryCodec::damagedBlocksAreRefused()
{
    std::vector<Entry> entries;
    // 120 results 30 s apart cover offsets 0..3570. Every thirteenth is a failure with cause 9 and
    // one unanswered echo.
    for (int i = 0; i < 120; ++i)
        entries.push_back(i % 13 == 0 ? fail(i * 30, 9, -1, 1, 0) : pass(i * 30, 30 + i % 40, 1, 1, 1));
    const QByteArray good = encode(entries);
    std::vector<Entry> back;
    // Cut short anywhere: never accepted.
    for (int n = 0; n < good.size(); ++n)
        QVERIFY2(!decodeBlock(good.left(n), &back) && back.empty(), qPrintable(QStringLiteral("cut at %1").arg(n)));
    // Bytes flipped or random: no crash, and whatever decodes keeps to the
    // ranges a block can hold.
    QRandomGenerator rng(22);
    for (int round = 0; round < 3000; ++round) {
        // Odd rounds damage the good block. Even rounds start from a zero buffer of 1..199 bytes,
        // because bounded's upper end is exclusive.
        QByteArray bad = round % 2 ? good : QByteArray(int(rng.bounded(1, 200)), '\0');
        // Overwrites between 1 and 5 random positions, depending on the round.
        for (int i = 0; i < 1 + round % 5; ++i)
            bad[int(rng.bounded(bad.size()))] = char(rng.bounded(256));
        // In even rounds the first byte is set to 1 after the random writes, so a write at index 0
        // never changes it.
        if (round % 2 == 0)
            bad[0] = 1;
        // `back` can still hold a previous round's entries. A refusal must therefore empty it, and
        // an accepted block may only hold offsets inside the hour and response times of -1 or
        // more.
        if (decodeBlock(bad, &back)) {
            for (const Entry &e : back)
                QVERIFY(e.offset >= 0 && e.offset < 3600 && e.responseMs >= -1);
        } else {
            QVERIFY(back.empty());
        }
    }
}

// The pending rows: every kind of entry and key order comes back as it
// went in; bytes cut short or flipped never add made-up entries.
void TestHistoryCodec::pendingRows()
{
    // Keys here are built from this value plus low bits, and adding 1 << 24 is treated as the next
    // hour.
    const qint64 hour = qint64(486000) << 24;
    const std::vector<KeyedEntry> entries = {
        {hour + 1, pass(3590, 12)},
        {hour + 2, fail(3595, 4, -1, 5, 0)},
        {hour + (qint64(1) << 24) + 1, pass(0, 2147483647, 0)},       // the next hour
        {hour + 1, Entry{3599, true, -1, 0, -1, -1}},                 // back to an earlier key
        {(qint64(1) << 24) - 1, pass(7, 0, 0xffffffffu, 30000, 0)},   // far back, the largest cause
        {0, fail(1, 0)},
    };
    // The output starts with one unrelated entry. The checks below expect the unpacked entries
    // after it, so unpacking appends rather than replaces.
    std::vector<KeyedEntry> back = {{5, pass(1, 1)}};
    const QByteArray good = packPending(entries);
    QVERIFY(unpackPending(good, &back));
    QCOMPARE(back.size(), entries.size() + 1);
    for (size_t i = 0; i < entries.size(); ++i)
        QVERIFY2(back[i + 1] == entries[i], qPrintable(QStringLiteral("entry %1").arg(i)));
    // An empty list packs and unpacks fine and adds nothing to what is already there.
    QVERIFY(unpackPending(packPending({}), &back));
    QCOMPARE(back.size(), entries.size() + 1);

    back.clear();
    for (int n = 0; n < good.size(); ++n)
        QVERIFY2(!unpackPending(good.left(n), &back) && back.empty(), qPrintable(QStringLiteral("cut at %1").arg(n)));
    // One extra trailing byte is refused as well, not ignored.
    QVERIFY(!unpackPending(good + '\0', &back) && back.empty());
    QRandomGenerator rng(23);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bad = good;
        for (int i = 0; i < 1 + round % 4; ++i)
            bad[int(rng.bounded(bad.size()))] = char(rng.bounded(256));
        // Cleared each round so that the range checks only see this round's entries.
        back.clear();
        if (unpackPending(bad, &back)) {
            for (const KeyedEntry &k : back)
                QVERIFY(k.key >= 0 && k.entry.offset >= 0 && k.entry.offset < 3600 && k.entry.responseMs >= -1 &&
                        k.entry.echoesSent >= -1 && k.entry.echoesAnswered >= -1);
        } else {
            QVERIFY(back.empty());
        }
    }
}

void TestHistoryCodec::steadyHourIsSmall()
{
    // A minute's interval, a peer at about 42 ms: the hour packs into a few
    // bits a result (about a byte with the header), not into rows of loose
    // columns.
    std::vector<Entry> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back(pass(i * 60 + (i % 9 == 4), 40 + (i * 7) % 5, 1, 1, 1));
    const QByteArray bytes = encode(entries);
    QVERIFY2(bytes.size() <= 72, qPrintable(QString::number(bytes.size())));
}

void TestHistoryCodec::causeTemplates_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("templ");
    // The response time written in the text becomes the \x01 marker.
    QTest::newRow("answered") << "answered in 12 ms" << 12 << QStringLiteral("answered in \x01 ms");
    // Only a whole number equal to the time is replaced. The 12 inside 1200 stays.
    QTest::newRow("whole number only") << "sizes 1200 and 12 bytes" << 12 << QStringLiteral("sizes 1200 and \x01 bytes");
    QTest::newRow("number absent") << "connection refused" << 12 << "connection refused";
    // With no response time (-1) the text is kept as it is, even though it contains numbers.
    QTest::newRow("no response") << "no answer within 400 ms" << -1 << "no answer within 400 ms";
    // Text that already holds \x01 gets a leading \x02 and keeps its 5. The template is then the
    // text itself, not a marker in place of the number.
    QTest::newRow("marker in the text") << QStringLiteral("odd \x01 text 5") << 5 << QStringLiteral("\x02odd \x01 text 5");
    // A text that starts with \x02 is also prefixed, so that causeText can tell it from an escaped
    // template.
    QTest::newRow("literal marker first") << QStringLiteral("\x02 7") << 7 << QStringLiteral("\x02\x02 7");
}

void TestHistoryCodec::causeTemplates()
{
    QFETCH(QString, cause);
    QFETCH(int, ms);
    QFETCH(QString, templ);
    // Checks both directions: the template from the text, and the same text rebuilt from the
    // template and the time.
    QCOMPARE(causeTemplate(cause, ms), templ);
    QCOMPARE(causeText(templ, ms), cause);
}

void TestHistoryCodec::hourSummary()
{
    // Results every 10 minutes; failures at 20 and 30 minutes; the 50-minute
    // result has no response time.
    std::vector<Entry> entries = {pass(0, 10), pass(600, 30), fail(1200, 2), fail(1800, 2, 500),
                                  pass(2400, 20), Entry{3000, true, -1, 1, -1, -1}};
    // With a 600 s cover each result stands until the next. The passes at 0, 600, 2400 and 3000
    // give 2400 ok seconds, and the failures at 1200 and 1800 give 1200. The two failures in a row
    // make one down.
    const HourSummary s = summarize(entries, coverFor(600));
    QCOMPARE(s.tests, 6);
    QCOMPARE(s.failures, 2);
    QCOMPARE(s.downs, 1);
    // Four results have a time: 10, 30, 500 and 20 ms. The median of 10, 20, 30, 500 is expected
    // to be 20, the lower of the two middle values, and the sum is 560.
    QCOMPARE(s.responded, 4);
    QCOMPARE(s.minMs, 10);
    QCOMPARE(s.maxMs, 500);
    QCOMPARE(s.medianMs, 20);
    QCOMPARE(s.p95Ms, 500);
    QCOMPARE(s.sumMs, qint64(560));
    QCOMPARE(s.failSeconds, 1200);
    QCOMPARE(s.okSeconds, 2400);
    QVERIFY(!s.startsFailing && !s.endsFailing);

    // A result covers at most twice the interval: a stopped observer leaves
    // the rest of the hour without data.
    const HourSummary stopped = summarize({pass(0, 5), pass(60, 5)}, coverFor(60));
    QCOMPARE(stopped.okSeconds, 60 + 120);
    QCOMPARE(stopped.failSeconds, 0);
    // The gaps are 60, 60, 61, 60 and 659 seconds. The usual step must come out as 60, not swayed
    // by the one-second drift or the long gap.
    QCOMPARE(usualStep({0, 60, 120, 181, 241, 900}), 60);
}

void TestHistoryCodec::dayRows()
{
    DaySummaries day;
    day.present[0] = day.present[13] = day.present[23] = true;
    // Summaries are built with covers passed directly: 3600 and 120 seconds.
    day.hours[0] = summarize({pass(0, 10), fail(1800, 2)}, 3600);
    day.hours[13] = summarize({pass(5, 250), pass(65, 9), fail(125, 3, 40, 5, 1)}, 120);
    // Hour 23 is present but holds a default summary, and it must survive packing like the others.
    day.hours[23] = HourSummary();
    DaySummaries back;
    QVERIFY(unpackDay(packDay(day), &back));
    for (int h = 0; h < 24; ++h) {
        QCOMPARE(back.present[h], day.present[h]);
        // Only hours marked present are compared. The summaries of absent hours are not part of
        // what the round trip promises.
        if (day.present[h])
            QVERIFY(back.hours[h] == day.hours[h]);
    }
    const QByteArray bytes = packDay(day);
    for (int n = 0; n < bytes.size(); ++n)
        QVERIFY(!unpackDay(bytes.left(n), &back));
    QVERIFY(!unpackDay(bytes + "x", &back));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestHistoryCodec)
#include "test_historycodec.moc"
