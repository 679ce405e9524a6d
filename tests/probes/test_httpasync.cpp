// The HTTP client on the event loop: hostile peers that drip or never end
// are cut off by their bounds while other URL objects get their outcomes at
// once; IPv6; the request target as typed; the bounded cookie jar; kept
// connections when fetches overlap; abandoning fetches in flight.

#include "core/engine.h"
#include "core/records.h"
#include "peers/eventpeer.h"
#include "peers/netprobesupport.h"
#include "probes/httpclient.h"
#include "probes/urlprobe.h"

#include <QElapsedTimer>
#include <QtTest>

namespace
{

using Behaviour = EventPeer::Behaviour;

// Builds a Behaviour whose head is the given bytes, with keepOpen as given; every answer in route
// starts from it and then sets drip, delay or endless where a path needs them.
Behaviour send(const QByteArray &bytes, bool keepOpen = false)
{
    Behaviour b;
    b.head = bytes;
    b.keepOpen = keepOpen;
    return b;
}

// Picks the peer's answer from the request path alone. Paths under /echo answer like /ok, so the
// target tests can read the request line the peer received. Any path not listed gets an empty 404.
Behaviour route(const QByteArray &path)
{
    if (path == "/ok" || path.startsWith("/echo"))
        return send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    if (path == "/ka")
        return send("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", true);
    // Only the status line is sent, then one header line every 100 ms, so the head never ends and
    // the peer is never silent for the 1 s silence bound.
    if (path == "/drip-head") {
        Behaviour b = send("HTTP/1.0 200 OK\r\n");
        b.drip = "X-Slow: still coming\r\n";
        b.dripMs = 100;
        return b;
    }
    // A million announced bytes dripped one per 100 ms would take about 28 hours, so only the 2.5
    // s whole-fetch bound can end this fetch.
    if (path == "/drip-body") {
        Behaviour b = send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        b.drip = "x";
        b.dripMs = 100;
        return b;
    }
    // No length and no chunking, so the body runs until the close, and the endless flag keeps it
    // from ever closing.
    if (path == "/endless") {
        Behaviour b = send("HTTP/1.0 200 OK\r\n\r\n");
        b.endless = true;
        return b;
    }
    if (path == "/404-drip") {
        // Keep-alive and framed, so the client would read it for reuse: its
        // body comes one chunk byte at a time.
        Behaviour b = send("HTTP/1.1 404 Not Found\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n");
        b.drip = "1\r\nx\r\n";
        b.dripMs = 50;
        return b;
    }
    // 50000000 announced bytes is more than the client reads of a failure answer. The test row
    // expects the error with a bound of 0, before the live object's outcome is checked.
    if (path == "/404-huge") {
        Behaviour b = send("HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nContent-Length: 50000000\r\n\r\n");
        b.drip = "x";
        b.dripMs = 100;
        return b;
    }
    // Announces one chunk of hex 100000 (1048576) bytes and then sends without end, so a reader
    // that followed the chunk would never finish.
    if (path == "/404-endless-chunks") {
        Behaviour b = send("HTTP/1.1 404 Not Found\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "100000\r\n");
        b.endless = true;
        return b;
    }
    // Redirects to itself after 300 ms each time, so no single wait reaches the 1 s silence bound.
    // The test expects the 2.5 s fetch bound to end the chain.
    if (path == "/slow-redirect") {
        Behaviour b = send("HTTP/1.0 302 Found\r\nLocation: /slow-redirect\r\nContent-Length: 0\r\n\r\n");
        b.delayMs = 300;
        return b;
    }
    if (path == "/cookies") {
        QByteArray head = "HTTP/1.0 200 OK\r\n";
        // Static, so the count runs across every /cookies request in the process. The third
        // request in cookieJarStaysBounded sets names c3_0 to c3_249, and the test relies on these
        // names.
        static int round = 0;
        ++round;
        for (int i = 0; i < 250; ++i)
            head += "Set-Cookie: c" + QByteArray::number(round) + "_" + QByteArray::number(i) + "=" +
                    QByteArray(100, 'v') + "; Path=/\r\n";
        // Max-Age=1 makes this cookie expire one second later, which the test checks after waiting
        // 1.5 s.
        head += "Set-Cookie: brief=1; Max-Age=1; Path=/\r\n";
        return send(head + "Content-Length: 0\r\n\r\n");
    }
    return send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

// A URL record that targets the given URL, with both interval fields set to 0.
ObserverRecord urlObject(const QString &url)
{
    ObserverRecord rec = Records::newRecord(okUrl);
    rec.IntervalMin = 0;
    rec.IntervalSec = 0;
    rec.params<UrlParams>()->Target = url;
    return rec;
}

} // namespace

class TestHttpAsync : public QObject
{
    Q_OBJECT

private slots:
    void hostilePeerEndsWithinItsBound_data();
    void hostilePeerEndsWithinItsBound();
    void causesOfOrdinaryOutcomes_data();
    void causesOfOrdinaryOutcomes();
    void ipv6Literal();
    void targetGoesOutAsTyped_data();
    void targetGoesOutAsTyped();
    void redirectTargets_data();
    void redirectTargets();
    void cookieJarStaysBounded();
    void overlappingFetchesKeepTheirConnections();
    void cancelAllReportsNothing();
};

// boundMs is the longest expected time until the hostile object's error, with 2 s of slack added
// in the test. A value of 0 means the error may come before the live object's OK.
void TestHttpAsync::hostilePeerEndsWithinItsBound_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("boundMs");
    // Silence bound 1 s, whole fetch 2.5 s: the dripping peers never stay
    // silent for a second, so only the whole-fetch bound stops them.
    QTest::newRow("header drips") << "/drip-head" << "no answer within 2.5 s" << 2500;
    QTest::newRow("body drips") << "/drip-body" << "no answer within 2.5 s" << 2500;
    QTest::newRow("redirects, each slow") << "/slow-redirect" << "no answer within 2.5 s" << 2500;
    // A failure answer keeps its own cause; its body is read only up to a
    // small limit, or not at all when it announces more.
    QTest::newRow("404 whose body drips") << "/404-drip" << "HTTP 404 Not Found" << 2500;
    QTest::newRow("404 announcing a huge body") << "/404-huge" << "HTTP 404 Not Found" << 0;
    QTest::newRow("404 with an endless chunk") << "/404-endless-chunks" << "HTTP 404 Not Found" << 0;
}

// Two objects share one client: the hostile one is run first and the plain /ok one right after.
// The test checks that the second one's outcome is not held up and that the first ends within its
// bound with its own cause.
void TestHttpAsync::hostilePeerEndsWithinItsBound()
{
    QFETCH(QString, path);
    QFETCH(QString, cause);
    QFETCH(int, boundMs);
    EventPeer peer(route);
    QVERIFY(peer.isListening());
    ProbeBench bench;
    HttpClient client;
    client.setSilenceTimeout(1000);
    client.setFetchTimeout(2500);
    UrlProbe probe(bench.engine, &client);
    bench.attach(okUrl, &probe);
    bench.add(urlObject(peer.url(path)));
    bench.add(urlObject(peer.url(QStringLiteral("/ok"))));

    QElapsedTimer clock;
    clock.start();
    bench.engine.RunTest(0);
    // RunTest only starts the fetch: the status is still TEST when it returns.
    QCOMPARE(bench.status(0), QStringLiteral("TEST"));
    bench.engine.RunTest(1);
    // The live object's outcome does not wait for the hostile one.
    QTRY_COMPARE_WITH_TIMEOUT(bench.status(1), QStringLiteral("OK"), 2000);
    // For rows bounded by the fetch timeout, the hostile object must still be pending when the
    // live one is already OK, which shows the two fetches do not block each other.
    if (boundMs > 0)
        QCOMPARE(bench.status(0), QStringLiteral("TEST"));

    QTRY_COMPARE_WITH_TIMEOUT(bench.status(0), QStringLiteral("Error"), 10000);
    // For a 2500 ms bound the error must come within 4.5 s of the start; for a bound of 0, within
    // 2 s.
    QVERIFY2(clock.elapsed() < boundMs + 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(bench.engine.object(0)->cause, cause);
    QCOMPARE(bench.lastResult(0), QStringLiteral("URL Request Error"));
    // Nothing of a hostile answer is kept for the next test.
    QCOMPARE(client.fetchesInFlight(), 0);
    QTRY_COMPARE(peer.closedConnections(), peer.connections());
}

// timed tells whether responseMs must be non-negative. Only rows where the server answered have a
// time; a refused connection and a failed name lookup have none.
void TestHttpAsync::causesOfOrdinaryOutcomes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("causePattern");
    QTest::addColumn<bool>("timed");
    QTest::newRow("200") << "/ok" << "^answered in \\d+ ms$" << true;
    // A body is read only as far as a check looks, so one without an end
    // passes at once.
    QTest::newRow("endless body") << "/endless" << "^answered in \\d+ ms$" << true;
    QTest::newRow("404") << "/missing" << "^HTTP 404 Not Found$" << true;
    QTest::newRow("refused") << "refused" << "^connection refused$" << false;
    QTest::newRow("name not found") << "http://nosuchhost.invalid/" << "^name not found$" << false;
}

void TestHttpAsync::causesOfOrdinaryOutcomes()
{
    QFETCH(QString, url);
    QFETCH(QString, causePattern);
    QFETCH(bool, timed);
    EventPeer peer(route);
    if (url.startsWith(QLatin1Char('/')))
        url = peer.url(url);
    // Listening on port 0 takes a free port, and closing the server right away leaves a port on
    // loopback where a connect is refused.
    if (url == QLatin1String("refused")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        closed.close();
    }
    HttpClient client;
    // get returns the Result itself, so this test needs no event loop wait.
    const HttpClient::Result r = client.get(url);
    QVERIFY2(QRegularExpression(causePattern).match(r.cause).hasMatch(), qPrintable(r.cause));
    QCOMPARE(r.responseMs >= 0, timed);
    // outcomeFor must pass the client's cause and time through unchanged.
    const Outcome o = UrlProbe::outcomeFor(url, r);
    QCOMPARE(o.cause, r.cause);
    QCOMPARE(o.responseMs, r.responseMs);
}

void TestHttpAsync::ipv6Literal()
{
    // The peer listens on ::1 only. When the host has no IPv6 loopback, listening fails and
    // REQUIRE_PEER is given the reason.
    EventPeer peer(route, QHostAddress::LocalHostIPv6);
    REQUIRE_PEER(peer.isListening(), QStringLiteral("no IPv6 on loopback here"));
    ProbeBench bench;
    UrlProbe probe(bench.engine);
    bench.attach(okUrl, &probe);
    const QString url = peer.url(QStringLiteral("/ok"));
    QVERIFY(url.startsWith(QLatin1String("http://[::1]:")));
    bench.add(urlObject(url));
    bench.engine.RunTest(0);
    QTRY_COMPARE(bench.status(0), QStringLiteral("OK"));
    // One sink line per outcome, in the form target;;target OK;;URL Request.
    QCOMPARE(bench.sinks.lines, QStringList{url + ";;" + url + " OK;;URL Request"});
    QCOMPARE(peer.requests().size(), 1);
    // The Host header must carry the IPv6 literal in brackets together with the port.
    QVERIFY(peer.requests()[0].contains("\r\nHost: [::1]:" + QByteArray::number(peer.port()) + "\r\n"));
}

void TestHttpAsync::targetGoesOutAsTyped_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("wire");
    // Escapes are sent as typed, in their own case, and are not decoded. Only a blank and
    // non-ASCII characters are encoded, for example ü as its UTF-8 bytes %C3%BC and the blank as
    // %20.
    QTest::newRow("escapes of unreserved characters stay") << "/echo/a%7Eb/%41" << QByteArray("/echo/a%7Eb/%41");
    QTest::newRow("a stray percent stays") << "/echo/%zz" << QByteArray("/echo/%zz");
    QTest::newRow("query as typed") << "/echo?sig=a%2Fb%3D&x=%7e" << QByteArray("/echo?sig=a%2Fb%3D&x=%7e");
    QTest::newRow("blank and non-ASCII encoded") << "/echo/\u00fc x" << QByteArray("/echo/%C3%BC%20x");
    QTest::newRow("dot segments as typed") << "/echo/./a/../b" << QByteArray("/echo/./a/../b");
}

