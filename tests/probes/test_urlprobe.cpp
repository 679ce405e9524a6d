// The URL probe and the shared HTTP client against real peers on loopback:
// a scripted server (exact bytes, odd and hostile answers), nginx (plain and
// TLS) and tinyproxy.

#include "core/engine.h"
#include "core/records.h"
#include "peers/scriptedserver.h"
#include "peers/webpeers.h"
#include "probes/httpclient.h"
#include "probes/urlchecks.h"
#include "probes/urlprobe.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>
#include <QtTest>

namespace
{

using Reply = ScriptedServer::Reply;

// Builds a reply of fixed bytes whose second field is false, which is all that sets it apart from
// keep() below. The step function is left empty.
Reply close(const QByteArray &bytes)
{
    return Reply{bytes, false, {}};
}

Reply keep(const QByteArray &bytes)
{
    return Reply{bytes, true, {}};
}

// Builds a reply with no fixed bytes: the step gets the peer and writes the answer itself. This
// lets an answer pause, stream without end, hang, or read the next request.
Reply streaming(std::function<void(ScriptedPeer &)> step)
{
    return Reply{{}, false, std::move(step)};
}

// The LL suffix makes the whole product 64-bit: 2 * 1024 * 1024 * 1024 = 2,147,483,648 bytes. That
// is one more than the largest 32-bit signed int, so every length built from it needs qint64.
constexpr qint64 kTwoGigabytes = 2LL * 1024 * 1024 * 1024;

// Its Content-Length of 5 matches the five bytes of "hello". Several paths, the proxy rows and the
// keyword checks rely on this exact body.
const QByteArray kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello";

// The answers of the scripted origin, by path.
Reply route(const QByteArray &path, const QByteArray &)
{
    // The request bytes (second parameter) are ignored, so the answer depends only on the path.
    // "/a%20b" is listed because the client sends a blank in a path encoded. Paths not matched
    // here fall through to the empty 404 at the end.
    if (path == "/" || path == "/ok" || path == "/a%20b" || path == "/check" || path == "/page?x=1")
        return close(kOk);
    if (path == "/ok11")
        return close("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
    if (path == "/204")
        return close("HTTP/1.0 204 No Content\r\n\r\n");
    if (path == "/304")
        return close("HTTP/1.0 304 Not Modified\r\n\r\n");
    if (path == "/404")
        return close("HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    if (path == "/500")
        return close("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    if (path == "/401")
        return close("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n");
    if (path == "/407")
        return close("HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    // Two interim 100 answers come first, the second carrying a header, then kOk. The client
    // passes only if it skips each 1xx and reads the 200 that follows on the same connection.
    if (path == "/continue")
        return close("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n" + kOk);
    // An interim 103 is the only answer before the close. finalAnswerDecides expects failure,
    // because no final status ever arrives.
    if (path == "/103")
        return close("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n");
    // The chunk sizes are hex. "5" carries "hello", and "1a" (26, with an extension to ignore)
    // carries the alphabet. The "0" chunk ends the body, followed by a trailer line, for 31 body
    // bytes in all.
    if (path == "/chunked")
        return close("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5\r\nhello\r\n1a; ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: 1\r\n\r\n");
    // There is no Content-Length, so the 100,000-byte body can only end when the connection
    // closes.
    if (path == "/closebody")
        return close("HTTP/1.0 200 OK\r\n\r\n" + QByteArray(100000, 'x'));
    // The answer promises 1000 bytes but sends only the 10 of "only ten b" before closing. The
    // matching row expects this short body to pass.
    if (path == "/shortbody")
        return close("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nonly ten b");
    if (path == "/lf")
        return close("HTTP/1.0 200 OK\nContent-Length: 2\n\nhi");
    if (path == "/redirect")
        return close("HTTP/1.0 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n");
    // From /dir/relative, "../ok" resolves to /ok, so the second request goes to a path that
    // answers 200.
    if (path == "/dir/relative")
        return close("HTTP/1.0 301 Moved\r\nLocation: ../ok\r\n\r\n");
    if (path == "/redirect404")
        return close("HTTP/1.0 307 Temporary Redirect\r\nLocation: /404\r\n\r\n");
    if (path == "/redirectftp")
        return close("HTTP/1.0 302 Found\r\nLocation: ftp://127.0.0.1/file\r\n\r\n");
    if (path == "/302noloc")
        return close("HTTP/1.0 302 Found\r\nContent-Length: 0\r\n\r\n");
    // A 200 that carries Location is still followed. The row expects 2 requests, and a failure
    // because the target is /404.
    if (path == "/200loc")
        return close("HTTP/1.0 200 OK\r\nLocation: /404\r\nContent-Length: 0\r\n\r\n");
    // The 300 ms sleep in the peer's step sets a floor that slowAnswer checks against responseMs.
    if (path == "/slow")
        return streaming([](ScriptedPeer &p) {
            QThread::msleep(300);
            p.send(kOk);
        });
    // The path redirects to itself forever. redirectLoopEndsAfterFifteenRequests shows where the
    // client stops.
    if (path == "/loop")
        return close("HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
    // "zz" is not a hex chunk size, so the body cannot be framed after "hello".
    if (path == "/badchunk")
        return close("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nxx\r\n0\r\n\r\n");
    if (path == "/badlength")
        return close("HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\nhello");
    if (path == "/garbage")
        return close("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    if (path == "/http09")
        return close("<html>no status line</html>\r\n");
    if (path == "/nothing")
        return close({});
    // A single header line of 1024 * 1024 = 1,048,576 bytes, sent in one step. The row expects the
    // client to refuse it rather than buffer it whole.
    if (path == "/longline")
        return streaming(
            [](ScriptedPeer &p) { p.send("HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(1024 * 1024, 'a') + "\r\n\r\n"); });
    // The header block is never ended by a blank line. Blocks of 100 header lines are sent until
    // the server stops or a send fails, that is, until the client gives up and closes.
    if (path == "/endlessheaders")
        return streaming([](ScriptedPeer &p) {
            // If the status line cannot be sent, the step returns without streaming anything.
            if (!p.send("HTTP/1.0 200 OK\r\n"))
                return;
            const QByteArray block = QByteArray("X-Again: and again\r\n").repeated(100);
            while (!p.stopping() && p.send(block)) {
            }
        });
    // Together with /statusonly and /stall, this stalls at a different point: before the status
    // line, after it, or 10 bytes into a 100-byte body. silenceBoundEndsStalledAnswers uses all
    // three.
    if (path == "/silent")
        return streaming([](ScriptedPeer &p) { p.hang(); });
    if (path == "/statusonly")
        return streaming([](ScriptedPeer &p) {
            p.send("HTTP/1.0 200 OK\r\n");
            p.hang();
        });
    if (path == "/stall")
        return streaming([](ScriptedPeer &p) {
            p.send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
            p.hang();
        });
    // The answer asks for keep-alive and announces 2 GB. The zeros are streamed only if the header
    // went out. bodyReadOnlyUpToTheLimit checks that the client stops reading at its limit.
    if (path == "/huge")
        return streaming([](ScriptedPeer &p) {
            if (p.send("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                       QByteArray::number(kTwoGigabytes) + "\r\n\r\n"))
                p.sendZeros(kTwoGigabytes);
        });
    if (path == "/conflicting")
        return streaming([](ScriptedPeer &p) {
            // Two lengths: which one ends the body is anybody's guess.
            if (p.send("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(kTwoGigabytes) +
                       "\r\nContent-Length: 5\r\n\r\nhello"))
                p.sendZeros(kTwoGigabytes);
        });
    // The two values in one list disagree, so the row expects failure. In /repeated-length below,
    // every value is 5, and that row passes.
    if (path == "/conflicting-list")
        return close("HTTP/1.0 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello");
    if (path == "/repeated-length")
        return close("HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello");
    // "Set-cookie2", spelled with a lower-case c, is still taken as a cookie. The shared-cookie
    // test expects both values sent back as "sid=abc123; lang=en".
    if (path == "/setcookie")
        return close("HTTP/1.0 200 OK\r\nSet-Cookie: sid=abc123; Path=/\r\n"
                     "Set-cookie2: lang=en; Version=1; Path=/\r\nContent-Length: 0\r\n\r\n");
    // The cookie arrives on a 302. The redirected request to /check must already carry "hop=1".
    if (path == "/cookieredirect")
        return close("HTTP/1.0 302 Found\r\nSet-Cookie: hop=1; Path=/\r\nLocation: /check\r\n\r\n");
    // keep-alive
    if (path == "/ka")
        return keep("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\n\r\nhello");
    // A chunked body of "abc" ends with the zero chunk. The connection can be reused only after
    // the client has read that far.
    if (path == "/ka-chunked")
        return keep("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\n\r\n");
    // The keep-alive is promised through Proxy-Connection, in capitals. The row expects 1
    // connection, so both the header and its value are matched without regard to case.
    if (path == "/ka-proxyheader")
        return keep("HTTP/1.0 200 OK\r\nProxy-Connection: KEEP-ALIVE\r\nContent-Length: 0\r\n\r\n");
    // The server would keep the connection, but the answer does not ask for it. The client closes,
    // and two gets need 2 connections.
    if (path == "/noka")
        return keep("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    // The headers promise keep-alive, yet close() ends the connection.
    // keptConnectionClosedByServerIsReplaced expects the next get to open a new one.
    if (path == "/ka-then-close")
        return close("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello");
    if (path == "/ka-drop-second")
        return streaming([](ScriptedPeer &p) {
            // Promises keep-alive, then drops the connection when the next
            // request arrives, as a server whose idle time ran out just then.
            p.send("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello");
            p.readRequest();
        });
    // The 3-byte body "abc" of the redirect must be read in full. Only then can the request for
    // /ka follow on the same connection, as the row expecting 1 connection requires.
    if (path == "/ka-redirect")
        return keep("HTTP/1.0 302 Found\r\nConnection: keep-alive\r\nLocation: /ka\r\nContent-Length: 3\r\n\r\nabc");
    return close("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

// Reads VmHWM, the peak resident set size in kB, from the Linux /proc/self/status file. A line
// "VmHWM:    51234 kB" yields 51234. It returns -1 when the file cannot be opened or has no such
// line.
qint64 peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Builds the exact bytes the client must send, in its fixed order: request line (always HTTP/1.0),
// connection line, Content-Type, Host, Accept, User-Agent, then Cookie only when one is given, and
// the blank line. requestBytes compares byte for byte, so any reordering breaks it.
QByteArray expectedRequest(const QByteArray &target, const QByteArray &connectionLine, const QByteArray &host,
                           const QByteArray &cookie = {})
{
    return "GET " + target + " HTTP/1.0\r\n" + connectionLine +
           "\r\n"
           "Content-Type: text/html\r\n"
           "Host: " +
           host +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Velmora Sentrova)\r\n" +
           (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") + "\r\n";
}

// An event sink that keeps every appended line, so tests can count log lines and check how each
// one ends.
class RecordingEvents : public EventSink
{
public:
    void appendLine(const QString &line) override { lines << line; }
    QStringList lines;
};

// An alert sink that keeps each dispatched alert with its position, text and alive flag, in order
// of arrival.
class RecordingAlerts : public AlertSink
{
public:
    struct Alert {
        int position;
        QString text;
        bool alive;
    };
    void dispatchAlert(int position, const QString &text, bool alive) override
    {
        alerts.push_back({position, text, alive});
    }
    std::vector<Alert> alerts;
};

// Makes an okUrl record that points at the given URL. The proxy fields default to an empty host
// and port 0.
ObserverRecord urlRecord(const QString &url, const QString &proxy = {}, qint32 proxyPort = 0)
{
    ObserverRecord rec = Records::newRecord(okUrl);
    rec.IntervalMin = 0; // tested only when asked
    rec.IntervalSec = 0;
    UrlParams *p = rec.params<UrlParams>();
    p->Target = url;
    p->ProxyServer = proxy;
    p->ProxyPort = proxyPort;
    return rec;
}

// In CI mode a peer that could not be started fails the test; elsewhere it skips it. QFAIL returns
// from the test function, so QSKIP is not reached after it. The do/while(false) makes the macro
// one statement, usable after an unbraced if.
#define REQUIRE_PEER(ok, why)                                                                                          \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            if (WebPeers::ciMode())                                                                                    \
                QFAIL(qPrintable(why));                                                                                \
            QSKIP(qPrintable(why));                                                                                    \
        }                                                                                                              \
    } while (false)

} // namespace

// Runs the URL probe, HttpClient, status lists and checks against peers on loopback. Tests needing
// nginx, TLS or tinyproxy skip or fail through REQUIRE_PEER when those could not be set up.
class TestUrlProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rejectsUnusableUrls_data();
    void rejectsUnusableUrls();
    void finalAnswerDecides_data();
    void finalAnswerDecides();
    void redirectLoopEndsAfterFifteenRequests();
    void requestBytes_data();
    void requestBytes();
    void cookiesAreSharedBetweenObjects();
    void keepAlive_data();
    void keepAlive();
    void keptConnectionClosedByServerIsReplaced_data();
    void keptConnectionClosedByServerIsReplaced();
    void changingHostClosesConnection();
    void silenceBoundEndsStalledAnswers_data();
    void silenceBoundEndsStalledAnswers();
    void bodyReadOnlyUpToTheLimit();
    void nginxPageAndMissingPage();
    void https_data();
    void https();
    void throughTinyproxy();
    void probeReportsOutcomeChanges();

    void statusLists_data();
    void statusLists();
    void checksAsSettings();
    void checkFailure_data();
    void checkFailure();
    void acceptedStatuses_data();
    void acceptedStatuses();
    void keywords_data();
    void keywords();
    void certificateExpiry_data();
    void certificateExpiry();
    void slowAnswer();
    void accountOfAFailure_data();
    void accountOfAFailure();
    void checksReachTheProbe();

private:
    // This server is shared by many tests, so each one that counts requests calls clearRecords()
    // first.
    std::unique_ptr<ScriptedServer> m_origin;
    WebPeers::TlsMaterial m_tls;
    // m_tlsReady and m_tlsWhy tell later tests whether certificate material exists and why not.
    // They are passed to REQUIRE_PEER.
    bool m_tlsReady = false;
    QString m_tlsWhy;
    // Certificates of an authority of their own, expiring in 3 and 30 days,
    // served on nginx's TLS sites 3 and 4.
    WebPeers::TlsMaterial m_expiring;
    // Loaded from the expiring set's longca.crt. certificateExpiry trusts it so that sites 3 and 4
    // verify and only their expiry decides.
    QList<QSslCertificate> m_longCa;
    WebPeers::NginxPeer m_nginx;
    bool m_nginxReady = false;
    QString m_nginxWhy;
};

// Order matters. TLS material is made before nginx starts, because the sites are handed to
// start(). The site list order fixes the indices used later: 0 good, 1 rogue, 2 wrongname, 3
// expires3, 4 expires30. If TLS fails, the list stays empty and nginx serves plain HTTP only.
void TestUrlProbe::initTestCase()
{
    m_origin = std::make_unique<ScriptedServer>(route);
    QVERIFY(m_origin->isListening());

    m_tlsReady = m_tls.make(&m_tlsWhy) && m_expiring.makeExpiring({3, 30}, &m_tlsWhy);
    QList<WebPeers::NginxPeer::TlsSite> sites;
    if (m_tlsReady) {
        for (const char *name : {"good", "rogue", "wrongname"})
            sites << WebPeers::NginxPeer::TlsSite{m_tls.path(QLatin1String(name) + QLatin1String(".crt")),
                                                  m_tls.path(QLatin1String(name) + QLatin1String(".key"))};
        for (const char *name : {"expires3", "expires30"})
            sites << WebPeers::NginxPeer::TlsSite{m_expiring.path(QLatin1String(name) + QLatin1String(".crt")),
                                                  m_expiring.path(QLatin1String(name) + QLatin1String(".key"))};
        m_longCa = QSslCertificate::fromPath(m_expiring.path(QStringLiteral("longca.crt")));
    }
    // The extra locations give fixed 401, 302 and 503 answers, which acceptedStatuses uses.
    m_nginx.setExtraConfig("location = /status401 { return 401 \"denied\\n\"; } "
                           "location = /status302 { return 302 /index.html; } "
                           "location = /status503 { return 503 \"busy\\n\"; }");
    m_nginxReady = m_nginx.start(sites, &m_nginxWhy);
    if (m_nginxReady) {
        // A maintenance page, and a 2 GB file (sparse: zeros but for two
        // markers) with one marker inside the first 1 MiB and one beyond.
        WebPeers::writeFile(m_nginx.root() + QLatin1String("/maintenance.html"),
                            "<html><body>Down for maintenance</body></html>\n");
        QFile big(m_nginx.root() + QLatin1String("/big.bin"));
        // The && chain stops at the first failing step, whose error is then reported. resize()
        // makes a 2 GB file without writing zeros. The late marker sits at BodyLimit + 10, just
        // past what the client reads, and the early one at 512 KiB, well inside.
        m_nginxReady = big.open(QIODevice::WriteOnly) && big.resize(kTwoGigabytes) && big.seek(512 * 1024) &&
                       big.write("early-marker") > 0 && big.seek(HttpClient::BodyLimit + 10) &&
                       big.write("late-marker") > 0;
        if (!m_nginxReady)
            m_nginxWhy = QStringLiteral("cannot write the 2 GB test file: ") + big.errorString();
    }
}

// nginx is stopped before the origin is reset, so both peers are gone before the test ends.
void TestUrlProbe::cleanupTestCase()
{
    m_nginx.stop();
    m_origin.reset();
}

// Every row must fail before any bytes reach the origin. "no scheme" and "ftp" use the origin's
// live port, so a count of zero shows the client refused the URL; it does not just mean nothing
// was listening.
void TestUrlProbe::rejectsUnusableUrls_data()
{
    QTest::addColumn<QString>("url");
    const QString port = QString::number(m_origin->port());
    QTest::newRow("empty") << QString();
    QTest::newRow("no host") << QStringLiteral("http:///ok");
    QTest::newRow("scheme only") << QStringLiteral("http://");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:") + port + QStringLiteral("/ok");
    QTest::newRow("port 70000") << QStringLiteral("http://127.0.0.1:70000/ok");
    QTest::newRow("port 0") << QStringLiteral("http://127.0.0.1:0/ok");
    QTest::newRow("space in host") << QStringLiteral("http://127.0.0 .1:") + port + QStringLiteral("/ok");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:") + port + QStringLiteral("/ok");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
}

// Checks three things: the failure, a nonempty error text, and zero requests seen by the origin.
void TestUrlProbe::rejectsUnusableUrls()
{
    QFETCH(QString, url);
    m_origin->clearRecords();
    HttpClient client;
    const HttpClient::Result r = client.get(url);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    QCOMPARE(m_origin->requests().size(), 0);
}

// The requests column counts every request of one get, redirects included. It is checked against
// both the client's own count and what the origin saw.
void TestUrlProbe::finalAnswerDecides_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<int>("requests");
    auto row = [](const char *name, const char *path, bool pass, int requests) {
        QTest::newRow(name) << QString::fromLatin1(path) << pass << requests;
    };

    row("200", "/ok", true, 1);
    row("HTTP/1.1 status line", "/ok11", true, 1);
    row("204 without body", "/204", true, 1);
    row("100 answers skipped", "/continue", true, 1);
    row("chunked body", "/chunked", true, 1);
    row("body up to close", "/closebody", true, 1);
    row("close before Content-Length", "/shortbody", true, 1);
    row("bare LF line ends", "/lf", true, 1);
    row("blank in path is encoded", "/a b", true, 1);
    row("304", "/304", false, 1);
    row("404", "/404", false, 1);
    row("500", "/500", false, 1);
    row("401 at once", "/401", false, 1);
    row("407", "/407", false, 1);
    row("final 1xx", "/103", false, 1);
    row("redirect to 200", "/redirect", true, 2);
    row("relative redirect", "/dir/relative", true, 2);
    row("redirect to 404", "/redirect404", false, 2);
    row("Location on a 200 redirects", "/200loc", false, 2);
    row("redirect to ftp", "/redirectftp", false, 1);
    row("3xx without Location", "/302noloc", false, 1);
    row("bad chunk size", "/badchunk", false, 1);
    row("bad Content-Length", "/badlength", false, 1);
    row("conflicting Content-Length lines", "/conflicting", false, 1);
    row("conflicting Content-Length list", "/conflicting-list", false, 1);
    row("one length repeated", "/repeated-length", true, 1);
    row("garbage status line", "/garbage", false, 1);
    row("no status line", "/http09", false, 1);
    row("closed before status line", "/nothing", false, 1);
    row("1 MB header line", "/longline", false, 1);
    row("endless headers", "/endlessheaders", false, 1);
}

// Using both counts catches a client that follows a redirect without counting it, or that counts a
// request it never sent.
void TestUrlProbe::finalAnswerDecides()
{
    QFETCH(QString, path);
    QFETCH(bool, pass);
    QFETCH(int, requests);
    m_origin->clearRecords();
    HttpClient client;
    const HttpClient::Result r = client.get(m_origin->url(path));
    QVERIFY2(r.ok == pass, qPrintable(r.error));
    QCOMPARE(r.requests, requests);
    QCOMPARE(m_origin->requests().size(), requests);
}

// The final answer is the 15th 302, yet r.ok is true and status is 302: hitting the limit ends the
// get with the last answer, not with an error.
void TestUrlProbe::redirectLoopEndsAfterFifteenRequests()
{
    // The fifteenth answer is taken as final although it redirects again.
    m_origin->clearRecords();
    HttpClient client;
    const HttpClient::Result r = client.get(m_origin->url(QStringLiteral("/loop")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 302);
    QCOMPARE(m_origin->requests().size(), 15);
}

void TestUrlProbe::requestBytes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray hostPort = "127.0.0.1:" + QByteArray::number(m_origin->port());
    QTest::newRow("direct, fragment dropped") << m_origin->url(QStringLiteral("/page?x=1#top")) << false
                                              << expectedRequest("/page?x=1", "Connection: keep-alive", hostPort);
    QTest::newRow("direct, blank encoded") << m_origin->url(QStringLiteral("/a b")) << false
                                           << expectedRequest("/a%20b", "Connection: keep-alive", hostPort);
    QTest::newRow("direct, no path") << QStringLiteral("http://") + hostPort << false
                                     << expectedRequest("/", "Connection: keep-alive", hostPort);
    // The scripted server stands in for the proxy: it sees exactly what a
    // proxy would be sent.
    QTest::newRow("proxy, port 80") << QStringLiteral("http://127.0.0.1/page?x=1") << true
                                    << expectedRequest("http://127.0.0.1/page?x=1", "Proxy-Connection: keep-alive",
                                                       "127.0.0.1");
    QTest::newRow("proxy, other port") << QStringLiteral("http://localhost:8080/ok") << true
                                       << expectedRequest("http://localhost:8080/ok", "Proxy-Connection: keep-alive",
                                                          "localhost:8080");
}

// setProxy points at the origin's own port, so the origin records the proxy-form request.
void TestUrlProbe::requestBytes()
{
    QFETCH(QString, url);
    QFETCH(bool, viaProxy);
    QFETCH(QByteArray, expected);
    m_origin->clearRecords();
    HttpClient client;
    if (viaProxy)
        client.setProxy(QStringLiteral("127.0.0.1"), m_origin->port());
    const HttpClient::Result r = client.get(url);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QList<QByteArray> seen = m_origin->requests();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first(), expected);
}

// Needs a second loopback address to tell "same host" from "another host". The engine's probe uses
// this client, so its cookie store is the one checked, and the later direct get reuses it.
void TestUrlProbe::cookiesAreSharedBetweenObjects()
{
    ScriptedServer otherHost(route, "127.0.0.2");
    if (!otherHost.isListening())
        QSKIP("127.0.0.2 is not usable here");
    m_origin->clearRecords();

    MonitorEngine engine;
    HttpClient client;
    UrlProbe probe(engine, &client);
    engine.setProbe(okUrl, &probe);

    // Object 1's server sets two cookies (Set-Cookie and Set-cookie2)...
    const QString setter = m_origin->url(QStringLiteral("/setcookie"));
    engine.AppendObject(urlRecord(setter), setter);
    // QTRY_COMPARE keeps processing events until the status matches or its timeout runs out.
    // Waiting for the first object ensures the cookies are set before objects 2 and 3 are added.
    QTRY_COMPARE(engine.object(0)->status, QStringLiteral("OK"));

    // ...which object 2 sends to the same host, and object 3 to another
    // host does not.
    const QString checker = m_origin->url(QStringLiteral("/check"));
    engine.AppendObject(urlRecord(checker), checker);
    const QString other = otherHost.url(QStringLiteral("/check"));
    engine.AppendObject(urlRecord(other), other);
    QTRY_COMPARE(engine.object(1)->status, QStringLiteral("OK"));
    QTRY_COMPARE(engine.object(2)->status, QStringLiteral("OK"));

    const QByteArray hostPort = "127.0.0.1:" + QByteArray::number(m_origin->port());
    // Request 0 came from the setter, so request 1 is object 2's. value() returns an empty array
    // for a missing index, so a missing request fails the compare instead of crashing.
    QCOMPARE(m_origin->requests().value(1),
             expectedRequest("/check", "Connection: keep-alive", hostPort, "sid=abc123; lang=en"));
    QVERIFY(!otherHost.requests().value(0).contains("Cookie:"));

    // A cookie given with a redirect goes with the redirected request.
    m_origin->clearRecords();
    QVERIFY(client.get(m_origin->url(QStringLiteral("/cookieredirect"))).ok);
    // Request 0 is the redirect itself, and request 1 is the follow-up to /check that must carry
    // the new cookie.
    const QByteArray redirected = m_origin->requests().value(1);
    QVERIFY(redirected.contains("\r\nCookie: "));
    QVERIFY(redirected.contains("hop=1"));
}

// The connections column counts connections the server accepted over two gets of the same path.
void TestUrlProbe::keepAlive_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("connections");
    auto row = [](const char *name, const char *path, int connections) {
        QTest::newRow(name) << QString::fromLatin1(path) << connections;
    };

    row("Connection: Keep-Alive", "/ka", 1);
    row("chunked, keep-alive", "/ka-chunked", 1);
    row("Proxy-Connection: KEEP-ALIVE", "/ka-proxyheader", 1);
    row("redirect and target on one connection", "/ka-redirect", 1);
    row("no keep-alive header", "/noka", 2);
}

// Each row gets a fresh server, so its connection count starts at zero.
void TestUrlProbe::keepAlive()
{
    // Two tests of the same host and port share one connection when the
    // answers ask for it.
    QFETCH(QString, path);
    QFETCH(int, connections);
    ScriptedServer server(route);
    HttpClient client;
    const HttpClient::Result first = client.get(server.url(path));
    const HttpClient::Result second = client.get(server.url(path));
    QVERIFY2(first.ok && second.ok, qPrintable(first.error + second.error));
    QCOMPARE(server.connections(), connections);
}

void TestUrlProbe::keptConnectionClosedByServerIsReplaced_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("closed while idle") << QStringLiteral("/ka-then-close");
    QTest::newRow("closed when the next request came") << QStringLiteral("/ka-drop-second");
}

// r.requests stays 1: replacing the lost connection is not counted as another request. The server
// sees 2 connections in both rows.
void TestUrlProbe::keptConnectionClosedByServerIsReplaced()
{
    // The server promised keep-alive but closed the connection before the
    // next test's answer: that test still succeeds, over a new connection.
    QFETCH(QString, path);
    ScriptedServer server(route);
    HttpClient client;
    QVERIFY(client.get(server.url(path)).ok);
    QThread::msleep(100); // no events run: the client finds out by itself
    const HttpClient::Result r = client.get(server.url(path));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.requests, 1);
    QCOMPARE(server.connections(), 2);
}

// Getting from the second server closes the kept connection to the first. Going back therefore
// makes the first server accept a second connection, while the second server saw one.
void TestUrlProbe::changingHostClosesConnection()
{
    ScriptedServer first(route), second(route);
    HttpClient client;
    QVERIFY(client.get(first.url(QStringLiteral("/ka"))).ok);
    QVERIFY(client.hasOpenConnection());
    QVERIFY(client.get(second.url(QStringLiteral("/ka"))).ok);
    QVERIFY(client.get(first.url(QStringLiteral("/ka"))).ok);
    QCOMPARE(first.connections(), 2);
    QCOMPARE(second.connections(), 1);
}

void TestUrlProbe::silenceBoundEndsStalledAnswers_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("silent after accept") << QStringLiteral("/silent");
    QTest::newRow("status line, then nothing") << QStringLiteral("/statusonly");
    QTest::newRow("body stalls") << QStringLiteral("/stall");
}

// The 300 ms silence bound ends each stalled answer, and the connection must not be kept
// afterwards. For /stall that is 10 of 100 body bytes, which would leave the stream unframed for a
// next request.
void TestUrlProbe::silenceBoundEndsStalledAnswers()
{
    QFETCH(QString, path);
    HttpClient client;
    client.setSilenceTimeout(300);
    const HttpClient::Result r = client.get(m_origin->url(path));
    QVERIFY(!r.ok);
    QVERIFY(!client.hasOpenConnection());
}

// The allowed growth of 64 * 1024 kB is 64 MiB, far below the 2 GB sent. A client that stored the
// body would exceed it. Both bodyBytes and the stored body must equal BodyLimit exactly, with
// bodyCut set.
void TestUrlProbe::bodyReadOnlyUpToTheLimit()
{
    // A 2 GB body streamed by the peer: the client reads what a check looks
    // at, then closes the connection (although the answer asked to keep it)
    // instead of reading, or storing, the rest.
#if defined(__SANITIZE_ADDRESS__)
    const bool measureMemory = false; // the sanitizer's quarantine holds freed memory back
#else
    const bool measureMemory = true;
#endif
    const qint64 before = peakRssKb();
    HttpClient client;
    HttpClient::FetchOptions keep;
    keep.keepBody = true;
    const HttpClient::Result r = client.get(m_origin->url(QStringLiteral("/huge")), keep);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.bodyBytes, HttpClient::BodyLimit);
    QCOMPARE(r.body.size(), HttpClient::BodyLimit);
    QVERIFY(r.bodyCut);
    QVERIFY(!client.hasOpenConnection());
    if (measureMemory) {
        const qint64 grown = peakRssKb() - before;
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 kB").arg(grown)));
    }
}

// Four gets on one client check reuse of one nginx connection. A connections count of 0 is what
// the reused connection gives on the second and fourth get.
void TestUrlProbe::nginxPageAndMissingPage()
{
    REQUIRE_PEER(m_nginxReady, m_nginxWhy);
    HttpClient client;
    HttpClient::Result r = client.get(m_nginx.url(QStringLiteral("/index.html")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 200);
    // nginx keeps the connection for an HTTP/1.0 keep-alive request.
    QVERIFY(client.hasOpenConnection());
    r = client.get(m_nginx.url(QStringLiteral("/")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.connections, 0);
    r = client.get(m_nginx.url(QStringLiteral("/missing.html")));
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 404);
    // The failure's body was read, so the connection serves the next test.
    r = client.get(m_nginx.url(QStringLiteral("/index.html")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.connections, 0);
}

// Site indices follow the order set up in initTestCase. The localhost row checks that name
// matching works for a name as well as an address. Rows 1 and 2 fail even with the test authority
// trusted.
void TestUrlProbe::https_data()
{
    QTest::addColumn<int>("site");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<bool>("pass");
    auto row = [](const char *name, int site, const char *host, bool trust, bool pass) {
        QTest::newRow(name) << site << QString::fromLatin1(host) << trust << pass;
    };

    row("trusted certificate", 0, "127.0.0.1", true, true);
    row("trusted certificate, by name", 0, "localhost", true, true);
    row("authority not trusted", 0, "127.0.0.1", false, false);
    row("self-signed certificate", 1, "127.0.0.1", true, false);
    row("certificate for another name", 2, "127.0.0.1", true, false);
}

// The test authority is added only when the row trusts it. With it absent, the good site must fail
// like an unknown issuer.
void TestUrlProbe::https()
{
    QFETCH(int, site);
    QFETCH(QString, host);
    QFETCH(bool, trustTestCa);
    QFETCH(bool, pass);
    REQUIRE_PEER(m_tlsReady, m_tlsWhy);
    REQUIRE_PEER(m_nginxReady, m_nginxWhy);
    REQUIRE_PEER(QSslSocket::supportsSsl(), QStringLiteral("Qt has no TLS backend (package libssl3)"));

    HttpClient client;
    if (trustTestCa)
        client.addCaCertificates(QSslCertificate::fromPath(m_tls.path(QStringLiteral("ca.crt"))));
    const QString url = QStringLiteral("https://%1:%2/index.html").arg(host).arg(m_nginx.tlsPort(site));
    const HttpClient::Result r = client.get(url);
    QVERIFY2(r.ok == pass, qPrintable(r.error));
}

// This probe makes its own client, reached through client(), so the CA is added there for the
// https tunnel. The origin sees one request: tinyproxy forwards it in origin form, and the
// "HTTP/1." prefix accepts either version.
void TestUrlProbe::throughTinyproxy()
{
    REQUIRE_PEER(m_nginxReady, m_nginxWhy);
    WebPeers::TinyproxyPeer proxy;
    QString why;
    REQUIRE_PEER(proxy.start(&why), why);

    MonitorEngine engine;
    UrlProbe probe(engine);
    engine.setProbe(okUrl, &probe);
    if (m_tlsReady)
        probe.client().addCaCertificates(QSslCertificate::fromPath(m_tls.path(QStringLiteral("ca.crt"))));

    // nginx's page and a missing page, and the scripted origin, which shows
    // what the proxy forwarded.
    m_origin->clearRecords();
    const QString page = m_nginx.url(QStringLiteral("/index.html"));
    const QString missing = m_nginx.url(QStringLiteral("/missing.html"));
    const QString scripted = m_origin->url(QStringLiteral("/ok"));
    engine.AppendObject(urlRecord(page, QStringLiteral("127.0.0.1"), proxy.port()), page);
    engine.AppendObject(urlRecord(missing, QStringLiteral("127.0.0.1"), proxy.port()), missing);
    engine.AppendObject(urlRecord(scripted, QStringLiteral("127.0.0.1"), proxy.port()), scripted);
    QTRY_COMPARE(engine.object(0)->status, QStringLiteral("OK"));
    QTRY_COMPARE(engine.object(1)->status, QStringLiteral("Error"));
    QTRY_COMPARE(engine.object(2)->status, QStringLiteral("OK"));
    QCOMPARE(m_origin->requests().size(), 1);
    QVERIFY(m_origin->requests().first().startsWith("GET /ok HTTP/1."));
    QVERIFY(m_origin->requests().first().contains("User-Agent: Mozilla/3.0 (compatible; Velmora Sentrova)\r\n"));

    // https goes through a CONNECT tunnel.
    if (m_tlsReady && QSslSocket::supportsSsl()) {
        const QString secure = m_nginx.tlsUrl(0, QStringLiteral("/index.html"));
        engine.AppendObject(urlRecord(secure, QStringLiteral("127.0.0.1"), proxy.port()), secure);
        // Object 3 exists only when TLS is ready. The unreachable object below is therefore found
        // by count() - 1, not by a fixed index.
        QTRY_COMPARE(engine.object(3)->status, QStringLiteral("OK"));
    }

    // A proxy that is not there fails the test.
    const QString unreachable = m_nginx.url(QStringLiteral("/index.html"));
    // freePort() is used here as a proxy port with no listener, so connecting to the proxy fails
    // and the object ends in Error.
    engine.AppendObject(urlRecord(unreachable, QStringLiteral("127.0.0.1"), WebPeers::freePort()), unreachable);
    QTRY_COMPARE(engine.object(engine.count() - 1)->status, QStringLiteral("Error"));
}

// The first OK writes one log line and one live alert. After the target is switched to /404, three
// failing runs add only one more line and one alert, each marked not alive. The expected line ends
// with URL, URL and result, then the type.
void TestUrlProbe::probeReportsOutcomeChanges()
{
    MonitorEngine engine;
    RecordingEvents events;
    RecordingAlerts alerts;
    engine.setEventSink(&events);
    engine.setAlertSink(&alerts);
    UrlProbe probe(engine);
    engine.setProbe(okUrl, &probe);

    const QString good = m_origin->url(QStringLiteral("/ok"));
    engine.AppendObject(urlRecord(good), QStringLiteral("caption"));
    ObserverObject *o = engine.object(0);
    QTRY_COMPARE(o->status, QStringLiteral("OK"));
    QCOMPARE(o->record.LastResult, QStringLiteral("OK"));
    QCOMPARE(events.lines.size(), 1);
    QVERIFY(events.lines[0].endsWith(";;" + good + ";;" + good + " OK;;URL Request"));
    QCOMPARE(alerts.alerts.size(), size_t(1));
    QCOMPARE(alerts.alerts[0].text, QStringLiteral("caption URL Request OK"));
    QVERIFY(alerts.alerts[0].alive);

    // Failing three times logs and alerts once; the Status cell says "Error".
    const QString bad = m_origin->url(QStringLiteral("/404"));
    o->record.params<UrlParams>()->Target = bad;
    for (int i = 0; i < 3; ++i) {
        engine.RunTest(0);
        QTRY_COMPARE(o->status, QStringLiteral("Error"));
    }
    QCOMPARE(o->record.LastResult, QStringLiteral("URL Request Error"));
    QCOMPARE(events.lines.size(), 2);
    QVERIFY(events.lines[1].endsWith(";;" + bad + ";;" + bad + " URL Request Error;;URL Request"));
    QCOMPARE(alerts.alerts.size(), size_t(2));
    QCOMPARE(alerts.alerts[1].text, QStringLiteral("caption URL Request Error"));
    QVERIFY(!alerts.alerts[1].alive);
}

// The result column holds the normalized form on success: blanks removed and "204-204" collapsed
// to "204". On refusal it holds the reason. "200-" is refused as an empty code (""), and a leading
// sign is refused.
void TestUrlProbe::statusLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result"); // the plain form, or the reason for refusing
    QTest::newRow("blank: no list") << "  " << true << "";
    QTest::newRow("codes and ranges") << " 200-299, 401 ,418" << true << "200-299,401,418";
    QTest::newRow("blanks around the dash") << "300 - 399" << true << "300-399";
    QTest::newRow("a range of one") << "204-204" << true << "204";
    QTest::newRow("words") << "ok" << false << "\"ok\" is not a status code.";
    QTest::newRow("below 100") << "99" << false << "99 is not a status code: codes run from 100 to 999.";
    QTest::newRow("four digits") << "1000" << false << "1000 is not a status code: codes run from 100 to 999.";
    QTest::newRow("backwards range") << "299-200" << false << "The range 299-200 ends before it starts.";
    QTest::newRow("open range") << "200-" << false << "\"\" is not a status code.";
    QTest::newRow("empty entry") << "200,,300" << false << "An entry between commas is empty.";
    QTest::newRow("trailing comma") << "200," << false << "An entry between commas is empty.";
    QTest::newRow("sign") << "+200" << false << "\"+200\" is not a status code.";
}

// Every accepted list must parse again from its own toString() and compare equal, so the stored
// form round-trips.
void TestUrlProbe::statusLists()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, result);
    StatusCodes codes;
    QString why;
    QCOMPARE(StatusCodes::parse(text, &codes, &why), ok);
    QCOMPARE(ok ? codes.toString() : why, result);
    if (ok) {
        StatusCodes again;
        QVERIFY(StatusCodes::parse(codes.toString(), &again, nullptr));
        QCOMPARE(again, codes);
    }
}

// All keys carry the "url." prefix. keywordAbsent is stored as "1", and the keyword with quotes, a
// comma and non-ASCII letters round-trips unchanged through both the string map and the variant
// map.
void TestUrlProbe::checksAsSettings()
{
    // No checks store nothing, and nothing read back is no checks.
    QVERIFY(UrlChecks().toMap().isEmpty());
    QVERIFY(UrlChecks::fromMap({}).isEmpty());

    UrlChecks checks;
    QVERIFY(StatusCodes::parse(QStringLiteral("200-299,401"), &checks.status));
    checks.keyword = QStringLiteral("Grüße, \"quoted\"=1");
    checks.keywordAbsent = true;
    checks.certDays = 14;
    checks.slowerMs = 800;
    const QMap<QString, QString> map = checks.toMap();
    QCOMPARE(map, (QMap<QString, QString>{{"url.status", "200-299,401"},
                                          {"url.keyword", checks.keyword},
                                          {"url.keywordAbsent", "1"},
                                          {"url.certDays", "14"},
                                          {"url.slowerMs", "800"}}));
    QCOMPARE(UrlChecks::fromMap(map), checks);
    QCOMPARE(UrlChecks::fromVariantMap(checks.toVariantMap()), checks);

    // Keys of others are left alone; a value that does not parse leaves its
    // check off and says so; the others still count.
    QMap<QString, QString> damaged = map;
    damaged.insert(QStringLiteral("ping.echoes"), QStringLiteral("5"));
    damaged.insert(QStringLiteral("url.status"), QStringLiteral("2xx"));
    damaged.insert(QStringLiteral("url.certDays"), QStringLiteral("soon"));
    QStringList problems;
    const UrlChecks back = UrlChecks::fromMap(damaged, &problems);
    QCOMPARE(problems, (QStringList{"url.status: \"2xx\" is not a status code.",
                                    "url.certDays: \"soon\" is not a whole number."}));
    QVERIFY(back.status.isEmpty());
    QCOMPARE(back.certDays, 0);
    QCOMPARE(back.keyword, checks.keyword);
    QCOMPARE(back.slowerMs, 800);
}

// certSecondsLeft of -1 stands for no certificate. Worked: 5 * 86400 - 30 = 431,970 s reads as 5
// days, 86,460 s as 1 day, and 3600 s as less than a day. At exactly 800 ms the check passes; only
// slower fails, and 1240 is printed as "1,240". When certificate, keyword and speed all fail, the
// certificate cause wins.
void TestUrlProbe::checkFailure_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("bodyCut");
    QTest::addColumn<qint64>("responseMs");
    QTest::addColumn<qint64>("certSecondsLeft"); // -1: no certificate
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<int>("certDays");
    QTest::addColumn<int>("slowerMs");
    QTest::addColumn<QString>("cause");
    const qint64 day = 86400;
    auto row = [](const char *name, const QByteArray &body, bool cut, qint64 ms, qint64 cert, const char *keyword,
                  bool absent, int certDays, int slowerMs, const char *cause) {
        QTest::newRow(name) << body << cut << ms << cert << QString::fromUtf8(keyword) << absent << certDays << slowerMs
                            << QString::fromUtf8(cause);
    };
    row("no checks", "page", false, 9000, day, "", false, 0, 0, "");
    row("keyword there", "the page", false, 10, -1, "page", false, 0, 0, "");
    // "Page" does not match "the page", so the keyword match is case-sensitive.
    row("keyword missing", "the page", false, 10, -1, "Page", false, 0, 0, "keyword \"Page\" not found");
    // With bodyCut set, the cause names the limit, since the keyword may lie in the part never
    // read.
    row("keyword beyond what was read", "zeros", true, 10, -1, "marker", false, 0, 0,
        "keyword \"marker\" not found in the first 1 MiB");
    row("keyword that must not be there", "Down for maintenance", false, 10, -1, "maintenance", true, 0, 0,
        "keyword \"maintenance\" found");
    row("keyword in UTF-8", "Grüße", false, 10, -1, "Grüße", false, 0, 0, "");
    row("certificate in 5 days", "", false, 10, 5 * day - 30, "", false, 14, 0, "certificate expires in 5 days");
    row("certificate in 1 day", "", false, 10, day + 60, "", false, 14, 0, "certificate expires in 1 day");
    row("certificate in hours", "", false, 10, 3600, "", false, 14, 0, "certificate expires in less than a day");
    row("certificate beyond the days", "", false, 10, 15 * day, "", false, 14, 0, "");
    row("no certificate over http", "", false, 10, -1, "", false, 14, 0, "");
    row("slower", "", false, 1240, -1, "", false, 0, 800, "answered in 1,240 ms, slower than 800 ms");
    row("just in time", "", false, 800, -1, "", false, 0, 800, "");
    row("the certificate first", "x", false, 5000, 2 * day, "y", false, 7, 800, "certificate expires in 2 days");
}

// A fixed now of 1,800,000,000 s since the epoch keeps the expiry arithmetic independent of the
// clock. Both expiry fields get the same time. outcomeFor passes exactly when checkFailure finds
// nothing, keeps r.cause then, and gives details only on failure.
void TestUrlProbe::checkFailure()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, bodyCut);
    QFETCH(qint64, responseMs);
    QFETCH(qint64, certSecondsLeft);
    QFETCH(QString, keyword);
    QFETCH(bool, absent);
    QFETCH(int, certDays);
    QFETCH(int, slowerMs);
    QFETCH(QString, cause);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    HttpClient::Result r;
    r.ok = true;
    r.body = body;
    r.bodyCut = bodyCut;
    r.responseMs = responseMs;
    r.cause = QStringLiteral("answered in %1 ms").arg(responseMs);
    if (certSecondsLeft >= 0)
        r.trace.chainExpiry = r.trace.certExpiry = now.addSecs(certSecondsLeft);
    UrlChecks checks;
    checks.keyword = keyword;
    checks.keywordAbsent = absent;
    checks.certDays = certDays;
    checks.slowerMs = slowerMs;
    QCOMPARE(UrlProbe::checkFailure(checks, r, now), cause);
    const Outcome o = UrlProbe::outcomeFor(QStringLiteral("http://x/"), r, checks, now);
    QCOMPARE(o.pass, cause.isEmpty());
    QCOMPARE(o.cause, cause.isEmpty() ? r.cause : cause);
    QCOMPARE(o.details.isEmpty(), cause.isEmpty());
}

