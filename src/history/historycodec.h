#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// The packed forms the history keeps on disk.
//
// A block holds one object's results of one hour, in the order they were
// recorded. Its times are seconds into the hour, coded as the change of the
// step between neighbours (one bit while tests keep their interval); its
// response times as the difference to the previous one in an adaptive Rice
// code (a few bits for a steady peer). A result that passed with a response
// time, the usual cause and the usual echo counts costs one bit beside
// those; failures, results without a response time, other causes and other
// echo counts are written out in full as exceptions. Causes are numbers of a
// text table kept beside the blocks; the response time inside a cause
// ("answered in 12 ms") is taken out of the text first, so the text repeats.
//
// A day row holds one object's hour summaries of one day.
namespace HistoryCodec
{

// One result as a block holds it.
struct Entry {
    qint32 offset = 0; // seconds into the hour, 0 to 3599
    bool pass = false;
    qint32 responseMs = -1; // -1: none
    quint32 cause = 0;      // text number; 0 is the empty text
    qint16 echoesSent = -1;
    qint16 echoesAnswered = -1;

    bool operator==(const Entry &) const = default;
};

// Appends entries to a block; bytes() is the block as stored. Appending
// never rewrites what was written before, so an open block grows in place.
class BlockEncoder
{
public:
    void append(const Entry &e);
    int count() const { return m_count; }
    QByteArray bytes() const;
    // The text numbers the block uses, each once.
    const std::vector<quint32> &causes() const { return m_causes; }

private:
    void putBits(quint64 value, int bits);
    void putGamma(quint64 value); // value >= 1
    void putResponse(qint32 ms);
    void noteCause(quint32 cause);

    std::vector<quint8> m_bits;
    int m_bitCount = 0;
    int m_count = 0;
    qint32 m_firstOffset = 0;
    qint32 m_lastOffset = 0;
    qint32 m_lastStep = 0;
    qint32 m_lastResponse = 0;
    quint32 m_riceSum = 16;
    quint32 m_riceCount = 4;
    bool m_haveResponse = false;
    bool m_usualSet = false;
    quint32 m_usualCause = 0;
    qint16 m_usualSent = -1;
    qint16 m_usualAnswered = -1;
    quint32 m_lastExceptionCause = 0;
    std::vector<quint32> m_causes;
};

// Decodes a block. False (and entries cleared) when the bytes are not a
// block: a damaged row never yields made-up results.
bool decodeBlock(const QByteArray &bytes, std::vector<Entry> *entries);

// Results on their way into blocks, each with the key of the block it
// belongs to: the database writes these as one row per write, so that what
// was recorded is on disk within the moment while the blocks themselves are
// rewritten only now and then. Keys are at least 0.
struct KeyedEntry {
    qint64 key = 0;
    Entry entry;

    bool operator==(const KeyedEntry &) const = default;
};
QByteArray packPending(const std::vector<KeyedEntry> &entries);
// Appends the entries of packed bytes. False (and nothing appended) when
// the bytes are not such a list.
bool unpackPending(const QByteArray &bytes, std::vector<KeyedEntry> *entries);

// A cause text with the response time taken out, and back. The number is
// replaced by a marker character only where it stands as a whole number and
// the text holds no marker of its own, so the round trip is exact.
QString causeTemplate(const QString &cause, qint32 responseMs);
QString causeText(const QString &causeTemplate, qint32 responseMs);

// The figures of one object and hour, folded from its results.
struct HourSummary {
    qint32 tests = 0;
    qint32 failures = 0;
    qint32 downs = 0;     // changes to failing within the hour
    qint32 responded = 0; // results with a response time
    qint32 minMs = 0, medianMs = 0, p95Ms = 0, maxMs = 0;
    qint64 sumMs = 0; // of the response times; the mean is sumMs / responded
    qint32 echoesSent = 0, echoesAnswered = 0;
    qint32 okSeconds = 0, failSeconds = 0; // of the hour, by the results' coverage
    bool startsFailing = false, endsFailing = false;

    double meanMs() const { return responded > 0 ? double(sumMs) / responded : 0; }
    bool operator==(const HourSummary &) const = default;
};

// Folds the results of one hour (in any order) into its summary. Each result
// covers the time until the next one, at most coverSeconds; nextOffset is the
// first result after the hour in seconds from the hour's start (3600 or more;
// -1 when unknown).
HourSummary summarize(std::vector<Entry> entries, qint32 coverSeconds, qint32 nextOffset = -1);
// How long one result stands for, given the object's usual interval: a
// missed test or two leaves no hole, a stopped observer does.
qint32 coverFor(qint32 stepSeconds);
// The usual step between neighbouring results (the median), 0 when fewer
// than two.
qint32 usualStep(const std::vector<qint64> &sortedTimes);

// The hour summaries of one object and day, hour 0 to 23; an hour without
// results is absent.
struct DaySummaries {
    bool present[24] = {};
    HourSummary hours[24];
};
QByteArray packDay(const DaySummaries &day);
bool unpackDay(const QByteArray &bytes, DaySummaries *day);

} // namespace HistoryCodec
