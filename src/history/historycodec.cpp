/*
 * Stores an object's test results in three packed forms and reads them back: a bit stream of one
 * hour's results (BlockEncoder, decodeBlock), a byte-aligned list of keyed results (packPending,
 * unpackPending), and a day of hour summaries that summarize makes from an hour's results
 * (packDay, unpackDay). decodeBlock repeats the encoder's state changes in the same order: last
 * offset and step, last response time, Rice sum and count, and last exception cause. A change on
 * one side therefore needs the same change on the other. causeTemplate and causeText swap a
 * cause's response time for a mark and back, and coverFor and usualStep give the cover that
 * summarize takes.
 */
#include "historycodec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace HistoryCodec
{

namespace
{

constexpr quint8 kBlockVersion = 1;
constexpr quint8 kDayVersion = 1;
constexpr quint8 kPendingVersion = 1;
// A block never holds more results than an hour can: one a second, and
// room for a clock set back within the hour.
constexpr quint64 kMaxEntries = 1u << 16;
// Rice quotients from this on are written as an escape and the value whole.
constexpr int kRiceEscape = 16;
// Marks inside a cause template: the number mark stands where the response time was, and the
// literal mark in front says the rest is kept as it is.
constexpr QChar kNumberMark(0x01);
constexpr QChar kLiteralMark(0x02);
// The Rice code's starting state: steps of about 4 ms.
constexpr quint32 kRiceSum = 16;
constexpr quint32 kRiceCount = 4;

// Seven bits per byte, lowest first, with the top bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void putVarint(QByteArray &out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char(quint8(v) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Advances p past the number; false when the input ends mid-number or the number runs past ten
// bytes.
bool getVarint(const uchar *&p, const uchar *end, quint64 *v)
{
    quint64 value = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const uchar b = *p++;
        value |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            *v = value;
            return true;
        }
    }
    return false;
}

// Small magnitudes of either sign become small codes: 0, -1, 1 and -2 map to 0, 1, 2 and 3.
quint64 zigzag(qint64 v)
{
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// The smallest k, at most 30, with count·2^k at least sum, about log2 of the mean coded value: the
// starting 16 and 4 give k = 2.
int riceK(quint32 sum, quint32 count)
{
    int k = 0;
    while ((quint64(count) << k) < sum && k < 30)
        ++k;
    return k;
}

// Values are capped at 2^20 so one escaped outlier cannot swing k far. At 16 values, sum and count
// are halved, so recent values weigh most and sum stays bounded.
void riceUpdate(quint32 &sum, quint32 &count, quint64 value)
{
    sum += quint32(std::min<quint64>(value, 1u << 20));
    if (++count >= 16) {
        sum = (sum + 1) / 2;
        count /= 2;
    }
}

class BitReader
{
public:
    // Reads bits most significant first within each byte, the order putBits writes them.
    BitReader(const uchar *p, const uchar *end) : m_p(p), m_bits(quint64(end - p) * 8) {}

    bool get(int bits, quint64 *value)
    {
        // Nothing is consumed on failure. Zero bits read as 0, which the Rice remainder for k = 0
        // and gamma's rest for zeros = 0 rely on.
        if (bits < 0 || bits > 64 || m_pos + quint64(bits) > m_bits)
            return false;
        quint64 v = 0;
        for (int i = 0; i < bits; ++i, ++m_pos)
            v = (v << 1) | ((m_p[m_pos >> 3] >> (7 - (m_pos & 7))) & 1);
        *value = v;
        return true;
    }
    bool bit(bool *b)
    {
        quint64 v;
        if (!get(1, &v))
            return false;
        *b = v != 0;
        return true;
    }
    bool rice(int k, quint64 *value)
    {
        int q = 0;
        bool one = true;
        // Up to 16 ones end with a zero; 16 ones without a zero mean the value follows whole in 34
        // bits. With k = 2, the bits 110 then 01 give q = 2 and r = 1, so the value is 9.
        while (q < kRiceEscape) {
            if (!bit(&one))
                return false;
            if (!one)
                break;
            ++q;
        }
        if (q == kRiceEscape)
            return get(34, value);
        quint64 r = 0;
        if (!get(k, &r))
            return false;
        *value = (quint64(q) << k) | r;
        return true;
    }
    bool gamma(quint64 *value)
    {
        // Elias gamma: n zeros, a one, then n more bits, so the value is always at least 1; 00101
        // gives 5. More than 40 zeros are refused.
        int zeros = 0;
        bool b = false;
        for (;;) {
            if (!bit(&b))
                return false;
            if (b)
                break;
            if (++zeros > 40)
                return false;
        }
        quint64 rest = 0;
        if (!get(zeros, &rest))
            return false;
        *value = (quint64(1) << zeros) | rest;
        return true;
    }

private:
    const uchar *m_p;
    quint64 m_bits;
    quint64 m_pos = 0;
};

// The floor of log2 v for v of 1 and up, which is the count of leading zeros putGamma writes: 5
// gives 2.
int gammaBits(quint64 v)
{
    int n = 0;
    while ((v >> n) > 1)
        ++n;
    return n;
}

} // namespace