// A listed status is accepted as final even when it is a redirect, so the 301-302 row stops after
// 1 request. With only 200 listed, the 302 is followed to /index.html for 2 requests. With no
// list, 401 fails.
void TestUrlProbe::acceptedStatuses_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("cause"); // of a failure
    QTest::newRow("no list, 200") << "" << "/index.html" << true << 1 << "";
    QTest::newRow("no list, 401") << "" << "/status401" << false << 1 << "HTTP 401 Unauthorized";
    QTest::newRow("401 listed") << "200-299,401" << "/status401" << true << 1 << "";
    QTest::newRow("200 not listed") << "401" << "/index.html" << false << 1 << "HTTP 200 OK";
    QTest::newRow("503 in a range") << "500-599" << "/status503" << true << 1 << "";
    QTest::newRow("redirect followed") << "200" << "/status302" << true << 2 << "";
    QTest::newRow("listed redirect is final") << "301-302" << "/status302" << true << 1 << "";
}

// accepts is set only for a nonempty list. With no list, the client's own judgment of a status
// applies, as in the "no list" rows.
void TestUrlProbe::acceptedStatuses()
{
    QFETCH(QString, list);
    QFETCH(QString, path);
    QFETCH(bool, pass);
    QFETCH(int, requests);
    QFETCH(QString, cause);
    REQUIRE_PEER(m_nginxReady, m_nginxWhy);
    StatusCodes codes;
    QVERIFY(StatusCodes::parse(list, &codes));
    HttpClient::FetchOptions options;
    if (!codes.isEmpty())
        options.accepts = [codes](int status) { return codes.contains(status); };
    HttpClient client;
    const HttpClient::Result r = client.get(m_nginx.url(path), options);
    QVERIFY2(r.ok == pass, qPrintable(r.cause));
    QCOMPARE(r.requests, requests);
    if (!pass)
        QCOMPARE(r.cause, cause);
}

