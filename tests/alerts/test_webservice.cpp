// The requests of the web service action, byte for byte as each service
// documents them, received by a recording HTTPS server with a certificate of
// a private authority; settings that cannot send; how answers and network
// failures are judged (sent, may pass, for good) against servers that
// refuse, throttle, fail, send endless bodies or never answer.
#include "alerts/dispatcher.h"
#include "alerts/webservice.h"
#include "alerts/webservicesender.h"
#include "httppeer.h"
#include "probes/peers/webpeers.h"

#include <QSslCertificate>
#include <QTcpServer>
#include <QtTest>

namespace
{

// Builds the one alert every case sends; `alive` picks the status line. The comment holds quotes,
// angle brackets, an ampersand and a non-ASCII letter, so each preset's escaping shows up on the
// wire, and the transaction id "txn-1" ends up in the Matrix path.
WebServiceAlert sampleAlert(bool alive)
{
    WebServiceAlert a;
    a.object = QStringLiteral("db.example.com");
    a.alive = alive;
    a.status = alive ? QStringLiteral("db.example.com Connect OK") : QStringLiteral("db.example.com TCP Connect Error");
    a.dateTime = QStringLiteral("Tuesday, 5 March 2024 14:07:09");
    a.testMethod = QStringLiteral("TCP Connect");
    a.comment = QString::fromUtf8("main \"db\" <Z\u00fcrich> & co");
    a.transactionId = QStringLiteral("txn-1");
    return a;
}

// The mail text's own filling, as the dispatcher gives it.
QString fill(const QString &line, const QStringList &v)
{
    // `QStringList::value` gives an empty string past the end, so a list shorter than five is
    // padded with empty values before the dispatcher's `fillLine` sees it; `buildRequest` receives
    // this as its line filler.
    return AlertDispatcher::fillLine(line, {v.value(0), v.value(1), v.value(2), v.value(3), v.value(4)});
}

// Header lines the HTTP library adds by itself; everything else on the wire
// is ours and compared exactly.
bool libraryHeader(const QByteArray &line)
{
    // The name is the text before the first colon, lowercased. A line without a colon gets -1 from
    // `indexOf`, and `left(-1)` returns the whole line, so such a line is compared whole and is
    // never taken as a library header.
    const QByteArray name = line.left(line.indexOf(':')).toLower();
    return name == "host" || name == "content-length" || name == "connection" || name == "accept-encoding" ||
           name == "accept-language";
}

} // namespace

class TestWebService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void requestsAsDocumented_data();
    void requestsAsDocumented();
    void settingsThatCannotSend_data();
    void settingsThatCannotSend();
    void tokensStayInTheirHeader();
    void answersJudged_data();
    void answersJudged();
    void retryAfterForms_data();
    void retryAfterForms();
    void failuresOnTheWire_data();
    void failuresOnTheWire();

private:
    WebServiceOutcome sendNow(WebServiceSender &sender, const WebServiceRequest &request);

    // Made once in `initTestCase` and shared by every TLS case: the private authority, the good
    // certificate and the rogue and wrong-name ones, looked up by file name through `path`.
    WebPeers::TlsMaterial m_tls;
    // Stays empty when the TLS material was made; otherwise it holds the reason, and each case
    // that needs HTTPS skips with it.
    QString m_tlsProblem;
};

// Outside CI, a machine that cannot make certificates only skips the HTTPS cases. In CI mode the
// same failure fails the whole run, so skipped coverage is not hidden there.
void TestWebService::initTestCase()
{
    if (!m_tls.make(&m_tlsProblem)) {
        if (WebPeers::ciMode())
            QFAIL(qPrintable(m_tlsProblem));
    }
}

// Turns the callback-based `send` into a call that returns the outcome. The callback writes to
// locals captured by reference, so the event loop must run here until it has fired.
WebServiceOutcome TestWebService::sendNow(WebServiceSender &sender, const WebServiceRequest &request)
{
    WebServiceOutcome out;
    bool done = false;
    sender.send(request, [&](const WebServiceOutcome &o) {
        out = o;
        done = true;
    });
    // `QTRY_VERIFY_WITH_TIMEOUT` spins the event loop for up to 40 s and returns from its function
    // on failure, so it sits in a void lambda to keep `sendNow` able to return a value; on timeout
    // the failure is recorded and a default outcome is returned.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 40000); }();
    return out;
}

