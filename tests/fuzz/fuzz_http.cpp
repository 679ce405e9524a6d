// The reading of HTTP answers: status lines, headers, lengths, chunks,
// interim answers, the body limit and the peer's close. The input's first
// byte chooses how it is cut into pieces and how much body is read; the
// rest is the answer. The reader is fed directly, whole and in pieces, and
// both readings must end alike: the pieces a socket happens to deliver never
// change what an answer means. Every reading must end, consume no more than
// it was given and keep no more than its bounds.
#include "fuzzsupport.h"

#include "probes/httpresponse.h"

#include <algorithm>

namespace
{

struct Reading {
    HttpResponseReader::State state;
    int status;
    QString error;
    qint64 bodyBytes;
    QByteArray body;
    bool endedEarly;
    qsizetype consumed;
};

Reading readAnswer(QByteArrayView answer, qsizetype piece, qint64 limit, qint64 keep, bool closed)
{
    using State = HttpResponseReader::State;
    HttpResponseReader r;
    qsizetype at = 0;
    while (at < answer.size()) {
        const qsizetype offered = std::min(piece, answer.size() - at);
        const qsizetype used = r.feed(answer.sliced(at, offered));
        FUZZ_CHECK(used >= 0 && used <= offered);
        at += used;
        if (r.state() == State::HeadDone) {
            FUZZ_CHECK(r.head().status >= 100 && r.head().status <= 999);
            r.beginBody(limit, keep);
            continue;
        }
        if (used < offered) {
            // Only an answer that ended (or failed) leaves bytes behind.
            FUZZ_CHECK(r.state() != State::Head && r.state() != State::Body);
            break;
        }
    }
    if (closed && (r.state() == State::Head || r.state() == State::Body)) {
        r.endOfStream();
        FUZZ_CHECK(r.state() == State::Done || r.state() == State::Failed);
    }
    const HttpResponseReader::Head &h = r.head();
    FUZZ_CHECK(h.headerText.size() <= HttpResponseReader::KeptHeaderBytes);
    FUZZ_CHECK(h.cookies.size() <= HttpResponseReader::MaxCookieValues);
    FUZZ_CHECK(h.reason.size() <= 80 && h.statusLine.size() <= 200);
    FUZZ_CHECK(r.body().size() <= keep && r.body().size() <= r.bodyBytes());
    FUZZ_CHECK(limit < 0 || r.bodyBytes() <= limit);
    FUZZ_CHECK(r.state() != State::Failed || !r.error().isEmpty());
    return Reading{r.state(), h.status, r.error(), r.bodyBytes(), r.body(), r.endedEarly(), at};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const QByteArrayView answer(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype piece = 1 + (control & 0x0F);
    const qint64 limit = (control & 0x30) == 0 ? -1 : qint64(control & 0x30) * 4;
    const qint64 keep = (control & 0x40) ? 16 : 1 << 20;
    const bool closed = control & 0x80;

    const Reading whole = readAnswer(answer, answer.size() + 1, limit, keep, closed);
    const Reading pieces = readAnswer(answer, piece, limit, keep, closed);
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.status == pieces.status);
    FUZZ_CHECK(whole.error == pieces.error);
    FUZZ_CHECK(whole.bodyBytes == pieces.bodyBytes);
    FUZZ_CHECK(whole.body == pieces.body);
    FUZZ_CHECK(whole.endedEarly == pieces.endedEarly);
    // Where the answer ended, both leave the same bytes for the connection.
    if (whole.state != HttpResponseReader::State::Failed)
        FUZZ_CHECK(whole.consumed == pieces.consumed);
    return 0;
}
