/*
 * Parses one HTTP/1.x answer from bytes fed in pieces, through the states Head, HeadDone, Body,
 * and then Done, Failed or LimitReached. feed() takes the status line and headers, and stops
 * consuming once the head is complete. The caller then chooses the body's byte limit and how much
 * to keep with beginBody(), and feeds again. endOfStream() tells the reader the connection closed,
 * which decides whether the body ended normally, ended early or failed. Line length, header count
 * and size, and interim answers are all bounded, so a hostile server cannot grow the reader's
 * memory without end.
 */
#include "httpresponse.h"

#include <algorithm>
#include <cctype>

namespace
{

// True when the comma-separated header value holds the token (any case).
bool hasToken(const QByteArray &value, const char *token)
{
    // Splits on every comma and compares each trimmed part, so "Keep-Alive, Upgrade" holds
    // "keep-alive" but "keep-alived" does not.
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray &p : parts) {
        if (p.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Empty is rejected, so an empty Content-Length item or status code never counts as the number 0.
bool allDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char ch : text)
        if (!std::isdigit(uchar(ch)))
            return false;
    return true;
}

} // namespace

// Assigning a fresh reader drops everything, including the kept body bytes and any partial line.
void HttpResponseReader::reset()
{
    *this = HttpResponseReader();
}

// Statuses that never carry a body win over any header, and chunked wins over Content-Length. A
// length sent with another transfer coding is not trusted: "gzip" plus "Content-Length: 10" reads
// until the connection closes.
HttpResponseReader::Framing HttpResponseReader::framing() const
{
    const int status = m_head.status;
    if (status / 100 == 1 || status == 204 || status == 304)
        return Framing::None;
    if (m_head.chunked)
        return Framing::Chunked;
    if (m_head.contentLength >= 0 && !m_head.otherCoding)
        return Framing::Length;
    return Framing::UntilClose;
}

// Only Head and Body consume bytes; in any other state this returns 0. The caller must call
// beginBody() between the head and the body, and it keeps whatever was not used. m_consumed lets
// endOfStream() tell "no answer at all" from a cut-off head.
qsizetype HttpResponseReader::feed(QByteArrayView bytes)
{
    qsizetype used = 0;
    if (m_state == State::Head)
        used = feedHead(bytes);
    else if (m_state == State::Body)
        used = feedBody(bytes);
    m_consumed += used;
    return used;
}

void HttpResponseReader::endOfStream()
{
    switch (m_state) {
    case State::Head:
        fail(m_consumed == 0 ? QStringLiteral("connection closed before an answer")
                             : QStringLiteral("connection closed in the middle of the head"));
        return;
    case State::Body:
        switch (m_framing) {
        case Framing::UntilClose:
            done(false);
            return;
        // Example: Content-Length 100 with 60 bytes read leaves m_left at 40, so the body ended
        // early.
        case Framing::Length:
            done(m_left > 0);
            return;
        case Framing::Chunked:
            // A chunked body cut off anywhere before its last chunk's end,
            // as a length not reached, ends without an error.
            done(true);
            return;
        case Framing::None:
            done(false);
            return;
        }
        return;
    // HeadDone, Done, Failed and LimitReached are left as they are.
    default:
        return;
    }
}

void HttpResponseReader::fail(const QString &why)
{
    m_state = State::Failed;
    m_error = why;
}

void HttpResponseReader::done(bool early)
{
    m_state = State::Done;
    m_endedEarly = early;
}