// The big.bin rows use the markers written in initTestCase: the early one at 512 KiB is found, and
// the late one past BodyLimit is not.
void TestUrlProbe::keywords_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<QString>("cause"); // empty: passes
    QTest::newRow("on the page") << "/index.html" << "Sentrova test page" << false << "";
    QTest::newRow("not on the page") << "/index.html" << "maintenance" << false << "keyword \"maintenance\" not found";
    QTest::newRow("must not be there, is") << "/maintenance.html" << "maintenance" << true
                                           << "keyword \"maintenance\" found";
    QTest::newRow("must not be there, is not") << "/index.html" << "maintenance" << true << "";
    QTest::newRow("2 GB body, early") << "/big.bin" << "early-marker" << false << "";
    QTest::newRow("2 GB body, beyond 1 MiB") << "/big.bin" << "late-marker" << false
                                             << "keyword \"late-marker\" not found in the first 1 MiB";
}

// keepBody keeps the read bytes in r.body, which checkFailure searches for the keyword.
void TestUrlProbe::keywords()
{
    QFETCH(QString, path);
    QFETCH(QString, keyword);
    QFETCH(bool, absent);
    QFETCH(QString, cause);
    REQUIRE_PEER(m_nginxReady, m_nginxWhy);
    HttpClient client;
    HttpClient::FetchOptions options;
    options.keepBody = true;
    const HttpClient::Result r = client.get(m_nginx.url(path), options);
    QVERIFY2(r.ok, qPrintable(r.cause));
    // Only the first 1 MiB of a long body is read; its connection is closed.
    QVERIFY(r.bodyBytes <= HttpClient::BodyLimit);
    if (path == QLatin1String("/big.bin")) {
        QCOMPARE(r.bodyBytes, HttpClient::BodyLimit);
        QVERIFY(!client.hasOpenConnection());
    }
    UrlChecks checks;
    checks.keyword = keyword;
    checks.keywordAbsent = absent;
    QCOMPARE(UrlProbe::checkFailure(checks, r, QDateTime::currentDateTimeUtc()), cause);
}