// A new zero byte is started at each byte boundary, so the last byte's unused low bits stay zero.
void BlockEncoder::putBits(quint64 value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        if ((m_bitCount & 7) == 0)
            m_bits.push_back(0);
        if ((value >> i) & 1)
            m_bits.back() |= quint8(0x80 >> (m_bitCount & 7));
        ++m_bitCount;
    }
}

void BlockEncoder::putGamma(quint64 value)
{
    const int n = gammaBits(value);
    putBits(0, n);
    putBits(value, n + 1);
}

void BlockEncoder::putResponse(qint32 ms)
{
    // Each time is coded as its zigzagged change from the time before.
    const quint64 v = zigzag(qint64(ms) - m_lastResponse);
    if (!m_haveResponse) {
        // The first one is far from the 0 it is taken from: coded on its own,
        // it does not skew the code of the small steps that follow.
        m_haveResponse = true;
        putGamma(v + 1);
        m_lastResponse = ms;
        return;
    }
    // k comes from the state before this value, as the decoder computes it before reading, and the
    // state is updated only afterwards. With k = 2, v = 9 writes 11, 0, then 01.
    const int k = riceK(m_riceSum, m_riceCount);
    const quint64 q = v >> k;
    if (q < quint64(kRiceEscape)) {
        putBits((quint64(1) << q) - 1, int(q));
        putBits(0, 1);
        putBits(v & ((quint64(1) << k) - 1), k);
    } else {
        putBits((quint64(1) << kRiceEscape) - 1, kRiceEscape);
        putBits(v, 34);
    }
    riceUpdate(m_riceSum, m_riceCount, v);
    m_lastResponse = ms;
}

void BlockEncoder::noteCause(quint32 cause)
{
    if (cause != 0 && std::find(m_causes.begin(), m_causes.end(), cause) == m_causes.end())
        m_causes.push_back(cause);
}