// Collects one line into m_line across as many feeds as it takes. It returns true only when a
// whole line is there, with its CR removed. The first check lets a line reach MaxLineLength plus
// one byte, room for a trailing CR; the second check, after the CR is chopped, rejects that extra
// byte when it was not a CR.
bool HttpResponseReader::takeLine(QByteArrayView bytes, qsizetype &at)
{
    const qsizetype nl = bytes.indexOf('\n', at);
    const qsizetype end = nl < 0 ? bytes.size() : nl;
    // A line may hold MaxLineLength bytes and its CR: stop at once when it
    // cannot end within that, whatever follows.
    if (m_line.size() + (end - at) > qsizetype(MaxLineLength) + 1) {
        fail(QStringLiteral("line too long"));
        return false;
    }
    m_line.append(bytes.sliced(at, end - at));
    // Without a newline every byte is consumed and the partial line waits in m_line for the next
    // feed.
    at = nl < 0 ? bytes.size() : nl + 1;
    if (nl < 0)
        return false;
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    if (m_line.size() > MaxLineLength) {
        fail(QStringLiteral("line too long"));
        return false;
    }
    return true;
}

// Stops as soon as the head ends, so the first body byte is not consumed and the returned count
// marks where the body begins.
qsizetype HttpResponseReader::feedHead(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (m_state == State::Head && at < bytes.size()) {
        if (!takeLine(bytes, at))
            break;
        // Moving out and then clearing leaves m_line empty for the next line.
        const QByteArray line = std::move(m_line);
        m_line.clear();
        headLine(line);
    }
    return at;
}

// Handles the status line first, then headers. A header is held in m_name/m_value and stored only
// when the next header or the empty line arrives, because a folded continuation line may still
// follow.
void HttpResponseReader::headLine(const QByteArray &line)
{
    if (!m_statusSeen) {
        if (line.isEmpty()) {
            // A few stray empty lines before the status line are tolerated.
            if (++m_blanks > MaxStrayBlankLines)
                fail(QStringLiteral("malformed status line"));
            return;
        }
        // "HTTP/1.x SSS reason"
        if (line.size() < 12 || !line.startsWith("HTTP/1.") || !std::isdigit(uchar(line[7])) || line[8] != ' ' ||
            (line.size() > 12 && line[12] != ' ')) {
            fail(QStringLiteral("malformed status line"));
            return;
        }
        const QByteArrayView code = QByteArrayView(line).sliced(9, 3);
        // A non-digit code gives 0; "099" gives 99. Both fail below.
        const int status = allDigits(code) ? code.toInt() : 0;
        if (status < 100) {
            fail(QStringLiteral("malformed status code"));
            return;
        }
        m_head.status = status;
        m_head.reason = line.mid(13, 80).trimmed();
        m_head.statusLine = line.left(200);
        m_statusSeen = true;
        return;
    }
    if (line.isEmpty()) {
        flushHeader();
        if (m_state == State::Head)
            headEnded();
        return;
    }
    // These counters are not reset by an interim answer, so all heads of one answer share the
    // bounds.
    if (++m_headerLines > MaxHeaderLines) {
        fail(QStringLiteral("too many header lines"));
        return;
    }
    m_headerBytes += line.size();
    if (m_headerBytes > MaxHeaderBytes) {
        fail(QStringLiteral("headers too large"));
        return;
    }
    // Keeps room-1 bytes plus the LF, so headerText never exceeds KeptHeaderBytes. Lines that are
    // not headers are kept too.
    const qsizetype room = KeptHeaderBytes - m_head.headerText.size();
    if (room > 0)
        m_head.headerText += line.left(room - 1) + '\n';
    if ((line[0] == ' ' || line[0] == '\t') && !m_name.isEmpty()) {
        m_value += ' ' + line.trimmed(); // a folded continuation line
        return;
    }
    flushHeader();
    const qsizetype colon = line.indexOf(':');
    // Lines with no colon, or an empty name, are dropped, but they have already counted against
    // the bounds.
    if (colon <= 0)
        return; // not a header line: ignored
    m_name = line.left(colon).trimmed().toLower();
    m_value = line.mid(colon + 1);
}