void TestWebService::requestsAsDocumented_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<bool>("alive");
    QTest::addColumn<QString>("path");      // server path or webhook path and query
    QTest::addColumn<QString>("field");     // topic, room, or webhook method
    QTest::addColumn<QStringList>("extra"); // webhook header lines, then its body template
    QTest::addColumn<QString>("secret");    // "@" stands for the peer's URL (Slack)
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QByteArray>("body");

    // The Dead message as it must appear inside a JSON string: line ends as \n escapes, quotes
    // backslash-escaped, the non-ASCII letter as raw UTF-8 bytes, and < > & left untouched.
    const QByteArray deadText = "db.example.com TCP Connect Error\\nTest: TCP Connect\\nTime: Tuesday, 5 March 2024 "
                                "14:07:09\\nComment: main \\\"db\\\" <Z\xc3\xbcrich> & co";
    const QByteArray aliveText = "db.example.com Connect OK\\nTest: TCP Connect\\nTime: Tuesday, 5 March 2024 "
                                 "14:07:09\\nComment: main \\\"db\\\" <Z\xc3\xbcrich> & co";
    // Every preset that sends a body carries this content type first and the user agent last; only
    // the token header comes between them.
    const QByteArray json = "Content-Type: application/json";
    const QByteArray agent = "User-Agent: Velmora Sentrova/1.0";

    // ntfy is posted to the server path itself, with the topic in the body rather than in the
    // path. The quoted token goes into the Bearer header unchanged. Dead gives priority 4 and
    // Alive gives 3, and the body's keys come out in alphabetical order.
    QTest::newRow("ntfy, Dead, with a token, below a path")
        << int(WebServicePreset::Ntfy) << false << "/ntfy/"
        << "alerts" << QStringList() << "tk_0123\"quoted\"" << QByteArray("POST /ntfy/ HTTP/1.1")
        << QList<QByteArray>{json, "Authorization: Bearer tk_0123\"quoted\"", agent}
        << "{\"message\":\"" + deadText + "\",\"priority\":4,\"title\":\"Dead: db.example.com\",\"topic\":\"alerts\"}";
    // With no token there is no Authorization header at all, and an empty server path is sent as
    // "/".
    QTest::newRow("ntfy, Alive, no token")
        << int(WebServicePreset::Ntfy) << true << ""
        << "alerts" << QStringList() << "" << QByteArray("POST / HTTP/1.1") << QList<QByteArray>{json, agent}
        << "{\"message\":\"" + aliveText +
               "\",\"priority\":3,\"title\":\"Alive: db.example.com\",\"topic\":"
               "\"alerts\"}";
    // Gotify appends "/message" to the server path and carries its key in X-Gotify-Key instead of
    // Authorization; Dead gives priority 8 and Alive gives 5.
    QTest::newRow("Gotify, Dead") << int(WebServicePreset::Gotify) << false << ""
                                  << "" << QStringList() << "AbCd.123" << QByteArray("POST /message HTTP/1.1")
                                  << QList<QByteArray>{json, "X-Gotify-Key: AbCd.123", agent}
                                  << "{\"message\":\"" + deadText +
                                         "\",\"priority\":8,\"title\":\"Dead: db.example.com\"}";
    // The server path "/gotify" becomes "/gotify/message", so the service can sit below a path.
    QTest::newRow("Gotify, Alive") << int(WebServicePreset::Gotify) << true << "/gotify"
                                   << "" << QStringList() << "AbCd.123" << QByteArray("POST /gotify/message HTTP/1.1")
                                   << QList<QByteArray>{json, "X-Gotify-Key: AbCd.123", agent}
                                   << "{\"message\":\"" + aliveText +
                                          "\",\"priority\":5,\"title\":\"Alive: db.example.com\"}";
    // The room id is percent-encoded as one path segment, '!' to %21, '/' to %2F and ':' to %3A,
    // so its slash cannot split the path. Matrix is the only preset using PUT and the alert's
    // transaction id, and its body puts the title line before the text.
    QTest::newRow("Matrix, room id and transaction id in the path")
        << int(WebServicePreset::Matrix) << false << ""
        << "!abc/def:example.org" << QStringList() << "syt_tok"
        << QByteArray("PUT /_matrix/client/v3/rooms/%21abc%2Fdef%3Aexample.org/send/m.room.message/txn-1 HTTP/1.1")
        << QList<QByteArray>{json, "Authorization: Bearer syt_tok", agent}
        << "{\"body\":\"Dead: db.example.com\\n" + deadText + "\",\"msgtype\":\"m.text\"}";
    // The secret is the whole webhook URL, and the request goes to its path with no token header.
    // In the expected text, & is replaced before < and > so the ampersands of &lt; and &gt; are
    // not escaped a second time.
    QTest::newRow("Slack-compatible, its markup escaped")
        << int(WebServicePreset::Slack) << false << ""
        << "" << QStringList() << "@/services/T0/B0/XyZ" << QByteArray("POST /services/T0/B0/XyZ HTTP/1.1")
        << QList<QByteArray>{json, agent}
        << "{\"text\":\"Dead: db.example.com\\n" +
               QByteArray(deadText).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") + "\"}";
    // The last element of `extra` is the body template and the rest are header lines. "X-Empty:"
    // goes out as "X-Empty: " with one space, and the query, including its encoded slash, is kept
    // as typed. Placeholders are filled with JSON-escaped values, while the template's line break
    // and spacing stay as they were.
    QTest::newRow("webhook, PUT, own headers, placeholders JSON-escaped")
        << int(WebServicePreset::Webhook) << false << "/hook?key=1&x=%2F"
        << "PUT"
        << QStringList{"X-Source: sentrova",
                       "X-Empty:", "{\"text\": \"%HostName% is %Status%\",\n \"note\": \"%comment%\", \"n\": 1}"}
        << "" << QByteArray("PUT /hook?key=1&x=%2F HTTP/1.1")
        << QList<QByteArray>{json, "X-Source: sentrova", "X-Empty: ", agent}
        << QByteArray("{\"text\": \"db.example.com is db.example.com TCP Connect Error\",\n \"note\": \"main "
                      "\\\"db\\\" <Z\xc3\xbcrich> & co\", \"n\": 1}");
    // A Content-Type of the user's own takes the place of the JSON default, and an empty template
    // yields the default five-field body.
    QTest::newRow("webhook, own content type, default body, token")
        << int(WebServicePreset::Webhook) << true << "/h"
        << "POST" << QStringList{"Content-Type: application/vnd.alert+json", ""} << "s3cret"
        << QByteArray("POST /h HTTP/1.1")
        << QList<QByteArray>{"Content-Type: application/vnd.alert+json", "Authorization: Bearer s3cret", agent}
        << QByteArray("{\"host\": \"db.example.com\", \"status\": \"db.example.com Connect OK\", \"time\": "
                      "\"Tuesday, 5 March 2024 14:07:09\", \"test\": \"TCP Connect\", \"comment\": \"main "
                      "\\\"db\\\" <Z\xc3\xbcrich> & co\"}");
    // GET sends neither body nor Content-Type, so the user agent is the only header of ours.
    QTest::newRow("webhook, GET has no body") << int(WebServicePreset::Webhook) << false << "/ping"
                                              << "GET" << QStringList{""} << "" << QByteArray("GET /ping HTTP/1.1")
                                              << QList<QByteArray>{agent} << QByteArray();
}

