// The HTTP response reader on its own, fed bytes without any socket: every
// answer is read whole and again in small pieces (down to one byte at a
// time), and each way must end alike, consume the same bytes and keep the
// same head and body.

#include "probes/httpresponse.h"

#include <QtTest>

namespace
{

using State = HttpResponseReader::State;

// What one run of the reader ended with. consumed counts the input bytes the reader took, so the
// bytes left over belong to whatever follows on the connection.
struct Reading {
    State state = State::Head;
    HttpResponseReader::Head head;
    QString error;
    qint64 bodyBytes = 0;
    QByteArray body;
    bool endedEarly = false;
    qsizetype consumed = 0;
};

// Feeds the bytes in pieces of `piece` bytes; at the end of the head reads
// the body with the limit and keep given; tells of the close at the end
// when `closed`. Fails the test when the reader leaves bytes unconsumed
// while it still wants more.
Reading read(const QByteArray &bytes, qsizetype piece, qint64 limit, qint64 keep, bool closed)
{
    HttpResponseReader r;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        // feed returns how many bytes it took. Only that many are stepped over, so bytes it did
        // not take are offered again on the next pass.
        const qsizetype used = r.feed(QByteArrayView(bytes).sliced(at, n));
        at += used;
        // Once the head is done, the body must be started with its limit and keep before any more
        // bytes are fed. continue hands the rest of the piece to the body.
        if (r.state() == State::HeadDone) {
            r.beginBody(limit, keep);
            continue;
        }
        // When the reader takes less than it was given while it is done, failed or at its limit,
        // the rest is leftover and feeding stops.
        if (used < n) {
            if (r.state() == State::Head || r.state() == State::Body)
                qWarning("the reader left bytes while it wanted more");
            break;
        }
    }
    // The close is reported only while the reader still wants bytes, which is how close-delimited
    // and cut-off answers end.
    if (closed && (r.state() == State::Head || r.state() == State::Body))
        r.endOfStream();
    return Reading{r.state(), r.head(), r.error(), r.bodyBytes(), r.body(), r.endedEarly(), at};
}

// Its 5-byte body exactly fills Content-Length, so nothing follows the answer.
const QByteArray kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello";

} // namespace

class TestHttpResponse : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void headFields();
    void boundsOnWhatIsKept();
};