void BlockEncoder::append(const Entry &in)
{
    Entry e = in;
    // Offsets are held inside the hour and any negative response time becomes -1, the mark for
    // none, so the codes below see only those ranges.
    e.offset = std::clamp(e.offset, 0, 3599);
    if (e.responseMs < -1)
        e.responseMs = -1;
    // The first offset goes into the header. Each later one is coded as the change of its step
    // from the step before, so a steady cadence costs one bit. From the decoder's starting step of
    // 0, offsets 0, 60 and 120 code 120 in 3+7 bits, then a single 0.
    if (m_count == 0) {
        m_firstOffset = e.offset;
    } else {
        const qint32 step = e.offset - m_lastOffset;
        const quint64 zz = zigzag(qint64(step) - m_lastStep);
        if (zz == 0) {
            putBits(0, 1);
        } else if (zz <= 8) {
            putBits(0b10, 2);
            putBits(zz - 1, 3);
        } else if (zz < 128) {
            putBits(0b110, 3);
            putBits(zz, 7);
        } else {
            putBits(0b111, 3);
            putBits(zz, 15);
        }
        m_lastStep = step;
    }
    m_lastOffset = e.offset;
    ++m_count;

    // The first passing result with a response time fixes the usual cause and echo counts for the
    // rest of the block.
    if (e.pass && e.responseMs >= 0 && !m_usualSet) {
        m_usualSet = true;
        m_usualCause = e.cause;
        m_usualSent = e.echoesSent;
        m_usualAnswered = e.echoesAnswered;
        noteCause(e.cause);
    }
    const bool plain = m_usualSet && e.pass && e.responseMs >= 0 && e.cause == m_usualCause &&
                       e.echoesSent == m_usualSent && e.echoesAnswered == m_usualAnswered;
    // A usual result costs a 0 flag and its response time.
    if (plain) {
        putBits(0, 1);
        putResponse(e.responseMs);
        return;
    }
    // Otherwise: a 1 flag, the pass and has-response bits, and the time if any. Then a 2-bit cause
    // mode follows (0 usual, 1 same as the last exception, 2 explicit), and one echo bit with
    // explicit counts after it.
    putBits(1, 1);
    putBits(e.pass ? 1 : 0, 1);
    putBits(e.responseMs >= 0 ? 1 : 0, 1);
    if (e.responseMs >= 0)
        putResponse(e.responseMs);
    if (m_usualSet && e.cause == m_usualCause) {
        putBits(0, 2);
    } else if (e.cause == m_lastExceptionCause) {
        putBits(1, 2);
    } else {
        putBits(2, 2);
        putGamma(e.cause + 1);
    }
    m_lastExceptionCause = e.cause;
    noteCause(e.cause);
    if (m_usualSet && e.echoesSent == m_usualSent && e.echoesAnswered == m_usualAnswered) {
        putBits(0, 1);
    } else {
        putBits(1, 1);
        // Adding 2 makes -1, no count, the smallest gamma value 1.
        putGamma(quint32(qMax<qint16>(e.echoesSent, -1) + 2));
        putGamma(quint32(qMax<qint16>(e.echoesAnswered, -1) + 2));
    }
}

QByteArray BlockEncoder::bytes() const
{
    QByteArray out;
    out.reserve(int(m_bits.size()) + 12);
    // A header of varints follows the version byte: count, first offset, usual cause + 1 (0 when
    // none was set), and the usual echo counts + 1 so that -1 fits. The bit stream comes after it.
    out.append(char(kBlockVersion));
    putVarint(out, quint64(m_count));
    putVarint(out, quint64(m_firstOffset));
    putVarint(out, m_usualSet ? quint64(m_usualCause) + 1 : 0);
    putVarint(out, quint64(m_usualSent + 1));
    putVarint(out, quint64(m_usualAnswered + 1));
    out.append(reinterpret_cast<const char *>(m_bits.data()), qsizetype(m_bits.size()));
    return out;
}