// Site 3 serves the certificate expiring in 3 days, and site 4 the one expiring in 30. A certDays
// of 0 turns the check off. A warning fires when the days left are within certDays: 3 against 7
// and 30 against 31 fail, while 3 against 2 and 30 against 7 pass.
void TestUrlProbe::certificateExpiry_data()
{
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("certDays");
    QTest::addColumn<QString>("cause");
    QTest::newRow("3 days left, warned at 7") << 3 << 7 << "certificate expires in 3 days";
    QTest::newRow("3 days left, warned at 2") << 3 << 2 << "";
    QTest::newRow("3 days left, no check") << 3 << 0 << "";
    QTest::newRow("30 days left, warned at 7") << 4 << 7 << "";
    QTest::newRow("30 days left, warned at 31") << 4 << 31 << "certificate expires in 30 days";
}

// Only m_longCa is trusted, the authority of the expiring certificates, so the TLS handshake
// passes and the expiry check alone decides. On failure, the details carry the subject's expiry,
// the issuer and the TLS version.
void TestUrlProbe::certificateExpiry()
{
    QFETCH(int, site);
    QFETCH(int, certDays);
    QFETCH(QString, cause);
    REQUIRE_PEER(m_tlsReady, m_tlsWhy);
    REQUIRE_PEER(m_nginxReady, m_nginxWhy);
    REQUIRE_PEER(QSslSocket::supportsSsl(), QStringLiteral("Qt has no TLS backend (package libssl3)"));
    HttpClient client;
    client.addCaCertificates(m_longCa);
    const HttpClient::Result r = client.get(m_nginx.tlsUrl(site, QStringLiteral("/index.html")));
    QVERIFY2(r.ok, qPrintable(r.cause));
    UrlChecks checks;
    checks.certDays = certDays;
    const Outcome o = UrlProbe::outcomeFor(QStringLiteral("https://x/"), r, checks);
    QCOMPARE(o.pass, cause.isEmpty());
    if (!cause.isEmpty()) {
        QCOMPARE(o.cause, cause);
        QVERIFY2(o.details.contains(QStringLiteral("\ncertificate subject: expires in ")), qPrintable(o.details));
        QVERIFY(o.details.contains(QStringLiteral("\ncertificate issuer: Sentrova Long Test CA\n")));
        QVERIFY(o.details.contains(QStringLiteral("\nTLS version: TLS 1.")));
    }
}

