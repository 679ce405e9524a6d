/*
 * Turns one object's stored history into what a response-time chart draws. buckets splits a span
 * into equal stretches and adds the raw results, folded hours and sleep gaps into them. timeLabel,
 * bucketText and csv render the buckets as axis labels, mouse-over text and export. No state is
 * kept between calls; times are seconds since the epoch, shown in local time.
 */
#include "historychart.h"

#include <QDateTime>

#include <algorithm>

namespace HistoryChart
{

qint64 rangeSeconds(Range range)
{
    switch (range) {
    case Range::Hour:
        return 3600;
    case Range::Day:
        return 86400;
    case Range::Week:
        return 7 * 86400;
    case Range::Month:
        return 30 * 86400;
    case Range::Year:
        return 365 * 86400;
    }
    return 86400;
}

QString rangeText(Range range)
{
    switch (range) {
    case Range::Hour:
        return QStringLiteral("1 hour");
    case Range::Day:
        return QStringLiteral("24 hours");
    case Range::Week:
        return QStringLiteral("7 days");
    case Range::Month:
        return QStringLiteral("30 days");
    case Range::Year:
        return QStringLiteral("1 year");
    }
    return QString();
}

std::vector<Bucket> buckets(const History::Series &series, qint64 from, qint64 to, int count)
{
    std::vector<Bucket> out;
    // No buckets for a non-positive count or an empty or reversed span, which also keeps span
    // non-zero for the divisions below.
    if (count <= 0 || to <= from)
        return out;
    const qint64 span = to - from;
    out.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Edges are computed from the whole span each time, so rounding never accumulates and the
        // last bucket ends exactly at to: 0 to 10 in 3 buckets gives 0 to 3, 3 to 6 and 6 to 10.
        out[size_t(i)].from = from + span * i / count;
        out[size_t(i)].to = from + span * (i + 1) / count;
    }
    // Clamped so that parts of overlapping hours lying before from or at or after to land in the
    // first or last bucket; an hour from 0 in 60 buckets puts t = 125 at 125·60/3600 = 2.
    auto index = [&](qint64 t) { return int(std::clamp<qint64>((t - from) * count / span, 0, count - 1)); };
    std::vector<std::vector<qint32>> values;
    values.resize(size_t(count));
    // The first response time of a bucket sets its minimum and maximum, and later ones widen them;
    // every mid value is kept for the median.
    auto addResponse = [&](int i, qint32 low, qint32 mid, qint32 high) {
        Bucket &b = out[size_t(i)];
        if (values[size_t(i)].empty()) {
            b.minMs = low;
            b.maxMs = high;
        } else {
            b.minMs = std::min(b.minMs, low);
            b.maxMs = std::max(b.maxMs, high);
        }
        values[size_t(i)].push_back(mid);
    };
    for (const History::Point &p : series.points) {
        if (p.time < from || p.time >= to)
            continue;
        const int i = index(p.time);
        Bucket &b = out[size_t(i)];
        ++b.tests;
        b.failures += p.pass ? 0 : 1;
        if (p.echoesSent > 0) {
            b.echoesSent += p.echoesSent;
            b.echoesAnswered += std::max<qint16>(p.echoesAnswered, 0);
        }
        if (p.responseMs >= 0) {
            ++b.responded;
            addResponse(i, p.responseMs, p.responseMs, p.responseMs);
        }
    }
    for (const History::HourPoint &h : series.hours) {
        const qint64 end = h.start + 3600;
        if (end <= from || h.start >= to)
            continue;
        const HistoryCodec::HourSummary &s = h.summary;
        // An hour's counts go to one bucket only, the one holding its middle, so they are never
        // counted twice when the hour spans several buckets.
        Bucket &middle = out[size_t(index(h.start + 1800))];
        middle.tests += s.tests;
        middle.failures += s.failures;
        middle.responded += s.responded;
        middle.echoesSent += s.echoesSent;
        middle.echoesAnswered += s.echoesAnswered;
        // Its response times, however, reach every overlapping bucket, so a zoomed-in chart still
        // draws a line through a folded hour.
        if (s.responded > 0)
            for (int i = index(std::max(h.start, from)); i <= index(std::min(end, to) - 1); ++i)
                addResponse(i, s.minMs, s.medianMs, s.maxMs);
    }
    for (int i = 0; i < count; ++i) {
        std::vector<qint32> &v = values[size_t(i)];
        if (v.empty())
            continue;
        // Lower median: for times 10, 20, 30 and 40 it takes the element at sorted index 1, which
        // is 20.
        auto mid = v.begin() + std::ptrdiff_t((v.size() - 1) / 2);
        std::nth_element(v.begin(), mid, v.end());
        out[size_t(i)].medianMs = *mid;
        if (out[size_t(i)].responded == 0)
            out[size_t(i)].responded = 1; // an hour's times drawn across a zoomed-in bucket
    }
    // Intervals that only touch do not overlap, so a gap ending at a bucket's start leaves that
    // bucket awake.
    for (const History::Gap &g : series.gaps)
        for (Bucket &b : out)
            if (g.from < b.to && g.to > b.from)
                b.asleep = true;
    return out;
}