void TestWebService::requestsAsDocumented()
{
    QFETCH(int, preset);
    QFETCH(bool, alive);
    QFETCH(QString, path);
    QFETCH(QString, field);
    QFETCH(QStringList, extra);
    QFETCH(QString, secret);
    QFETCH(QByteArray, requestLine);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, body);
    // Skipped rather than failed when `initTestCase` could not make the certificates outside CI.
    if (!m_tlsProblem.isEmpty())
        QSKIP(qPrintable(m_tlsProblem));
    RecordingHttpPeer peer;
    QString why;
    // The peer serves the good certificate of the private authority and records each request as
    // raw bytes.
    QVERIFY2(peer.start(&why, m_tls.path("good.crt"), m_tls.path("good.key")), qPrintable(why));

    WebServiceSettings s;
    s.enabled = true;
    s.preset = WebServicePreset(preset);
    s.server = peer.url(path);
    if (s.preset == WebServicePreset::Ntfy)
        s.topic = field;
    if (s.preset == WebServicePreset::Matrix)
        s.room = field;
    // `takeLast` removes the body template from `extra`, so what remains are exactly the header
    // lines.
    if (s.preset == WebServicePreset::Webhook) {
        s.url = peer.url(path);
        s.method = field;
        s.body = extra.takeLast();
        s.headers = extra;
    }
    // Only the Slack row contains '@'. Its secret becomes the peer's base URL followed by the
    // row's path, so the whole address lives in the secret.
    secret.replace(QLatin1Char('@'), peer.url());

    WebServiceRequest request;
    QString problem;
    QVERIFY2(WebService::buildRequest(s, secret, sampleAlert(alive), fill, &request, &problem), qPrintable(problem));
    WebServiceSender sender;
    // Without the private authority the good certificate would be refused like the rogue one, and
    // no request would arrive.
    sender.addCaCertificates(QSslCertificate::fromPath(m_tls.path("ca.crt")));
    const WebServiceOutcome o = sendNow(sender, request);
    QCOMPARE(o.kind, WebServiceOutcome::Sent);
    // The peer answers 200 OK when it has no script, so any other reason here means the request
    // itself failed.
    QCOMPARE(o.reason, QStringLiteral("HTTP 200 OK"));

    // Exactly one request, which shows a success is neither retried nor sent twice.
    QCOMPARE(peer.requests().size(), 1);
    const SplitRequest got = SplitRequest::of(peer.requests().first());
    QCOMPARE(got.requestLine, requestLine);
    QList<QByteArray> ours;
    // Library headers are dropped, and the remaining lines must match in both content and order.
    for (const QByteArray &h : got.headers)
        if (!libraryHeader(h))
            ours << h;
    QVERIFY2(ours == headers, ours.join(" | ").constData());
    // The Host header shows that the peer's URL addresses the loopback interface by number.
    QCOMPARE(got.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(peer.port()));
    // Content-Length is checked only for a body, and it counts bytes: the UTF-8 letter adds two.
    if (!body.isEmpty())
        QCOMPARE(got.header("Content-Length"), QByteArray::number(body.size()));
    QCOMPARE(got.body, body);
}