void TestHttpAsync::targetGoesOutAsTyped()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, wire);
    EventPeer peer(route);
    HttpClient client;
    // The appended fragment must not reach the wire, since the request line is compared with the
    // target without it.
    const HttpClient::Result r = client.get(peer.url(path) + QStringLiteral("#fragment"));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(peer.requests()[0].left(peer.requests()[0].indexOf("\r\n")), "GET " + wire + " HTTP/1.0");
    // The static wireTarget must give the same target that the fetch put on the request line.
    QCOMPARE(HttpClient::wireTarget(peer.url(path)), wire);
}

void TestHttpAsync::redirectTargets_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("target");
    // resolveTarget turns a Location value into the next request target. For example, ../../x
    // against /a cannot climb above the root, so it yields /x.
    QTest::newRow("absolute path kept as sent") << QByteArray("/a/b") << QByteArray("/x%7Ey?q=%41")
                                                << QByteArray("/x%7Ey?q=%41");
    QTest::newRow("relative to the folder") << QByteArray("/a/b?q") << QByteArray("c%20d") << QByteArray("/a/c%20d");
    QTest::newRow("parent folder") << QByteArray("/dir/relative") << QByteArray("../ok") << QByteArray("/ok");
    QTest::newRow("above the root stays at the root") << QByteArray("/a") << QByteArray("../../x")
                                                      << QByteArray("/x");
    QTest::newRow("query only") << QByteArray("/a/b?old") << QByteArray("?new") << QByteArray("/a/b?new");
    QTest::newRow("fragment dropped") << QByteArray("/a") << QByteArray("/b#top") << QByteArray("/b");
    QTest::newRow("absolute URL") << QByteArray("/a") << QByteArray("http://h:81/p%2F?x") << QByteArray("/p%2F?x");
    QTest::newRow("blank encoded") << QByteArray("/a") << QByteArray("/b c") << QByteArray("/b%20c");
}

