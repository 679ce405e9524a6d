// The response-time chart: what falls into each bucket (results, folded
// hours, sleep), zooming by dragging, and the values under the mouse.
#include "history/historychart.h"
#include "history/responsechartform.h"

#include <QSignalSpy>
#include <QTest>

using HistoryChart::Bucket;

namespace
{

constexpr qint64 kT = 1741564800; // 2025-03-10 00:00 UTC

History::Series sampleSeries()
{
    History::Series s;
    s.from = kT;
    s.to = kT + 4 * 3600;
    // Hour 0 folded: 60 tests, 3 failed, 10/20/90 ms; hours 1 to 3 whole:
    // a test a minute, failing at 1:30, ping echoes 5 of 5 but 0 at the
    // failure.
    HistoryCodec::HourSummary h;
    h.tests = 60;
    h.failures = 3;
    h.responded = 57;
    h.minMs = 10;
    h.medianMs = 20;
    h.p95Ms = 80;
    h.maxMs = 90;
    s.hours.push_back({kT, h});
    for (qint64 t = kT + 3600; t < kT + 4 * 3600; t += 60) {
        const bool fail = t == kT + 5400;
        s.points.push_back({t, fail ? -1 : qint32(100 + (t / 60) % 7), !fail, 5, qint16(fail ? 0 : 5)});
    }
    s.gaps.push_back({kT + 3 * 3600 + 1800, kT + 3 * 3600 + 2400, QStringLiteral("workstation asleep")});
    return s;
}

} // namespace

class TestResponseChart : public QObject
{
    Q_OBJECT
private slots:
    void buckets();
    void zoomAndValues();
};

void TestResponseChart::buckets()
{
    const History::Series s = sampleSeries();
    const std::vector<Bucket> b = HistoryChart::buckets(s, s.from, s.to, 4);
    QCOMPARE(b.size(), size_t(4));
    QCOMPARE(b[0].tests, 60);
    QCOMPARE(b[0].failures, 3);
    QCOMPARE(b[0].minMs, 10);
    QCOMPARE(b[0].medianMs, 20);
    QCOMPARE(b[0].maxMs, 90);
    QCOMPARE(b[1].tests, 60);
    QCOMPARE(b[1].failures, 1);
    QCOMPARE(b[1].responded, 59);
    QCOMPARE(b[1].minMs, 100);
    QCOMPARE(b[1].maxMs, 106);
    QCOMPARE(b[1].echoesSent, 300);
    QCOMPARE(b[1].echoesAnswered, 295);
    QVERIFY(qAbs(b[1].lossPercent() - 100.0 * 5 / 300) < 1e-9);
    QVERIFY(!b[2].asleep && b[3].asleep);
    QCOMPARE(b[0].lossPercent(), -1.0);

    // Zoomed into the folded hour: its times lie across every bucket, its
    // counts in the bucket of its middle only.
    const std::vector<Bucket> z = HistoryChart::buckets(s, kT, kT + 3600, 6);
    int tests = 0;
    for (const Bucket &x : z) {
        tests += x.tests;
        QCOMPARE(x.maxMs, 90);
    }
    QCOMPARE(tests, 60);
    // The CSV leaves out buckets without anything.
    const QString csv = HistoryChart::csv(HistoryChart::buckets(s, kT - 3600, s.to, 5));
    QCOMPARE(csv.count(QStringLiteral("\r\n")), 1 + 4);
}

void TestResponseChart::zoomAndValues()
{
    const History::Series s = sampleSeries();
    ResponseChart chart;
    chart.resize(600, 240);
    chart.setSeries(&s, s.from, s.to);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QRect plot = chart.plotRect();
    // The values under the mouse in the second hour.
    const QString values = chart.valuesAt(plot.left() + plot.width() * 5 / 16);
    QVERIFY2(values.contains(QLatin1String("median 10")) && values.contains(QLatin1String("tests")), qPrintable(values));
    QVERIFY(chart.valuesAt(plot.left() - 5).isEmpty());

    // Dragging from a quarter to the half zooms into the second hour.
    QSignalSpy zoomed(&chart, &ResponseChart::zoomed);
    const int y = plot.center().y();
    QTest::mousePress(&chart, Qt::LeftButton, {}, QPoint(plot.left() + plot.width() / 4, y));
    QTest::mouseMove(&chart, QPoint(plot.left() + plot.width() / 3, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(plot.left() + plot.width() / 2, y), chart.mapToGlobal(QPointF(plot.left() + plot.width() / 2, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&chart, &move);
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, QPoint(plot.left() + plot.width() / 2, y));
    QCOMPARE(zoomed.size(), 1);
    QVERIFY(qAbs(chart.viewFrom() - (kT + 3600)) <= 60);
    QVERIFY(qAbs(chart.viewTo() - (kT + 7200)) <= 60);
    // A click is not a zoom.
    QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(plot.left() + 50, y));
    QCOMPARE(zoomed.size(), 1);
    // A double-click on the failure at 1:30 asks for its details.
    QSignalSpy failure(&chart, &ResponseChart::failureActivated);
    const int i = [&] {
        const auto b = chart.buckets();
        for (size_t k = 0; k < b.size(); ++k)
            if (b[k].failures > 0)
                return int(k);
        return -1;
    }();
    QVERIFY(i >= 0);
    const int x = plot.left() + int(qint64(i) * plot.width() / qint64(chart.buckets().size())) + 1;
    QTest::mouseDClick(&chart, Qt::LeftButton, {}, QPoint(x, y));
    QCOMPARE(failure.size(), 1);
    QVERIFY(failure[0][0].toLongLong() <= kT + 5400 && failure[0][1].toLongLong() > kT + 5400);
}

QTEST_MAIN(TestResponseChart)
#include "test_responsechart.moc"