bool decodeBlock(const QByteArray &bytes, std::vector<Entry> *entries)
{
    // Cleared first and again on every failure, so entries is empty unless the whole block
    // decodes.
    entries->clear();
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *end = p + bytes.size();
    if (p == end || *p++ != kBlockVersion)
        return false;
    quint64 n = 0, first = 0, usual = 0, usualSent = 0, usualAnswered = 0;
    if (!getVarint(p, end, &n) || !getVarint(p, end, &first) || !getVarint(p, end, &usual) ||
        !getVarint(p, end, &usualSent) || !getVarint(p, end, &usualAnswered))
        return false;
    // Every entry takes at least two bits.
    if (n > kMaxEntries || n * 2 > quint64(end - p) * 8 + 2 || first > 3599 || usual > 0xffffffffu ||
        usualSent > 0x8000 || usualAnswered > 0x8000)
        return false;
    const bool usualSet = usual != 0;
    const quint32 usualCause = usualSet ? quint32(usual - 1) : 0;
    const qint16 sentUsual = qint16(qint64(usualSent) - 1);
    const qint16 answeredUsual = qint16(qint64(usualAnswered) - 1);

    BitReader in(p, end);
    entries->reserve(size_t(n));
    // These must match the encoder's starting state; the Rice state shares its constants.
    qint64 offset = qint64(first), lastStep = 0, lastResponse = 0;
    quint32 riceSum = kRiceSum, riceCount = kRiceCount, lastExceptionCause = 0;
    bool haveResponse = false;
    // Mirrors putResponse: gamma minus 1 for the first time, then Rice with the current k, and the
    // result must stay between 0 and the qint32 maximum.
    auto response = [&](qint32 *ms) {
        quint64 v = 0;
        if (!haveResponse) {
            haveResponse = true;
            if (!in.gamma(&v) || v == 0)
                return false;
            --v;
        } else {
            if (!in.rice(riceK(riceSum, riceCount), &v))
                return false;
            riceUpdate(riceSum, riceCount, v);
        }
        const qint64 value = lastResponse + unzigzag(v);
        if (value < 0 || value > std::numeric_limits<qint32>::max())
            return false;
        lastResponse = value;
        *ms = qint32(value);
        return true;
    };
    for (quint64 i = 0; i < n; ++i) {
        if (i > 0) {
            quint64 head = 0, zz = 0;
            if (!in.get(1, &head))
                return entries->clear(), false;
            // The prefixes 0, 10, 110 and 111 select a zero change, 3 bits plus 1, 7 bits and 15
            // bits, as append writes them.
            if (head == 0) {
                zz = 0;
            } else {
                if (!in.get(1, &head))
                    return entries->clear(), false;
                if (head == 0) {
                    if (!in.get(3, &zz))
                        return entries->clear(), false;
                    zz += 1;
                } else {
                    if (!in.get(1, &head))
                        return entries->clear(), false;
                    if (!in.get(head == 0 ? 7 : 15, &zz))
                        return entries->clear(), false;
                }
            }
            lastStep += unzigzag(zz);
            offset += lastStep;
            if (offset < 0 || offset > 3599)
                return entries->clear(), false;
        }
        Entry e;
        e.offset = qint32(offset);
        bool exception = false;
        if (!in.bit(&exception))
            return entries->clear(), false;
        if (!exception) {
            // A plain entry is only possible once a usual result is set.
            if (!usualSet || !response(&e.responseMs))
                return entries->clear(), false;
            e.pass = true;
            e.cause = usualCause;
            e.echoesSent = sentUsual;
            e.echoesAnswered = answeredUsual;
            entries->push_back(e);
            continue;
        }
        bool hasResponse = false;
        quint64 mode = 0;
        if (!in.bit(&e.pass) || !in.bit(&hasResponse) || (hasResponse && !response(&e.responseMs)) ||
            !in.get(2, &mode))
            return entries->clear(), false;
        if (mode == 0) {
            if (!usualSet)
                return entries->clear(), false;
            e.cause = usualCause;
        } else if (mode == 1) {
            e.cause = lastExceptionCause;
        } else if (mode == 2) {
            quint64 id = 0;
            // The encoder wrote cause + 1. gamma never yields 0, and the check keeps the cause
            // within 32 bits.
            if (!in.gamma(&id) || id - 1 > 0xffffffffu)
                return entries->clear(), false;
            e.cause = quint32(id - 1);
        } else {
            return entries->clear(), false;
        }
        lastExceptionCause = e.cause;
        bool explicitEchoes = false;
        if (!in.bit(&explicitEchoes))
            return entries->clear(), false;
        if (!explicitEchoes) {
            if (!usualSet)
                return entries->clear(), false;
            e.echoesSent = sentUsual;
            e.echoesAnswered = answeredUsual;
        } else {
            quint64 sent = 0, answered = 0;
            // Values of up to 0x8001 decode to at most 0x7fff after subtracting 2, and gamma's
            // minimum of 1 gives -1.
            if (!in.gamma(&sent) || !in.gamma(&answered) || sent > 0x8001 || answered > 0x8001)
                return entries->clear(), false;
            e.echoesSent = qint16(qint64(sent) - 2);
            e.echoesAnswered = qint16(qint64(answered) - 2);
        }
        entries->push_back(e);
    }
    return true;
}

// Each entry: the change of key from the one before (zigzag), the offset,
// a byte of flags (passed; has a response time, a cause, echo counts), then
// what the flags announce. A batch of consecutive objects in one hour costs
// about five bytes a result.
QByteArray packPending(const std::vector<KeyedEntry> &entries)
{
    QByteArray out;
    out.reserve(qsizetype(entries.size()) * 6 + 8);
    out.append(char(kPendingVersion));
    putVarint(out, entries.size());
    qint64 key = 0;
    for (const KeyedEntry &k : entries) {
        const Entry &e = k.entry;
        putVarint(out, zigzag(k.key - key));
        key = k.key;
        putVarint(out, quint64(std::clamp(e.offset, 0, 3599)));
        // Counts below -1 are taken as -1, and both at -1 means no echo fields at all.
        const qint16 sent = qMax<qint16>(e.echoesSent, -1), answered = qMax<qint16>(e.echoesAnswered, -1);
        const bool echoes = sent != -1 || answered != -1;
        // Bit values 1, 2, 4 and 8 follow the order of the function comment; only what a set bit
        // announces is written after the byte.
        out.append(char((e.pass ? 1 : 0) | (e.responseMs >= 0 ? 2 : 0) | (e.cause != 0 ? 4 : 0) | (echoes ? 8 : 0)));
        if (e.responseMs >= 0)
            putVarint(out, quint64(e.responseMs));
        if (e.cause != 0)
            putVarint(out, e.cause);
        if (echoes) {
            putVarint(out, zigzag(sent));
            putVarint(out, zigzag(answered));
        }
    }
    return out;
}