// Stores only the headers the client needs; others are discarded. For Location, the last line
// wins.
void HttpResponseReader::flushHeader()
{
    if (m_name.isEmpty())
        return;
    const QByteArray value = m_value.trimmed();
    Head &h = m_head;
    if (m_name == "location") {
        h.location = value;
        h.hasLocation = true;
    } else if (m_name == "content-length") {
        // Each line may hold a list ("5, 5"). Every value must be a plain
        // number, and all must agree: two different lengths leave the end of
        // the body open to either reading, so the answer cannot be trusted.
        for (const QByteArray &item : value.split(',')) {
            // At most 18 digits, so the value always fits a qint64. m_lengths lives across lines
            // of the same head, so "5" on one line and "6" on another conflict just as "5, 6"
            // does, while "5, 5" gives 5.
            const QByteArray n = item.trimmed();
            bool ok = allDigits(n) && n.size() <= 18;
            const qint64 length = ok ? n.toLongLong(&ok) : -1;
            if (!ok) {
                if (h.lengthProblem.isEmpty())
                    h.lengthProblem = QStringLiteral("malformed Content-Length");
                continue;
            }
            if (!m_lengths.isEmpty() && !m_lengths.contains(length))
                h.lengthProblem = QStringLiteral("conflicting Content-Length");
            if (m_lengths.size() < 8 && !m_lengths.contains(length))
                m_lengths << length;
        }
        // Any problem makes the length -1. headEnded() then fails the answer unless it is chunked.
        h.contentLength = h.lengthProblem.isEmpty() && !m_lengths.isEmpty() ? m_lengths.first() : -1;
    } else if (m_name == "transfer-encoding") {
        const QList<QByteArray> codings = value.split(',');
        // Only the last coding counts: "gzip, chunked" is chunked, "chunked, gzip" is another
        // coding. otherCoding, once set, stays set, but framing() checks chunked first.
        h.chunked = codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
        if (!h.chunked)
            h.otherCoding = true;
    } else if (m_name == "connection" || m_name == "proxy-connection") {
        // Both flags may be set; the reader only records them.
        if (hasToken(value, "keep-alive"))
            h.keepAlive = true;
        if (hasToken(value, "close"))
            h.close = true;
    } else if (m_name == "set-cookie" || m_name == "set-cookie2") {
        h.cookies << value;
        // Only the last MaxCookieValues Set-Cookie values are kept.
        if (h.cookies.size() > MaxCookieValues)
            h.cookies.removeFirst();
    }
    m_name.clear();
    m_value.clear();
}

// Only 100 is treated as interim. Any other 1xx reaches HeadDone and has no body. Because the
// check is interim >= MaxInterimAnswers, at most MaxInterimAnswers-1 interim answers are accepted.
void HttpResponseReader::headEnded()
{
    if (m_head.status == 100) {
        // An interim answer: the real one follows. The header lines count
        // against the bounds of the whole answer.
        const int interim = m_head.interimAnswers + 1;
        if (interim >= MaxInterimAnswers) {
            fail(QStringLiteral("too many interim answers"));
            return;
        }
        m_head = Head();
        m_head.interimAnswers = interim;
        m_statusSeen = false;
        m_blanks = 0;
        m_lengths.clear();
        return;
    }
    // A length that would frame the body but is malformed, or two lengths
    // that disagree, leave the end of the body to guesswork: the answer
    // cannot be trusted. A chunked body does not depend on the length.
    if (!m_head.lengthProblem.isEmpty() && !m_head.chunked) {
        fail(m_head.lengthProblem);
        return;
    }
    m_state = State::HeadDone;
}

// Does nothing unless the head is complete. A negative limit means unbounded. keep is clamped to
// the limit and to at least 0: limit 100 with keep 500 keeps 100, and keep -1 keeps nothing. A
// body that has no framing, or a length of 0, is done at once without counting as early.
void HttpResponseReader::beginBody(qint64 limit, qint64 keep)
{
    if (m_state != State::HeadDone)
        return;
    m_framing = framing();
    m_limit = limit;
    m_keep = std::max<qint64>(0, limit >= 0 ? std::min(keep, limit) : keep);
    m_left = m_head.contentLength;
    m_chunkStep = ChunkStep::Size;
    m_state = State::Body;
    if (m_framing == Framing::None || (m_framing == Framing::Length && m_left == 0))
        done(false);
}