void TestWebService::settingsThatCannotSend_data()
{
    QTest::addColumn<int>("preset");
    // Both server and URL receive this address; each preset reads only the one it uses.
    QTest::addColumn<QString>("address"); // server, or URL for webhooks
    QTest::addColumn<QString>("field");   // topic, room, or a header line
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("problem");    // what is refused, empty when nothing
    QTest::addColumn<QString>("incomplete"); // what is missing

    const int ntfy = int(WebServicePreset::Ntfy), gotify = int(WebServicePreset::Gotify),
              matrix = int(WebServicePreset::Matrix), slack = int(WebServicePreset::Slack),
              hook = int(WebServicePreset::Webhook);
    // A server typed without a scheme is taken as https and has no problem at all.
    QTest::newRow("all well, no scheme means https") << ntfy << "ntfy.example.org"
                                                     << "alerts"
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << "";
    // Missing fields are not a problem but are listed, comma-joined in the form's order, in
    // `missing`.
    QTest::newRow("nothing typed yet") << ntfy << ""
                                       << ""
                                       << ""
                                       << ""
                                       << ""
                                       << "the server, the topic";
    // Tokens travel in a header, so a line break inside one is refused rather than letting it
    // start a new header line.
    QTest::newRow("token with a line break") << ntfy << "https://n.example"
                                             << "alerts"
                                             << ""
                                             << "tk_a\nInjected: 1"
                                             << "line break"
                                             << "";
    QTest::newRow("token with a tab") << gotify << "https://g.example"
                                      << ""
                                      << ""
                                      << "a\tb"
                                      << "control"
                                      << "";
    // A token beyond ASCII is refused because it cannot be written into the header as it is.
    QTest::newRow("token beyond ASCII") << gotify << "https://g.example"
                                        << ""
                                        << "" << QString::fromUtf8("t\u00f6k") << "other than ASCII"
                                        << "";
    // Quotes, apostrophes and backslashes are allowed, since the token is sent as it is and never
    // quoted.
    QTest::newRow("token with quotes is a token") << gotify << "https://g.example"
                                                  << ""
                                                  << ""
                                                  << "\"it's\" a \\token\\"
                                                  << ""
                                                  << "";
    QTest::newRow("Gotify needs its token") << gotify << "https://g.example"
                                            << ""
                                            << ""
                                            << ""
                                            << ""
                                            << "application token";
    QTest::newRow("topic with a slash") << ntfy << "https://n.example"
                                        << "a/b"
                                        << ""
                                        << ""
                                        << "letters, digits"
                                        << "";
    // 65 characters, one over the limit of 64 that the problem names.
    QTest::newRow("topic too long") << ntfy << "https://n.example" << QString(65, QLatin1Char('a')) << ""
                                    << ""
                                    << "at most 64"
                                    << "";
    QTest::newRow("another scheme") << ntfy << "ftp://n.example"
                                    << "alerts"
                                    << ""
                                    << ""
                                    << "only http"
                                    << "";
    // Credentials in the address are refused; the token field is the only place a secret may go.
    QTest::newRow("a password in the address") << gotify << "https://user:pw@g.example"
                                               << ""
                                               << ""
                                               << "t"
                                               << "user name or password"
                                               << "";
    QTest::newRow("a server with a query") << gotify << "https://g.example/?token=x"
                                           << ""
                                           << ""
                                           << "t"
                                           << "no query"
                                           << "";
    // An alias starting with '#' is refused; the path needs the room's id, which the valid rows
    // start with '!'.
    QTest::newRow("Matrix alias instead of id") << matrix << "https://m.example"
                                                << "#ops:example.org"
                                                << ""
                                                << "syt"
                                                << "room's ID"
                                                << "";
    // Both missing fields are reported together, in the order room, then token.
    QTest::newRow("Matrix without room or token") << matrix << "https://m.example"
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "the room, access token";
    QTest::newRow("Slack URL missing") << slack << ""
                                       << ""
                                       << ""
                                       << ""
                                       << ""
                                       << "the webhook URL";
    // The Slack secret must parse as a web address; words with spaces are refused as not one.
    QTest::newRow("Slack URL that is none") << slack << ""
                                            << ""
                                            << ""
                                            << "hooks slack com"
                                            << "not a web address"
                                            << "";
    QTest::newRow("webhook header without colon") << hook << "https://h.example/x"
                                                  << "X-Thing sentrova"
                                                  << ""
                                                  << ""
                                                  << "not \"Name: value\""
                                                  << "";
    // The header name is matched regardless of case, and Authorization is refused because the
    // token field produces it.
    QTest::newRow("webhook sets Authorization itself") << hook << "https://h.example/x"
                                                       << "authorization: Bearer x"
                                                       << ""
                                                       << ""
                                                       << "token field"
                                                       << "";
    QTest::newRow("webhook sets Content-Length") << hook << "https://h.example/x"
                                                 << "Content-Length: 3"
                                                 << ""
                                                 << ""
                                                 << "sets the Content-Length"
                                                 << "";
    // The template is checked as JSON with its placeholders left in place, so a bare placeholder
    // is invalid while the quoted one in the next row passes.
    QTest::newRow("webhook body that is not JSON") << hook << "https://h.example/x"
                                                   << ""
                                                   << "{\"a\": %STATUS%}"
                                                   << ""
                                                   << "not JSON"
                                                   << "";
    QTest::newRow("webhook body with a placeholder in a string") << hook << "https://h.example/x"
                                                                 << ""
                                                                 << "{\"a\": \"%STATUS%\"}"
                                                                 << ""
                                                                 << ""
                                                                 << "";
}