bool unpackPending(const QByteArray &bytes, std::vector<KeyedEntry> *entries)
{
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *end = p + bytes.size();
    quint64 n = 0;
    // Every entry takes at least three bytes.
    if (p == end || *p++ != kPendingVersion || !getVarint(p, end, &n) || n > quint64(end - p) / 3)
        return false;
    // Entries are appended to what the caller had; a failure cuts them back to the earlier size,
    // so a bad buffer adds nothing.
    const size_t before = entries->size();
    auto fail = [&] {
        entries->resize(before);
        return false;
    };
    qint64 key = 0;
    for (quint64 i = 0; i < n; ++i) {
        quint64 delta = 0, offset = 0, v = 0;
        if (!getVarint(p, end, &delta) || !getVarint(p, end, &offset) || offset > 3599 || p >= end)
            return fail();
        const uchar flags = *p++;
        KeyedEntry k;
        k.key = key + unzigzag(delta);
        // A negative key or an unknown flag bit rejects the buffer.
        if (k.key < 0 || flags > 15)
            return fail();
        key = k.key;
        k.entry.offset = qint32(offset);
        k.entry.pass = flags & 1;
        if (flags & 2) {
            if (!getVarint(p, end, &v) || v > quint64(std::numeric_limits<qint32>::max()))
                return fail();
            k.entry.responseMs = qint32(v);
        }
        if (flags & 4) {
            // Cause 0 is never written, so reading one means damage.
            if (!getVarint(p, end, &v) || v == 0 || v > 0xffffffffu)
                return fail();
            k.entry.cause = quint32(v);
        }
        if (flags & 8) {
            quint64 sent = 0, answered = 0;
            if (!getVarint(p, end, &sent) || !getVarint(p, end, &answered))
                return fail();
            const qint64 s = unzigzag(sent), a = unzigzag(answered);
            if (s < -1 || s > 0x7fff || a < -1 || a > 0x7fff)
                return fail();
            k.entry.echoesSent = qint16(s);
            k.entry.echoesAnswered = qint16(a);
        }
        entries->push_back(k);
    }
    return p == end ? true : fail();
}

// Lets causes that differ only in the response time share one text: the first place where the time
// stands as a whole number becomes the number mark. With responseMs 20, "took 120 ms, over 20"
// skips the 20 inside 120 and marks the last one. A cause already holding a mark gets the literal
// mark in front, so causeText gives it back unchanged.
QString causeTemplate(const QString &cause, qint32 responseMs)
{
    if (cause.contains(kNumberMark) || cause.contains(kLiteralMark))
        return kLiteralMark + cause;
    if (responseMs < 0)
        return cause;
    const QString number = QString::number(responseMs);
    for (qsizetype at = cause.indexOf(number); at >= 0; at = cause.indexOf(number, at + 1)) {
        const qsizetype after = at + number.size();
        if ((at > 0 && cause.at(at - 1).isDigit()) || (after < cause.size() && cause.at(after).isDigit()))
            continue;
        QString out = cause;
        out.replace(at, number.size(), kNumberMark);
        return out;
    }
    return cause;
}

// Reverses causeTemplate: with the literal mark, the rest is returned as it is; otherwise the
// first number mark becomes the time, with a negative time shown as 0.
QString causeText(const QString &causeTemplate, qint32 responseMs)
{
    if (causeTemplate.startsWith(kLiteralMark))
        return causeTemplate.mid(1);
    const qsizetype at = causeTemplate.indexOf(kNumberMark);
    if (at < 0)
        return causeTemplate;
    QString out = causeTemplate;
    out.replace(at, 1, QString::number(qMax(responseMs, 0)));
    return out;
}