QString timeLabel(qint64 utc, qint64 span)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(utc);
    if (span <= 86400)
        return t.toString(QStringLiteral("HH:mm"));
    // Eight days keeps the week range in the middle form; the month and year ranges get dates
    // only.
    if (span <= 8 * 86400)
        return t.toString(QStringLiteral("dd.MM. HH:mm"));
    return t.toString(QStringLiteral("dd.MM.yyyy"));
}

QString bucketText(const Bucket &b)
{
    const QDateTime from = QDateTime::fromSecsSinceEpoch(b.from), to = QDateTime::fromSecsSinceEpoch(b.to);
    QString text = from.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    // Buckets of one second or less show only their start; the end drops its date when it falls on
    // the start's day.
    if (b.to - b.from > 1)
        text += QStringLiteral(" to ") + to.toString(from.date() == to.date() ? QStringLiteral("HH:mm:ss")
                                                                            : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (b.asleep)
        text += QStringLiteral("\nworkstation asleep");
    if (b.tests == 0 && b.responded == 0)
        return text + QStringLiteral("\nno tests");
    if (b.responded > 0)
        text += QStringLiteral("\nmedian %1 ms, min %2 ms, max %3 ms").arg(b.medianMs).arg(b.minMs).arg(b.maxMs);
    text += QStringLiteral("\n%1 tests, %2 failed").arg(b.tests).arg(b.failures);
    // Sent 10 and answered 7 gives "ping loss 30.0% (3 of 10 echoes)".
    if (b.lossPercent() >= 0)
        text += QStringLiteral("\nping loss %1% (%2 of %3 echoes)")
                    .arg(QString::number(b.lossPercent(), 'f', 1))
                    .arg(b.echoesSent - b.echoesAnswered)
                    .arg(b.echoesSent);
    return text;
}

QString csv(const std::vector<Bucket> &buckets)
{
    QString out = QStringLiteral("From,To,Tests,Failures,Min ms,Median ms,Max ms,Echoes sent,Echoes answered,Asleep\r\n");
    const QString format = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    for (const Bucket &b : buckets) {
        // Empty buckets are left out unless asleep, so a sleep gap still shows as a row.
        if (b.tests == 0 && b.responded == 0 && !b.asleep)
            continue;
        // Without response times, the three time columns stay empty rather than showing zeros.
        const bool times = b.responded > 0;
        out += QStringList{QDateTime::fromSecsSinceEpoch(b.from).toString(format),
                           QDateTime::fromSecsSinceEpoch(b.to).toString(format),
                           QString::number(b.tests),
                           QString::number(b.failures),
                           times ? QString::number(b.minMs) : QString(),
                           times ? QString::number(b.medianMs) : QString(),
                           times ? QString::number(b.maxMs) : QString(),
                           QString::number(b.echoesSent),
                           QString::number(b.echoesAnswered),
                           b.asleep ? QStringLiteral("yes") : QString()}
                   .join(QLatin1Char(','));
        out += QStringLiteral("\r\n");
    }
    return out;
}

} // namespace HistoryChart