// The answer takes at least 300 ms. Against 100 ms it fails with a cause matched by pattern,
// allowing thousands separators, and against 60,000 ms it passes.
void TestUrlProbe::slowAnswer()
{
    HttpClient client;
    const HttpClient::Result r = client.get(m_origin->url(QStringLiteral("/slow")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.responseMs >= 300);
    UrlChecks checks;
    checks.slowerMs = 100;
    const Outcome slow = UrlProbe::outcomeFor(QStringLiteral("http://x/"), r, checks);
    QVERIFY(!slow.pass);
    QVERIFY2(QRegularExpression(QStringLiteral("^answered in [0-9,]+ ms, slower than 100 ms$")).match(slow.cause).hasMatch(),
             qPrintable(slow.cause));
    checks.slowerMs = 60000;
    QVERIFY(UrlProbe::outcomeFor(QStringLiteral("http://x/"), r, checks).pass);
}

// Each pattern must match at least one line of the failure's details. The lines may come in any
// order, and lines not named are allowed.
void TestUrlProbe::accountOfAFailure_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QStringList>("expected"); // patterns, each matching one line
    QTest::newRow("404 from nginx") << "nginx404"
                                    << QStringList{"^URL: http://127\\.0\\.0\\.1:\\d+/missing\\.html$",
                                                   "^failure: HTTP 404 Not Found$",
                                                   "^address: 127\\.0\\.0\\.1:\\d+ connected$", "^connect: \\d+ ms$",
                                                   "^first byte: \\d+ ms$", "^status line: HTTP/1\\.1 404 Not Found$",
                                                   "^header: Server: nginx"};
    QTest::newRow("refused") << "refused"
                             << QStringList{"^failure: connection refused$",
                                            "^address: 127\\.0\\.0\\.1:\\d+ connection refused$"};
    QTest::newRow("untrusted certificate") << "rogue"
                                           << QStringList{"^failure: TLS: self-signed certificate$",
                                                          "^certificate subject: 127\\.0\\.0\\.1$",
                                                          "^certificate expires: \\d{4}-\\d\\d-\\d\\d "};
    QTest::newRow("after a redirect") << "redirect404"
                                      << QStringList{"^URL: http://127\\.0\\.0\\.1:\\d+/404$", "^requests: 2$",
                                                     "^status line: HTTP/1\\.0 404 Not Found$",
                                                     "^header: Content-Length: 9$"};
}