// Returns the bytes it took. The limit is noticed only when a data byte beyond it arrives, so a
// body exactly the limit long still ends as Done. Bytes past m_keep are counted but not stored.
qsizetype HttpResponseReader::takeData(QByteArrayView bytes, qsizetype at, qint64 wanted)
{
    // The limit stops the body at the first data byte beyond it.
    if (m_limit >= 0 && m_bodyBytes >= m_limit) {
        m_state = State::LimitReached;
        return 0;
    }
    qint64 n = std::min<qint64>(wanted, bytes.size() - at);
    if (m_limit >= 0)
        n = std::min(n, m_limit - m_bodyBytes);
    if (m_body.size() < m_keep) {
        const qint64 room = m_keep - m_body.size();
        m_body.append(bytes.sliced(at, qsizetype(std::min(n, room))));
    }
    m_bodyBytes += n;
    return qsizetype(n);
}

// The loop also ends when takeData() switches to LimitReached, leaving the remaining bytes
// unconsumed.
qsizetype HttpResponseReader::feedBody(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (m_state == State::Body && at < bytes.size()) {
        switch (m_framing) {
        case Framing::None:
            done(false);
            break;
        case Framing::UntilClose:
            at += takeData(bytes, at, bytes.size() - at);
            break;
        case Framing::Length: {
            const qsizetype n = takeData(bytes, at, m_left);
            at += n;
            m_left -= n;
            if (m_left == 0)
                done(false);
            break;
        }
        case Framing::Chunked:
            if (m_chunkStep == ChunkStep::Data) {
                const qsizetype n = takeData(bytes, at, m_left);
                at += n;
                m_left -= n;
                if (m_left == 0)
                    m_chunkStep = ChunkStep::DataEnd;
                break;
            }
            // An incomplete chunk line waits in m_line for more bytes.
            if (!takeLine(bytes, at))
                break;
            {
                const QByteArray line = std::move(m_line);
                m_line.clear();
                chunkLine(line);
            }
            break;
        }
    }
    return at;
}

// Size parses hex up to ';', so "1a;x=y" gives 26. At most 15 digits, so the size fits a qint64; 0
// moves on to the trailer. DataEnd requires the empty line after the data. Trailer lines are
// counted and discarded until the empty line ends the body.
bool HttpResponseReader::chunkLine(const QByteArray &line)
{
    switch (m_chunkStep) {
    case ChunkStep::Size: {
        // The size in hex, then optional extensions after ';'.
        QByteArray sizeText = line;
        const qsizetype semi = sizeText.indexOf(';');
        if (semi >= 0)
            sizeText.truncate(semi);
        sizeText = sizeText.trimmed();
        bool ok = !sizeText.isEmpty() && sizeText.size() <= 15;
        for (const char ch : sizeText)
            ok = ok && std::isxdigit(uchar(ch));
        const qint64 size = ok ? sizeText.toLongLong(&ok, 16) : 0;
        if (!ok) {
            fail(QStringLiteral("bad chunk size"));
            return false;
        }
        if (size == 0) {
            m_chunkStep = ChunkStep::Trailer;
        } else {
            m_left = size;
            m_chunkStep = ChunkStep::Data;
        }
        return true;
    }
    case ChunkStep::DataEnd:
        if (!line.isEmpty()) {
            fail(QStringLiteral("bad chunk framing"));
            return false;
        }
        m_chunkStep = ChunkStep::Size;
        return true;
    case ChunkStep::Trailer:
        if (line.isEmpty()) {
            done(false);
            return true;
        }
        if (++m_trailerLines > MaxHeaderLines) {
            fail(QStringLiteral("bad chunked trailer"));
            return false;
        }
        return true;
    case ChunkStep::Data:
        break;
    }
    return false;
}