// How long one result counts for: the larger of twice the step and the step plus a minute, at most
// two hours, and 120 seconds when the step is unknown. Step 30 gives 90, step 300 gives 600, and
// step 5000 gives 7200.
qint32 coverFor(qint32 stepSeconds)
{
    if (stepSeconds <= 0)
        return 120;
    return std::min<qint32>(std::max(2 * stepSeconds, stepSeconds + 60), 7200);
}

// The median of the positive gaps between sorted times, with repeated times skipped and the result
// capped at a day; 0 with fewer than two distinct times. Times 0, 60, 120 and 300 give gaps 60, 60
// and 180, and so 60.
qint32 usualStep(const std::vector<qint64> &sortedTimes)
{
    std::vector<qint64> steps;
    steps.reserve(sortedTimes.size());
    for (size_t i = 1; i < sortedTimes.size(); ++i)
        if (sortedTimes[i] > sortedTimes[i - 1])
            steps.push_back(sortedTimes[i] - sortedTimes[i - 1]);
    if (steps.empty())
        return 0;
    auto mid = steps.begin() + std::ptrdiff_t(steps.size() / 2);
    std::nth_element(steps.begin(), mid, steps.end());
    return qint32(std::min<qint64>(*mid, 86400));
}

HourSummary summarize(std::vector<Entry> entries, qint32 coverSeconds, qint32 nextOffset)
{
    HourSummary s;
    if (entries.empty())
        return s;
    // Stable, so results at the same offset keep their order for the failing-run count.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.offset < b.offset; });
    std::vector<qint32> responses;
    responses.reserve(entries.size());
    bool previousFailing = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        ++s.tests;
        if (!e.pass) {
            ++s.failures;
            // downs counts each run of failures once: pass, fail, fail, pass, fail gives 3
            // failures and 2 downs.
            if (i == 0 || !previousFailing)
                ++s.downs;
        }
        previousFailing = !e.pass;
        if (e.responseMs >= 0)
            responses.push_back(e.responseMs);
        if (e.echoesSent >= 0)
            s.echoesSent += e.echoesSent;
        if (e.echoesAnswered >= 0)
            s.echoesAnswered += e.echoesAnswered;
        // A steady object's first result of the hour stands for the time
        // since the hour began too (its predecessor's time in the hour is
        // not kept with this hour).
        const qint32 start = i == 0 && e.offset <= coverSeconds ? 0 : e.offset;
        // Each result covers from its offset up to the next result, the end of its cover, or the
        // hour's end, whichever comes first. nextOffset stands for the result after the last one,
        // and 3600 is used when it is negative. With cover 90, a pass at 10 and a fail at 200, the
        // pass covers 0 to 100 and the fail 200 to 290: 100 ok and 90 failing seconds.
        const qint32 next = i + 1 < entries.size() ? entries[i + 1].offset : nextOffset >= 0 ? nextOffset : 3600;
        const qint32 end = std::min({next, e.offset + coverSeconds, 3600});
        const qint32 covered = std::max(0, end - start);
        (e.pass ? s.okSeconds : s.failSeconds) += covered;
    }
    s.startsFailing = !entries.front().pass;
    s.endsFailing = !entries.back().pass;
    s.responded = qint32(responses.size());
    if (!responses.empty()) {
        std::sort(responses.begin(), responses.end());
        const size_t n = responses.size();
        s.minMs = responses.front();
        s.maxMs = responses.back();
        // Lower median and nearest-rank 95th percentile: 10 times give index 4 and index 9.
        s.medianMs = responses[(n - 1) / 2];
        s.p95Ms = responses[size_t(std::ceil(0.95 * double(n))) - 1];
        for (qint32 r : responses)
            s.sumMs += r;
    }
    return s;
}