void TestWebService::settingsThatCannotSend()
{
    QFETCH(int, preset);
    QFETCH(QString, address);
    QFETCH(QString, field);
    QFETCH(QString, body);
    QFETCH(QString, secret);
    QFETCH(QString, problem);
    QFETCH(QString, incomplete);
    WebServiceSettings s;
    s.enabled = true;
    s.preset = WebServicePreset(preset);
    // Every field is set from the row whatever the preset, so each case shows that a preset is
    // judged only by the fields it reads.
    s.server = address;
    s.url = address;
    s.topic = field;
    s.room = field;
    // Only webhooks take the field as a header line; for the other presets it serves as topic or
    // room.
    if (s.preset == WebServicePreset::Webhook && !field.isEmpty())
        s.headers = {field};
    s.body = body;
    QString missing;
    const QString got = WebService::settingsProblem(s, secret, &missing);
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
    // `missing` is compared whole, not as a substring, so its wording and order are fixed.
    QCOMPARE(missing, incomplete);
    // Settings that cannot send never make a request.
    WebServiceRequest r;
    QString why;
    // `buildRequest` must agree with `settingsProblem`: it succeeds exactly when there is neither
    // a problem nor a missing field.
    QCOMPARE(WebService::buildRequest(s, secret, sampleAlert(false), fill, &r, &why),
             problem.isEmpty() && incomplete.isEmpty());
}

