#pragma once

#include "history/historytypes.h"

#include <QString>

#include <vector>

// What a response-time chart shows, bucket by bucket, from one object's
// series: the results and folded hours that fall into each stretch of time.
namespace HistoryChart
{

// The ranges a chart offers.
enum class Range { Hour, Day, Week, Month, Year };
qint64 rangeSeconds(Range range);
QString rangeText(Range range); // "1 hour", "24 hours", "7 days", "30 days", "1 year"

struct Bucket {
    qint64 from = 0, to = 0;
    int tests = 0;
    int failures = 0;
    int responded = 0;
    qint32 minMs = 0, medianMs = 0, maxMs = 0;
    qint64 echoesSent = 0, echoesAnswered = 0;
    bool asleep = false;

    // Echoes lost, in percent; -1 without echoes.
    double lossPercent() const { return echoesSent > 0 ? 100.0 * double(echoesSent - echoesAnswered) / double(echoesSent) : -1; }
};

// The series over [from, to) in `count` equal buckets. A folded hour adds
// its counts to the bucket of its middle and its response times to every
// bucket it overlaps; a bucket's median is the median of the response times
// (and hour medians) in it.
std::vector<Bucket> buckets(const History::Series &series, qint64 from, qint64 to, int count);

// "12:34", "05.03. 12:34" or "05.03.2025" for a time, after the span shown.
QString timeLabel(qint64 utc, qint64 span);
// The lines the chart shows for a bucket under the mouse.
QString bucketText(const Bucket &b);
// The buckets as CSV: a title row, then one row per bucket with data.
QString csv(const std::vector<Bucket> &buckets);

} // namespace HistoryChart
