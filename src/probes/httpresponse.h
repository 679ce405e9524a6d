#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Reads one HTTP/1.x answer from bytes it is fed; it never touches a socket.
// The HTTP client moves bytes between its connection and a reader; a fuzzer
// or a test feeds a reader directly.
//
// feed() takes bytes in pieces of any size and says how many it consumed.
// It stops consuming at the end of the head (state HeadDone: the caller
// looks at the head and decides whether and how far to read the body), at
// the end of the body (Done), when the body limit is reached (LimitReached)
// and on a malformed answer (Failed). Bytes it did not consume belong to
// whatever follows on the connection. endOfStream() tells it the peer closed
// its side.
//
// Interim "100" answers are skipped. Everything is bounded: the length of a
// line, the number and size of header lines, the interim answers, the
// chunked trailer, the header text and cookies kept, and the body data kept.
class HttpResponseReader
{
public:
    static constexpr int MaxLineLength = 64 * 1024;
    static constexpr int MaxHeaderLines = 256;
    static constexpr int MaxHeaderBytes = 1024 * 1024;
    static constexpr int MaxInterimAnswers = 16;
    static constexpr int MaxStrayBlankLines = 4;
    // Of the header lines, this many bytes are kept as text (for the account
    // of a failure); of Set-Cookie values, the last MaxCookieValues.
    static constexpr int KeptHeaderBytes = 4096;
    static constexpr int MaxCookieValues = 100;

    enum class State {
        Head,         // reading the status line and the header lines
        HeadDone,     // the head is complete; beginBody() or stop here
        Body,         // reading the body
        LimitReached, // the body goes on beyond the limit given to beginBody()
        Done,         // the answer is complete (or ended by the peer's close)
        Failed,       // malformed; error() says why
    };
    // How the body's end is known.
    enum class Framing { None, Length, Chunked, UntilClose };

    struct Head {
        int status = 0;
        QByteArray reason;     // at most 80 bytes
        QByteArray statusLine; // at most 200 bytes
        QByteArray location;
        bool hasLocation = false;
        // The length announced (-1: none). lengthProblem: "malformed
        // Content-Length" or "conflicting Content-Length" (the length is
        // then -1); unless the body is chunked, the answer then fails.
        qint64 contentLength = -1;
        QString lengthProblem;
        bool chunked = false;       // the last transfer coding is chunked
        bool otherCoding = false;   // a transfer coding other than chunked came
        bool keepAlive = false;     // Connection or Proxy-Connection: keep-alive
        bool close = false;         // ... close
        QList<QByteArray> cookies;  // Set-Cookie and Set-Cookie2 values, newest last
        QByteArray headerText;      // the first KeptHeaderBytes of header lines, LF after each
        int interimAnswers = 0;     // "100" answers skipped before this one
    };

    HttpResponseReader() = default;

    // Starts over for a new answer.
    void reset();

    qsizetype feed(QByteArrayView bytes);
    void endOfStream();

    State state() const { return m_state; }
    // Why the answer is malformed (Failed), or why the head ended without
    // completing (the peer closed before the answer was whole).
    const QString &error() const { return m_error; }
    const Head &head() const { return m_head; }
    // Bytes consumed since reset(), head and body.
    qint64 bytesConsumed() const { return m_consumed; }

    // The body's framing, known from HeadDone on: a status of 1xx, 204 or
    // 304 has no body, then chunked, then a length, else until the close.
    Framing framing() const;

    // From HeadDone: reads the body. At most `limit` bytes of body data are
    // taken (chunk framing does not count; -1: no limit): a body that goes
    // on beyond them ends in LimitReached. The first `keep` bytes of body
    // data are kept in body().
    void beginBody(qint64 limit, qint64 keep = 0);
    // Body data taken so far, and the part of it that is kept.
    qint64 bodyBytes() const { return m_bodyBytes; }
    const QByteArray &body() const { return m_body; }
    // The body ended with the peer's close before its announced end (a
    // length not reached, a chunked body without its last chunk).
    bool endedEarly() const { return m_endedEarly; }

private:
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    qsizetype feedHead(QByteArrayView bytes);
    qsizetype feedBody(QByteArrayView bytes);
    // Appends to the line being read up to the next LF; true with the line
    // (without CR LF) in m_line when it is complete.
    bool takeLine(QByteArrayView bytes, qsizetype &at);
    void headLine(const QByteArray &line);
    void flushHeader();
    void headEnded();
    bool chunkLine(const QByteArray &line);
    qsizetype takeData(QByteArrayView bytes, qsizetype at, qint64 wanted);
    void fail(const QString &why);
    void done(bool early);

    State m_state = State::Head;
    QString m_error;
    Head m_head;
    qint64 m_consumed = 0;

    // head
    QByteArray m_line;
    bool m_statusSeen = false;
    int m_blanks = 0;
    int m_headerLines = 0;
    qint64 m_headerBytes = 0;
    QByteArray m_name, m_value;
    QList<qint64> m_lengths; // every Content-Length value seen

    // body
    Framing m_framing = Framing::None;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_left = 0;
    qint64 m_limit = -1;
    qint64 m_keep = 0;
    qint64 m_bodyBytes = 0;
    int m_trailerLines = 0;
    QByteArray m_body;
    bool m_endedEarly = false;
};