// A token with quotes goes into its header as it is, and nowhere else: not
// into the address, not into the body; a token pasted with a line end is
// taken without it.
void TestWebService::tokensStayInTheirHeader()
{
    // Quotes, an apostrophe and a backslash, the characters most likely to break quoting if the
    // token were placed anywhere but its header.
    const QString token = QStringLiteral("tok\"en'with\\quotes");
    // Slack is left out because its secret is the URL itself and so necessarily appears in the
    // address.
    for (int p : {int(WebServicePreset::Ntfy), int(WebServicePreset::Gotify), int(WebServicePreset::Matrix),
                  int(WebServicePreset::Webhook)}) {
        WebServiceSettings s;
        s.enabled = true;
        s.preset = WebServicePreset(p);
        s.server = QStringLiteral("https://svc.example.org/base");
        s.url = QStringLiteral("https://svc.example.org/hook");
        s.topic = QStringLiteral("alerts");
        s.room = QStringLiteral("!r:example.org");
        WebServiceRequest r;
        QString why;
        // The trailing CR LF must be trimmed; otherwise the "line break" check would refuse this
        // token, and `endsWith` below would fail.
        QVERIFY2(WebService::buildRequest(s, token + QStringLiteral("\r\n"), sampleAlert(false), fill, &r, &why),
                 qPrintable(why));
        // Checked in encoded and decoded forms, so a percent-encoded copy of the token in the path
        // or query is caught as well.
        QVERIFY(!r.url.toString(QUrl::FullyEncoded).contains(QStringLiteral("tok")));
        QVERIFY(!r.url.path(QUrl::FullyDecoded).contains(QStringLiteral("tok")));
        QVERIFY(!r.url.query(QUrl::FullyDecoded).contains(QStringLiteral("tok")));
        QVERIFY(!r.body.contains("tok"));
        int carrying = 0;
        // Exactly one header carries the token. `endsWith` allows a prefix such as "Bearer " but
        // no suffix, so the trimmed line end must be gone.
        for (const auto &[name, value] : r.headers)
            if (value.contains("tok")) {
                ++carrying;
                QVERIFY(value.endsWith(token.toLatin1()));
            }
        QCOMPARE(carrying, 1);
        // The records name the service, never the token.
        QVERIFY(!WebService::targetText(s, token).contains(QStringLiteral("tok")));
    }
}

void TestWebService::answersJudged_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("phrase");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("retryAfterMs");

    // Three kinds: Sent, Transient (may pass, so a later try may work) and Permanent (fails for
    // good).
    const int sent = WebServiceOutcome::Sent, passes = WebServiceOutcome::Transient,
              forGood = WebServiceOutcome::Permanent;
    QTest::newRow("200") << 200 << QByteArray("OK") << QByteArray() << QByteArray("{\"id\":\"x\"}") << sent
                         << "HTTP 200 OK" << qint64(-1);
    QTest::newRow("204") << 204 << QByteArray("No Content") << QByteArray() << QByteArray() << sent
                         << "HTTP 204 No Content" << qint64(-1);
    // ntfy's "error" field is appended to the status line after a colon; its numeric codes are
    // left out.
    QTest::newRow("401 of ntfy") << 401 << QByteArray("Unauthorized") << QByteArray()
                                 << QByteArray("{\"code\":40101,\"http\":401,\"error\":\"unauthorized\"}") << forGood
                                 << "HTTP 401 Unauthorized: unauthorized" << qint64(-1);
    // Gotify's "error" and "errorDescription" are both kept, joined by ": ".
    QTest::newRow("401 of Gotify")
        << 401 << QByteArray("Unauthorized") << QByteArray()
        << QByteArray("{\"error\":\"Unauthorized\",\"errorCode\":401,\"errorDescription\":\"you need to provide a "
                      "valid access token\"}")
        << forGood << "HTTP 401 Unauthorized: Unauthorized: you need to provide a valid access token" << qint64(-1);
    // Matrix gives "errcode: error" after the status line.
    QTest::newRow("403 of Matrix") << 403 << QByteArray("Forbidden") << QByteArray()
                                   << QByteArray("{\"errcode\":\"M_FORBIDDEN\",\"error\":\"not in room\"}") << forGood
                                   << "HTTP 403 Forbidden: M_FORBIDDEN: not in room" << qint64(-1);
    // From an HTML page the tags are stripped and runs of spaces and line breaks collapse to
    // single spaces: "no  such\nhook" becomes "no such hook".
    QTest::newRow("404 page") << 404 << QByteArray("Not Found") << QByteArray()
                              << QByteArray("<html><body><h1>404</h1> no  such\nhook</body></html>") << forGood
                              << "HTTP 404 Not Found: 404 no such hook" << qint64(-1);
    // A redirect counts as final, because a request carrying a token is not sent on to another
    // address.
    QTest::newRow("redirect is not followed") << 301 << QByteArray("Moved Permanently") << QByteArray() << QByteArray()
                                              << forGood << "HTTP 301 Moved Permanently" << qint64(-1);
    QTest::newRow("400") << 400 << QByteArray("Bad Request") << QByteArray() << QByteArray("bad") << forGood
                         << "HTTP 400 Bad Request: bad" << qint64(-1);
    // 408 is Transient even though other 4xx answers are Permanent.
    QTest::newRow("408") << 408 << QByteArray("Request Timeout") << QByteArray() << QByteArray() << passes
                         << "HTTP 408 Request Timeout" << qint64(-1);
    // Retry-After seconds become milliseconds: 7 gives 7000.
    QTest::newRow("429 with seconds") << 429 << QByteArray("Too Many Requests") << QByteArray("7") << QByteArray()
                                      << passes << "HTTP 429 Too Many Requests" << qint64(7000);
    // With no Retry-After header, Matrix's retry_after_ms in the body supplies the wait, 2500 ms
    // as given.
    QTest::newRow("429 of Matrix")
        << 429 << QByteArray("Too Many Requests") << QByteArray()
        << QByteArray("{\"errcode\":\"M_LIMIT_EXCEEDED\",\"error\":\"Too many\",\"retry_after_ms\":2500}") << passes
        << "HTTP 429 Too Many Requests: M_LIMIT_EXCEEDED: Too many" << qint64(2500);
    QTest::newRow("500") << 500 << QByteArray("Internal Server Error") << QByteArray() << QByteArray() << passes
                         << "HTTP 500 Internal Server Error" << qint64(-1);
    // 120 seconds gives 120000 ms, and the reason carries no wait.
    QTest::newRow("503 with its wait") << 503 << QByteArray("Service Unavailable") << QByteArray("120") << QByteArray()
                                       << passes << "HTTP 503 Service Unavailable" << qint64(120000);
    // An empty reason phrase leaves just the code, with no trailing space.
    QTest::newRow("no reason phrase") << 502 << QByteArray() << QByteArray() << QByteArray() << passes << "HTTP 502"
                                      << qint64(-1);
}