// Every row fails, and each details line must be a "name: value" pair. The rogue row first
// requires nginx and then TLS, because it moves to site 1, whose certificate is self-signed.
void TestUrlProbe::accountOfAFailure()
{
    QFETCH(QString, which);
    QFETCH(QStringList, expected);
    QString url;
    if (which == QLatin1String("nginx404") || which == QLatin1String("rogue")) {
        REQUIRE_PEER(m_nginxReady, m_nginxWhy);
        url = m_nginx.url(QStringLiteral("/missing.html"));
        if (which == QLatin1String("rogue")) {
            REQUIRE_PEER(m_tlsReady && QSslSocket::supportsSsl(), m_tlsWhy);
            url = m_nginx.tlsUrl(1, QStringLiteral("/index.html"));
        }
    } else if (which == QLatin1String("refused")) {
        url = QStringLiteral("http://127.0.0.1:%1/").arg(WebPeers::freePort());
    } else {
        url = m_origin->url(QStringLiteral("/redirect404"));
    }
    HttpClient client;
    const HttpClient::Result r = client.get(url);
    QVERIFY(!r.ok);
    const Outcome o = UrlProbe::outcomeFor(url, r);
    const QStringList lines = o.details.split(QLatin1Char('\n'));
    for (const QString &pattern : expected) {
        const QRegularExpression re(pattern);
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return re.match(l).hasMatch(); }),
                 qPrintable(pattern + QStringLiteral(" in:\n") + o.details));
    }
    // A line without ": " would mean the account has a line outside the name-value form.
    for (const QString &line : lines)
        QVERIFY2(line.contains(QStringLiteral(": ")), qPrintable(line));
}