QByteArray packDay(const DaySummaries &day)
{
    QByteArray out;
    out.append(char(kDayVersion));
    // A 24-bit mask of present hours in three bytes, low byte first; only the present hours
    // follow.
    quint32 mask = 0;
    for (int h = 0; h < 24; ++h)
        if (day.present[h])
            mask |= 1u << h;
    out.append(char(mask & 0xff));
    out.append(char((mask >> 8) & 0xff));
    out.append(char((mask >> 16) & 0xff));
    for (int h = 0; h < 24; ++h) {
        if (!day.present[h])
            continue;
        const HourSummary &s = day.hours[h];
        putVarint(out, quint64(s.tests));
        putVarint(out, quint64(s.failures));
        putVarint(out, quint64(s.downs));
        putVarint(out, quint64(s.responded));
        if (s.responded > 0) {
            // The times come from sorted values, so the min, the gaps to median, p95 and max, and
            // the sum's excess over min times count are all non-negative and small.
            putVarint(out, quint64(s.minMs));
            putVarint(out, quint64(s.medianMs - s.minMs));
            putVarint(out, quint64(s.p95Ms - s.medianMs));
            putVarint(out, quint64(s.maxMs - s.p95Ms));
            putVarint(out, quint64(s.sumMs - qint64(s.minMs) * s.responded));
        }
        putVarint(out, quint64(s.echoesSent));
        putVarint(out, quint64(s.echoesAnswered));
        putVarint(out, quint64(s.okSeconds));
        putVarint(out, quint64(s.failSeconds));
        out.append(char((s.startsFailing ? 1 : 0) | (s.endsFailing ? 2 : 0)));
    }
    return out;
}

bool unpackDay(const QByteArray &bytes, DaySummaries *day)
{
    *day = DaySummaries();
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *end = p + bytes.size();
    // The day was cleared above and is cleared again on every failure, so the caller never keeps a
    // half-read day; four bytes, version and mask, are the least a day takes.
    if (end - p < 4 || *p++ != kDayVersion)
        return false;
    const quint32 mask = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16;
    p += 3;
    constexpr quint64 kMax = std::numeric_limits<qint32>::max();
    for (int h = 0; h < 24; ++h) {
        if (!(mask & (1u << h)))
            continue;
        HourSummary s;
        quint64 v[5] = {};
        quint64 tests, failures, downs, responded;
        // Counts must keep downs ≤ failures ≤ tests and responded ≤ tests, as summarize produces
        // them.
        if (!getVarint(p, end, &tests) || !getVarint(p, end, &failures) || !getVarint(p, end, &downs) ||
            !getVarint(p, end, &responded) || tests > kMax || failures > tests || downs > failures ||
            responded > tests)
            return *day = DaySummaries(), false;
        s.tests = qint32(tests);
        s.failures = qint32(failures);
        s.downs = qint32(downs);
        s.responded = qint32(responded);
        if (responded > 0) {
            for (quint64 &x : v)
                if (!getVarint(p, end, &x))
                    return *day = DaySummaries(), false;
            // Each rebuilt time must fit a qint32, and the sum's excess must be at most the
            // maximum times the count; that product fits 64 bits.
            if (v[0] > kMax || v[1] > kMax || v[2] > kMax || v[3] > kMax || v[0] + v[1] + v[2] + v[3] > kMax ||
                v[4] > kMax * responded)
                return *day = DaySummaries(), false;
            s.minMs = qint32(v[0]);
            s.medianMs = qint32(v[0] + v[1]);
            s.p95Ms = qint32(v[0] + v[1] + v[2]);
            s.maxMs = qint32(v[0] + v[1] + v[2] + v[3]);
            s.sumMs = qint64(v[4]) + qint64(s.minMs) * s.responded;
        }
        quint64 sent, answered, ok, fail;
        // An hour holds at most 3600 covered seconds, and the flags byte must still be there.
        if (!getVarint(p, end, &sent) || !getVarint(p, end, &answered) || !getVarint(p, end, &ok) ||
            !getVarint(p, end, &fail) || p >= end || sent > kMax || answered > kMax || ok + fail > 3600)
            return *day = DaySummaries(), false;
        const uchar flags = *p++;
        s.echoesSent = qint32(sent);
        s.echoesAnswered = qint32(answered);
        s.okSeconds = qint32(ok);
        s.failSeconds = qint32(fail);
        s.startsFailing = flags & 1;
        s.endsFailing = flags & 2;
        day->present[h] = true;
        day->hours[h] = s;
    }
    if (p != end)
        return *day = DaySummaries(), false;
    return true;
}

} // namespace HistoryCodec