void TestHttpAsync::redirectTargets()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, target);
    QCOMPARE(HttpClient::resolveTarget(base, reference), target);
}

void TestHttpAsync::cookieJarStaysBounded()
{
    // Each answer sets 250 cookies of 100 bytes and one that lives a second.
    EventPeer peer(route);
    HttpClient client;
    // Three answers set 750 large cookies in total, and each answer sets brief=1 again.
    for (int i = 0; i < 3; ++i)
        QVERIFY(client.get(peer.url(QStringLiteral("/cookies"))).ok);
    QVERIFY(client.get(peer.url(QStringLiteral("/ok"))).ok);
    // The jar holds no more than MaxPerHost cookies whatever the server sends.
    QVERIFY(client.cookieJar()->count() <= BoundedCookieJar::MaxPerHost);
    QByteArray cookieLine;
    for (const QByteArray &line : peer.requests().last().split('\n'))
        if (line.startsWith("Cookie: "))
            cookieLine = line.trimmed().mid(8);
    QVERIFY(!cookieLine.isEmpty());
    QVERIFY2(cookieLine.size() <= BoundedCookieJar::MaxLineBytes, qPrintable(QString::number(cookieLine.size())));
    QVERIFY2(cookieLine.contains("brief=1"), cookieLine.left(300).constData());
    // The newest cookies are the ones kept.
    QVERIFY(cookieLine.contains("c3_249="));
    QVERIFY(!cookieLine.contains("c1_"));

    // 1.5 s is longer than brief's Max-Age of 1 s, so it must be neither sent nor still held in
    // the jar.
    QTest::qWait(1500);
    QVERIFY(client.get(peer.url(QStringLiteral("/ok"))).ok);
    QVERIFY(!peer.requests().last().contains("brief=1"));
    for (const QNetworkCookie &c : client.cookieJar()->cookies())
        QVERIFY(c.name() != "brief");
}