// Objects added before setProbe are not tested. Their checks can therefore be filled in by id
// first, and each RunTest then sees them through the lookup. kOk's body is "hello", so that
// keyword passes and "Welcome" fails.
void TestUrlProbe::checksReachTheProbe()
{
    // Three objects on the same page: one whose keyword is on it passes, one
    // whose keyword is not fails with its own cause and an account, and one
    // without checks passes with no account.
    MonitorEngine engine;
    UrlProbe probe(engine);
    QMap<int, Outcome> seen;
    // Outcomes are kept by position, so each object's outcome can be read no matter which test
    // finishes first.
    QObject::connect(&engine, &MonitorEngine::outcomeReported,
                     [&](int position, const Outcome &o, bool) { seen.insert(position, o); });
    QMap<quint64, UrlChecks> checksOf;
    probe.setChecksLookup([&](const ObserverObject &o) { return checksOf.value(o.id); });

    const QString page = m_origin->url(QStringLiteral("/ok"));
    for (const char *caption : {"on the page", "missing", "plain"})
        engine.AppendObject(urlRecord(page), QString::fromLatin1(caption)); // no probe yet: not tested
    checksOf[engine.object(0)->id].keyword = QStringLiteral("hello");
    checksOf[engine.object(1)->id].keyword = QStringLiteral("Welcome");
    engine.setProbe(okUrl, &probe);
    for (int i = 0; i < 3; ++i)
        engine.RunTest(i);
    QTRY_COMPARE(seen.size(), 3);
    QVERIFY2(seen[0].pass, qPrintable(seen[0].cause));
    QVERIFY(!seen[1].pass);
    QCOMPARE(seen[1].cause, QStringLiteral("keyword \"Welcome\" not found"));
    QCOMPARE(engine.object(1)->status, QStringLiteral("Error"));
    QCOMPARE(engine.object(1)->record.LastResult, QStringLiteral("URL Request Error"));
    QVERIFY(seen[1].details.contains(QStringLiteral("\nstatus line: HTTP/1.0 200 OK\n")));
    QVERIFY(seen[2].pass);
    QVERIFY(seen[0].details.isEmpty() && seen[2].details.isEmpty());
}

// QTEST_GUILESS_MAIN gives a main with a QCoreApplication, with no GUI. The .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestUrlProbe)
#include "test_urlprobe.moc"