void TestWebService::answersJudged()
{
    QFETCH(int, status);
    QFETCH(QByteArray, phrase);
    QFETCH(QByteArray, retryAfter);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QFETCH(qint64, retryAfterMs);
    // The current time is passed in, so a Retry-After given as a date can be turned into a wait.
    const WebServiceOutcome o =
        WebService::classifyAnswer(status, phrase, retryAfter, body, QDateTime::currentDateTimeUtc());
    QCOMPARE(int(o.kind), kind);
    QCOMPARE(o.reason, reason);
    QCOMPARE(o.retryAfterMs, retryAfterMs);
    // The numeric status is echoed on the outcome as well as in the reason text.
    QCOMPARE(o.status, status);
}

void TestWebService::retryAfterForms_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("ms");
    // Surrounding spaces are trimmed: " 30 " gives 30000 ms.
    QTest::newRow("seconds") << QByteArray(" 30 ") << qint64(30000);
    // Zero is a real wait of 0 ms, unlike -1, which means no wait was given.
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    // A date 60 s after the fixed now of 14:07:09 gives 60000 ms.
    QTest::newRow("date ahead") << QByteArray("Tue, 05 Mar 2024 14:08:09 GMT") << qint64(60000);
    // A date already past gives 0 rather than a negative wait.
    QTest::newRow("date gone by") << QByteArray("Tue, 05 Mar 2024 14:00:00 GMT") << qint64(0);
    // Too many seconds for the wait to hold are capped at 999999999 s, which gives 999999999000
    // ms.
    QTest::newRow("absurdly many seconds") << QByteArray("99999999999999999999") << qint64(999999999000);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("words") << QByteArray("soon") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}

void TestWebService::retryAfterForms()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, ms);
    // A fixed now on the same day as the dates above, so the expected waits can be worked out
    // exactly.
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    QCOMPARE(WebService::retryAfterMs(value, now), ms);
}