void TestHttpAsync::overlappingFetchesKeepTheirConnections()
{
    // Three fetches at once open three connections; the next three reuse them.
    EventPeer peer(route);
    HttpClient client;
    for (int round = 0; round < 2; ++round) {
        int done = 0;
        for (int i = 0; i < 3; ++i)
            client.fetch(peer.url(QStringLiteral("/ka")), [&](const HttpClient::Result &r) {
                QVERIFY(r.ok);
                ++done;
            });
        QCOMPARE(done, 0); // never inside fetch()
        QTRY_COMPARE(done, 3);
        // Still 3 connections after the second round, so every fetch of round two reused a
        // connection from round one.
        QCOMPARE(peer.connections(), 3);
        // Each connection goes back to the idle pool after its answer, because /ka answers with
        // keep-alive and stays open.
        QCOMPARE(client.idleConnections(), 3);
    }
    QCOMPARE(peer.requests().size(), 6);
}

void TestHttpAsync::cancelAllReportsNothing()
{
    EventPeer peer(route);
    ProbeBench bench;
    HttpClient client;
    UrlProbe probe(bench.engine, &client);
    bench.attach(okUrl, &probe);
    // The three fetches stop at different stages: a head that never ends, a quick answer and a
    // name lookup that fails. cancelAll must abandon each of them.
    bench.add(urlObject(peer.url(QStringLiteral("/drip-head"))));
    bench.add(urlObject(peer.url(QStringLiteral("/ok"))));
    bench.add(urlObject(QStringLiteral("http://nosuchhost.invalid/")));
    for (int i = 0; i < 3; ++i)
        bench.engine.RunTest(i);
    QCOMPARE(probe.fetchesInFlight(), 3);
    probe.cancelAll();
    QCOMPARE(probe.fetchesInFlight(), 0);
    QCOMPARE(client.fetchesInFlight(), 0);
    // The wait gives any late callback the chance to run. None may report, so the statuses stay
    // TEST and the sinks stay empty.
    QTest::qWait(500);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bench.status(i), QStringLiteral("TEST"));
    QVERIFY(bench.sinks.lines.isEmpty());
    QTRY_COMPARE(peer.closedConnections(), peer.connections());

    // The probe works on afterwards.
    bench.engine.RunTest(1);
    QTRY_COMPARE(bench.status(1), QStringLiteral("OK"));
}

QTEST_GUILESS_MAIN(TestHttpAsync)
#include "test_httpasync.moc"