// leftover is what stays unconsumed. For example, "next answer left for the connection" leaves 17,
// the length of the status line "HTTP/1.1 200 OK\r\n" that follows the body, and "204 has no body"
// leaves the 5 bytes of hello because a 204 answer never has a body.
void TestHttpResponse::answers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closed");    // the peer closes after the bytes
    QTest::addColumn<qint64>("limit");   // body data read at most (-1: all)
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("body"); // kept (keep = limit)
    QTest::addColumn<qint64>("bodyBytes");
    QTest::addColumn<bool>("endedEarly");
    QTest::addColumn<int>("leftover"); // bytes not consumed (-1: a failure, where it does not matter)
    const int done = int(State::Done), failed = int(State::Failed), limited = int(State::LimitReached);
    auto row = [&](const char *name, const QByteArray &bytes, bool closed, qint64 limit, int state, int status,
                   const char *error, const QByteArray &body, qint64 bodyBytes, bool early, int leftover) {
        QTest::newRow(name) << bytes << closed << limit << state << status << QString::fromLatin1(error) << body
                            << bodyBytes << early << leftover;
    };

    // Framing.
    row("length", kHello, false, -1, done, 200, "", "hello", 5, false, 0);
    row("next answer left for the connection", kHello + "HTTP/1.1 200 OK\r\n", false, -1, done, 200, "", "hello",
        5, false, 17);
    row("chunked, extension, trailer",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=1\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", false,
        -1, done, 200, "", "helloabc", 8, false, 0);
    row("bare LF line ends", "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi", false, -1, done, 200, "", "hi", 2, false, 0);
    row("until the close", "HTTP/1.0 200 OK\r\n\r\nabc", true, -1, done, 200, "", "abc", 3, false, 0);
    row("close before the length", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, -1, done, 200, "",
        "abc", 3, true, 0);
    // With chunked last in Transfer-Encoding, chunked framing applies: 3 of 9 announced bytes
    // arrive before the close, so the read ends Done with endedEarly set.
    row("close inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n9\r\nabc", true, -1,
        done, 200, "", "abc", 3, true, 0);
    row("interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\n" + kHello,
        false, -1, done, 200, "", "hello", 5, false, 0);
    row("204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", false, -1, done, 204, "", "",
        0, false, 5);
    row("304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", false, -1, done, 304, "", "", 0, false, 0);
    // When chunked is not the final coding, Content-Length is ignored and the body runs until the
    // close: 3 bytes despite a length of 1.
    row("other coding runs until the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\nabc",
        true, -1, done, 200, "", "abc", 3, false, 0);

    // Lengths.
    row("one length repeated", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello", false,
        -1, done, 200, "", "hello", 5, false, 0);
    row("conflicting lengths", "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\nContent-Length: 5\r\n\r\nhello", false,
        -1, failed, 200, "conflicting Content-Length", "", 0, false, -1);
    row("conflicting list", "HTTP/1.0 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello", false, -1, failed, 200,
        "conflicting Content-Length", "", 0, false, -1);
    row("malformed length", "HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\nhello", false, -1, failed, 200,
        "malformed Content-Length", "", 0, false, -1);
    row("signed length", "HTTP/1.0 200 OK\r\nContent-Length: +5\r\n\r\nhello", false, -1, failed, 200,
        "malformed Content-Length", "", 0, false, -1);
    row("length beside chunked is ignored",
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
        false, -1, done, 200, "", "hi", 2, false, 0);

    // The body limit.
    row("limit inside a length", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(100, 'x'), false, 10,
        limited, 200, "", QByteArray(10, 'x'), 10, false, 90);
    row("limit inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + QByteArray(32, 'x'),
        false, 10, limited, 200, "", QByteArray(10, 'x'), 10, false, 22);
    row("limit until the close", "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(20, 'x'), false, 10, limited, 200, "",
        QByteArray(10, 'x'), 10, false, 10);
    // A chunk of hex a (10 bytes) exactly meets the limit of 10 and the terminating chunk follows,
    // so the state is Done rather than LimitReached.
    row("body ending at the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n",
        false, 10, done, 200, "", "0123456789", 10, false, 0);

    // Malformed answers and early ends.
    row("nothing before the close", "", true, -1, failed, 0, "connection closed before an answer", "", 0, false, -1);
    row("head cut off", "HTTP/1.1 200 OK\r\nX-A: b", true, -1, failed, 200, "connection closed in the middle of the head",
        "", 0, false, -1);
    row("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, -1, failed, 0, "malformed status line", "", 0, false, -1);
    row("status not three digits", "HTTP/1.1 2x0 OK\r\n\r\n", false, -1, failed, 0, "malformed status code", "", 0,
        false, -1);
    // Five blank lines before the status line are not skipped, and the read fails as a malformed
    // status line.
    row("stray blank lines", QByteArray("\r\n").repeated(5) + kHello, false, -1, failed, 0, "malformed status line", "",
        0, false, -1);
    // The first chunk is kept before the bad size makes the read fail.
    row("bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nxx\r\n", false, -1,
        failed, 200, "bad chunk size", "hello", 5, false, -1);
    row("line too long", "HTTP/1.0 200 OK\r\nX: " + QByteArray(HttpResponseReader::MaxLineLength, 'a') + "\r\n\r\n",
        false, -1, failed, 200, "line too long", "", 0, false, -1);
    row("too many interim answers", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(20), false, -1, failed, 100,
        "too many interim answers", "", 0, false, -1);
    row("too many header lines", "HTTP/1.0 200 OK\r\n" + QByteArray("X: y\r\n").repeated(300) + "\r\n", false, -1,
        failed, 200, "too many header lines", "", 0, false, -1);
}