void TestWebService::failuresOnTheWire_data()
{
    QTest::addColumn<QString>("server"); // good, rogue, wrongname, none, silent, http
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");

    const int passes = WebServiceOutcome::Transient, forGood = WebServiceOutcome::Permanent;
    // The rogue certificate is not signed by the added authority, so it fails for good rather than
    // being retried.
    QTest::newRow("self-signed certificate") << "rogue" << QJsonObject() << forGood << "self-signed certificate";
    QTest::newRow("certificate for another name")
        << "wrongname" << QJsonObject() << forGood << "certificate is for another host name";
    // `freePort` gives a port with nothing listening, so the connection is refused at once; this
    // counts as Transient.
    QTest::newRow("nobody listening") << "none" << QJsonObject() << passes << "connection refused";
    // The TCP connection is accepted but TLS never starts, so the 1 s connect limit set below is
    // what ends it.
    QTest::newRow("accepts, never shakes hands") << "silent" << QJsonObject() << passes << "no connection within 1 s";
    // The handshake succeeds and the request arrives, but no answer comes, so the 3 s answer limit
    // ends it.
    QTest::newRow("never answers") << "good" << RecordingHttpPeer::noAnswer() << passes << "no answer within 3 s";
    QTest::newRow("401") << "good"
                         << RecordingHttpPeer::answer(401, "Unauthorized", {},
                                                      "{\"error\":\"unauthorized\",\"http\":401}")
                         << forGood << "HTTP 401 Unauthorized: unauthorized";
    QTest::newRow("429 names its wait") << "good"
                                        << RecordingHttpPeer::answer(429, "Too Many Requests", {{"Retry-After", "2"}})
                                        << passes << "HTTP 429 Too Many Requests";
    // The 5 MB body must not end up in the reason; it is cut short, as the check below shows.
    QTest::newRow("500 with a 5 MB body")
        << "good"
        << RecordingHttpPeer::answer(500, "Internal Server Error", {}, QString(5 * 1024 * 1024, QLatin1Char('e')))
        << passes << "HTTP 500 Internal Server Error: eeee";
    QTest::newRow("plain http when typed") << "http" << QJsonObject() << int(WebServiceOutcome::Sent) << "HTTP 200 OK";
}

void TestWebService::failuresOnTheWire()
{
    QFETCH(QString, server);
    QFETCH(QJsonObject, answer);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    if (!m_tlsProblem.isEmpty())
        QSKIP(qPrintable(m_tlsProblem));
    RecordingHttpPeer peer;
    // Declared outside the branches so it keeps listening until the send has finished.
    QTcpServer silent;
    QString url;
    QString why;
    if (server == QLatin1String("none")) {
        url = QStringLiteral("https://127.0.0.1:%1").arg(RecordingHttpPeer::freePort());
    } else if (server == QLatin1String("silent")) {
        // Connections are taken by the system and nothing is ever said.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort());
    } else if (server == QLatin1String("http")) {
        // Started without certificate files, the peer speaks plain HTTP.
        QVERIFY2(peer.start(&why), qPrintable(why));
        url = peer.url();
    } else {
        // The row's server name picks the certificate pair: good, rogue or wrongname.
        QVERIFY2(peer.start(&why, m_tls.path(server + ".crt"), m_tls.path(server + ".key")), qPrintable(why));
        url = peer.url();
    }
    // An empty answer leaves the peer's default 200 OK; rows that run no peer skip this.
    if (!answer.isEmpty())
        peer.setScript({answer});

    WebServiceSettings s;
    s.enabled = true;
    // Gotify needs only a server and a token, so the address alone decides each row.
    s.preset = WebServicePreset::Gotify;
    s.server = url;
    WebServiceRequest request;
    QVERIFY2(WebService::buildRequest(s, QStringLiteral("tok"), sampleAlert(false), fill, &request, &why),
             qPrintable(why));
    WebServiceSender sender;
    sender.addCaCertificates(QSslCertificate::fromPath(m_tls.path("ca.crt")));
    // A 1 s connect limit and a 3 s answer limit, the two numbers the silent and never-answers
    // reasons name.
    sender.setTimeouts(1000, 3000);
    const WebServiceOutcome o = sendNow(sender, request);
    QCOMPARE(int(o.kind), kind);
    // A prefix check, since the reason may add detail after what the row names.
    QVERIFY2(o.reason.startsWith(reason), qPrintable(o.reason));
    if (server == QLatin1String("rogue") || server == QLatin1String("wrongname")) {
        // Refused before a byte of the request left.
        QTRY_COMPARE(peer.failedHandshakes(), 1);
        QCOMPARE(peer.requests().size(), 0);
    }
    // Checks tied to a single row are picked out by its data tag.
    if (QTest::currentDataTag() == QByteArray("429 names its wait"))
        QCOMPARE(o.retryAfterMs, qint64(2000));
    if (QTest::currentDataTag() == QByteArray("500 with a 5 MB body"))
        QVERIFY(o.reason.size() < 300);
}

// Runs under a core application without GUI; `sendNow` relies on its event loop to drive the
// network.
QTEST_GUILESS_MAIN(TestWebService)
#include "test_webservice.moc"