void TestHttpResponse::answers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closed);
    QFETCH(qint64, limit);
    QFETCH(int, state);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QByteArray, body);
    QFETCH(qint64, bodyBytes);
    QFETCH(bool, endedEarly);
    QFETCH(int, leftover);

    // bytes.size() + 1 feeds everything at once. Pieces of 1, 2, 3 and 7 bytes split lines, line
    // ends and chunk sizes at different points, and every split must give the same result.
    for (const qsizetype piece : {bytes.size() + 1, qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7)}) {
        // keep equals the limit, or 1 MiB (1048576 bytes) when there is no limit, so that all of
        // each test body is kept.
        const Reading r = read(bytes, piece, limit, limit < 0 ? 1 << 20 : limit, closed);
        const QByteArray where = "in pieces of " + QByteArray::number(piece);
        QVERIFY2(int(r.state) == state, where);
        QVERIFY2(r.head.status == status, where);
        QVERIFY2(r.error == error, where + ": " + r.error.toUtf8());
        QVERIFY2(r.body == body, where);
        QVERIFY2(r.bodyBytes == bodyBytes, where);
        QVERIFY2(r.endedEarly == endedEarly, where);
        if (leftover >= 0)
            QVERIFY2(bytes.size() - r.consumed == leftover,
                     where + ": " + QByteArray::number(bytes.size() - r.consumed));
    }
}

void TestHttpResponse::headFields()
{
    const QByteArray bytes = "HTTP/1.1 302 Found Elsewhere\r\n"
                             "Location: /next?a=1\r\n"
                             "Set-Cookie: a=1; Path=/\r\n"
                             "set-cookie2: b=2\r\n"
                             "Proxy-Connection: Keep-Alive\r\n"
                             "Connection: upgrade, CLOSE\r\n"
                             "X-Folded: one\r\n"
                             "  two\r\n"
                             "no colon here\r\n"
                             "Content-Length: 0\r\n\r\n";
    // Fed in pieces of 5 with keep 0, so only head fields are checked.
    const Reading r = read(bytes, 5, -1, 0, false);
    QCOMPARE(r.state, State::Done);
    QCOMPARE(r.head.status, 302);
    // The reason keeps its inner blank, and the whole status line is kept as received.
    QCOMPARE(r.head.reason, QByteArray("Found Elsewhere"));
    QCOMPARE(r.head.statusLine, QByteArray("HTTP/1.1 302 Found Elsewhere"));
    QVERIFY(r.head.hasLocation);
    QCOMPARE(r.head.location, QByteArray("/next?a=1"));
    // Set-Cookie and set-cookie2 lines both count as cookies, whatever the case of the header
    // name.
    QCOMPARE(r.head.cookies, (QList<QByteArray>{"a=1; Path=/", "b=2"}));
    // keepAlive and close are both set here, from the two connection headers.
    QVERIFY(r.head.keepAlive);
    QVERIFY(r.head.close);
    QCOMPARE(r.head.contentLength, qint64(0));
    // The header lines as received, for the account of a failure.
    QVERIFY(r.head.headerText.startsWith("Location: /next?a=1\nSet-Cookie: a=1; Path=/\n"));
    QVERIFY(r.head.headerText.contains("X-Folded: one\n  two\nno colon here\n"));
}

void TestHttpResponse::boundsOnWhatIsKept()
{
    // 200 Set-Cookie lines, each over 40 bytes, to exceed both MaxCookieValues and
    // KeptHeaderBytes.
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200; ++i)
        head += "Set-Cookie: c" + QByteArray::number(i) + "=" + QByteArray(40, 'v') + "\r\n";
    const Reading r = read(head + "Content-Length: 3\r\n\r\nabc", 4096, -1, 2, false);
    QCOMPARE(r.state, State::Done);
    QCOMPARE(r.head.cookies.size(), qsizetype(HttpResponseReader::MaxCookieValues));
    // The kept cookies end with the last one sent, c199.
    QVERIFY(r.head.cookies.last().startsWith("c199="));
    QVERIFY(r.head.headerText.size() <= HttpResponseReader::KeptHeaderBytes);
    // The kept header text is cut only at a line end.
    QVERIFY(r.head.headerText.endsWith('\n'));
    // Only what was asked of the body is kept; all of it is read.
    QCOMPARE(r.body, QByteArray("ab"));
    QCOMPARE(r.bodyBytes, qint64(3));
}

QTEST_GUILESS_MAIN(TestHttpResponse)
#include "test_httpresponse.moc"
