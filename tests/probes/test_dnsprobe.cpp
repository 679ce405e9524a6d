// The DNS record probe against dnsmasq on loopback: each record type, the
// expected value, names and records that do not exist, an answer too large
// for a datagram, a server that never answers and one where nothing
// listens; and the DNS messages themselves, well formed and hostile.

#include "peers/dnsmasqpeer.h"
#include "peers/netprobesupport.h"
#include "probes/dnsprobe.h"

#include <QNetworkDatagram>
#include <QTemporaryFile>

#include <unistd.h>

namespace
{

// The object carrying a DNS record test: its Target is the host of the log
// line and the name looked up unless the checks name another.
ObserverRecord carrier(const QString &host)
{
    ObserverRecord rec = Records::newRecord(okPing);
    rec.IntervalMin = 0;
    rec.IntervalSec = 0;
    rec.setTarget(host);
    return rec;
}

// Spaces are removed before decoding, so the byte strings in these tests can be grouped by field
// for reading.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

} // namespace

// Runs the probe end to end against a dnsmasq peer that is started once for the whole case. It
// also calls the message builder, the parser, the settings map and the server-text parser
// directly, with no network involved.
class TestDnsProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void records_data();
    void records();
    void serverFailures_data();
    void serverFailures();
    void cancelAllReportsNothing();

    void queryOnTheWire();
    void hostileMessages_data();
    void hostileMessages();
    void checksSettings();
    void serverTexts_data();
    void serverTexts();
    void systemResolver();

private:
    // Runs one test of an object whose checks are given; the outcome.
    Outcome runOne(ProbeBench &bench, DnsRecordProbe &probe, const QString &host, const DnsChecks &checks);

    DnsmasqPeer m_dns;
    // Set once by initTestCase. Every test that needs the peer passes it to REQUIRE_PEER, together
    // with m_dns.error as the reason.
    bool m_up = false;
};

// Runs once before any test function. A failed start does not stop the case; it is only recorded
// in m_up.
void TestDnsProbe::initTestCase() { m_up = m_dns.start(); }

Outcome TestDnsProbe::runOne(ProbeBench &bench, DnsRecordProbe &probe, const QString &host, const DnsChecks &checks)
{
    // Each reported outcome overwrites last, so the value returned is the final report of the run.
    // It stays default-constructed if no report arrives.
    Outcome last;
    QObject::connect(&bench.engine, &MonitorEngine::outcomeReported, &bench.engine,
                     [&last](int, const Outcome &o, bool) { last = o; });
    // The lookup ignores the object and returns the given checks. They are copied into the lambda
    // so they outlive this call.
    probe.setChecksLookup([checks](const ObserverObject &) { return checks; });
    bench.attach(okPing, &probe);
    // add returns the position of the new record, and both RunTest and settle take that same
    // position.
    const int position = bench.add(carrier(host));
    bench.engine.RunTest(position);
    // QVERIFY returns from the function it sits in, and runOne must return an Outcome. Wrapping it
    // in a lambda that is called at once lets a failure end only the lambda, while the test is
    // still marked failed.
    [&] { QVERIFY(bench.settle(position)); }();
    return last;
}

void TestDnsProbe::records_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("cause"); // a pattern
    // The two A answers may come back in either order, so this pattern accepts both orders.
    const QString both = QStringLiteral("(10\\.0\\.0\\.1, 10\\.0\\.0\\.3|10\\.0\\.0\\.3, 10\\.0\\.0\\.1)");
    QTest::newRow("A, any answer") << "www.sntdns.test" << "A" << "" << true << "^answers " + both + "$";
    // The type is given in lower case here, and an expected value that equals just one of the
    // answers is enough to pass.
    QTest::newRow("A, one of the answers") << "www.sntdns.test" << "a" << "10.0.0.3" << true << "^answers ";
    QTest::newRow("A, none of the answers") << "www.sntdns.test" << "A" << "10.0.0.2" << false
                                            << "^answers " + both + ", expected 10\\.0\\.0\\.2$";
    QTest::newRow("A through an alias") << "alias.sntdns.test" << "A" << "10.0.0.1" << true << "^answers ";
    // The expected address is written differently from the answer text, so the match must compare
    // addresses rather than strings.
    QTest::newRow("AAAA, written another way") << "www.sntdns.test" << "AAAA" << "fd00:0:0::1" << true
                                               << "^answers fd00::1$";
    // Letter case and a final dot on the expected name are both ignored when comparing.
    QTest::newRow("CNAME, letter case and final dot") << "alias.sntdns.test" << "CNAME" << "WWW.sntdns.test."
                                                      << true << "^answers www\\.sntdns\\.test$";
    // Giving only the host matches an MX record whose host agrees, whatever its preference. Giving
    // the whole record, as in the next row, makes the preference count too.
    QTest::newRow("MX, its host") << "sntdns.test" << "MX" << "mail.sntdns.test" << true
                                  << "^answers (10 mail\\.sntdns\\.test, 20 backup|20 backup\\.sntdns\\.test, 10 mail)";
    QTest::newRow("MX, the whole record") << "sntdns.test" << "MX" << "20 backup.sntdns.test" << true << "^answers ";
    QTest::newRow("MX, the wrong preference") << "sntdns.test" << "MX" << "30 backup.sntdns.test" << false
                                              << ", expected 30 backup\\.sntdns\\.test$";
    QTest::newRow("no MX record for the name") << "www.sntdns.test" << "MX" << "" << false << "^no MX record$";
    QTest::newRow("TXT") << "sntdns.test" << "TXT" << "v=spf1 -all" << true << "^answers v=spf1 -all$";
    // The cause shows each of the two strings of the answer cut to 80 characters and followed by
    // three dots.
    QTest::newRow("TXT too large for a datagram: over TCP") << "big.sntdns.test" << "TXT" << DnsmasqPeer::bigText()
                                                             << true << "^answers (a{80}|e{80})\\.\\.\\., (a{80}|e{80})\\.\\.\\.$";
    QTest::newRow("SRV, host and port") << "_sip._udp.sntdns.test" << "SRV" << "sip.sntdns.test:5060" << true
                                        << "^answers 0 5 5060 sip\\.sntdns\\.test$";
    QTest::newRow("no such name") << "nosuch.sntdns.test" << "A" << "" << false << "^no such name$";
    QTest::newRow("a type the probe does not know") << "www.sntdns.test" << "PTR" << "" << false
                                                    << "^record type PTR is not supported$";
    // A label may hold at most 63 bytes, so this name is refused before any question is sent.
    QTest::newRow("a label longer than 63 bytes") << QString(64, u'x') + ".sntdns.test" << "A" << "" << false
                                                  << "is no name that can be looked up$";
}

void TestDnsProbe::records()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, expected);
    QFETCH(bool, pass);
    QFETCH(QString, cause);
    // Each row needs the dnsmasq peer, so the check waits until the row's data has been fetched.
    REQUIRE_PEER(m_up, m_dns.error);
    ProbeBench bench;
    DnsRecordProbe probe(&bench.engine);
    DnsChecks checks;
    checks.name = name;
    checks.type = type;
    checks.expected = expected;
    checks.server = m_dns.server();
    // The host differs from the looked-up name. The log line and the alert carry the host, while
    // the question uses checks.name.
    const QString host = QStringLiteral("dns-watch");
    const Outcome o = runOne(bench, probe, host, checks);
    QCOMPARE(o.pass, pass);
    QVERIFY2(QRegularExpression(cause).match(o.cause).hasMatch(), qPrintable(o.cause));
    // The bench is new for each row, so its only record is at position 0.
    QCOMPARE(bench.status(0), pass ? QStringLiteral("OK") : QStringLiteral("DNS Record Error"));
    QCOMPARE(bench.lastResult(0), pass ? QStringLiteral("OK") : QStringLiteral("DNS Record Error"));
    // Exactly one log line and one alert come from a single run, whether it passes or fails.
    QCOMPARE(bench.sinks.lines,
             QStringList{host + ";;" + host + (pass ? " DNS Record OK" : " DNS Record Error") + ";;DNS Record"});
    QCOMPARE(bench.sinks.alerts.size(), 1);
    QCOMPARE(bench.sinks.alerts[0].text, host + (pass ? " DNS Record OK" : " DNS Record Error"));
    // The response time is non-negative only on a pass, and details are empty exactly when the run
    // passes.
    QCOMPARE(o.responseMs >= 0, pass);
    QCOMPARE(o.details.isEmpty(), pass);
}

void TestDnsProbe::serverFailures_data()
{
    QTest::addColumn<QString>("server"); // "silent", "closed" or a text
    QTest::addColumn<QString>("cause");  // a pattern
    QTest::newRow("a server that never answers") << "silent" << "^server did not answer in 2\\.5 s$";
    QTest::newRow("nothing listens on the port") << "closed" << "^server refused the connection";
    // 99999 does not fit a 16-bit port, so the server text itself is refused.
    QTest::newRow("a port out of range") << "127.0.0.1:99999" << "^server 127\\.0\\.0\\.1:99999 cannot be read$";
    QTest::newRow("a server name that does not exist") << "nosuchserver.invalid"
                                                      << "^name server nosuchserver\\.invalid not found$";
}

void TestDnsProbe::serverFailures()
{
    QFETCH(QString, server);
    QFETCH(QString, cause);
    // Bound for every row, not only the silent one, so the datagram count below always reads from
    // a real socket.
    QUdpSocket silent; // takes every question and never answers
    QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
    if (server == QLatin1String("silent"))
        server = QStringLiteral("127.0.0.1:%1").arg(silent.localPort());
    if (server == QLatin1String("closed")) {
        // The socket is bound only to reserve a free port. It is destroyed when this block ends,
        // which leaves the port with nothing listening on it.
        QUdpSocket closed;
        QVERIFY(closed.bind(QHostAddress::LocalHost, 0));
        server = QStringLiteral("127.0.0.1:%1").arg(closed.localPort());
    }
    ProbeBench bench;
    DnsRecordProbe probe(&bench.engine);
    // 2500 ms is the time the expected cause names as 2.5 s.
    probe.setTimeoutMs(2500);
    DnsChecks checks;
    checks.name = QStringLiteral("www.sntdns.test");
    checks.server = server;
    const Outcome o = runOne(bench, probe, QStringLiteral("dns-watch"), checks);
    QVERIFY(!o.pass);
    QVERIFY2(QRegularExpression(cause).match(o.cause).hasMatch(), qPrintable(o.cause));
    QCOMPARE(bench.sinks.lines, QStringList{"dns-watch;;dns-watch DNS Record Error;;DNS Record"});
    if (QTest::currentDataTag() == QLatin1String("a server that never answers")) {
        // Asked at once and again after a second without an answer.
        int questions = 0;
        while (silent.hasPendingDatagrams()) {
            const QByteArray q = silent.receiveDatagram().data();
            // A DNS header is 12 bytes, so only datagrams longer than a bare header count as
            // questions.
            questions += q.size() > 12 ? 1 : 0;
        }
        // Within the 2500 ms timeout the probe asks exactly twice: one retry, and no third
        // question.
        QCOMPARE(questions, 2);
    }
}

void TestDnsProbe::cancelAllReportsNothing()
{
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
    ProbeBench bench;
    DnsRecordProbe probe(&bench.engine);
    DnsChecks checks;
    checks.name = QStringLiteral("www.sntdns.test");
    checks.server = QStringLiteral("127.0.0.1:%1").arg(silent.localPort());
    probe.setChecksLookup([checks](const ObserverObject &) { return checks; });
    // The wait below is twice this timeout, so any timer left running after cancelAll would have
    // fired and logged a line.
    probe.setTimeoutMs(300);
    bench.attach(okPing, &probe);
    bench.add(carrier(QStringLiteral("a")));
    bench.add(carrier(QStringLiteral("b")));
    // Positions 0 and 1 follow the order of the two add calls. The probe is driven directly here
    // rather than through engine.RunTest.
    probe.test(0);
    probe.test(1);
    QCOMPARE(probe.testsInFlight(), 2);
    probe.cancelAll();
    QCOMPARE(probe.testsInFlight(), 0);
    QTest::qWait(600);
    QVERIFY(bench.sinks.lines.isEmpty());
}

void TestDnsProbe::queryOnTheWire()
{
    // Identifier, recursion desired, one question, one EDNS record offering
    // 1,232 bytes; the name's final dot makes no difference.
    const QByteArray expected = hex("abcd 0100 0001 0000 0000 0001"
                                    "03 777777 06 736e74646e73 0474657374 00 000f 0001"
                                    "00 0029 04d0 0000 0000 0000");
    // The identifier passed in is written into the message, so a fixed one lets the whole message
    // be compared byte for byte.
    QCOMPARE(DnsMessage::buildQuery(0xabcd, "www.sntdns.test", DnsMessage::MX), expected);
    QCOMPARE(DnsMessage::buildQuery(0xabcd, "www.sntdns.test.", DnsMessage::MX), expected);
    // An empty label, an empty name and a label of 64 bytes each produce an empty message instead
    // of a question.
    QVERIFY(DnsMessage::buildQuery(1, "a..b", DnsMessage::A).isEmpty());
    QVERIFY(DnsMessage::buildQuery(1, "", DnsMessage::A).isEmpty());
    QVERIFY(DnsMessage::buildQuery(1, QByteArray(64, 'x'), DnsMessage::A).isEmpty());
}

void TestDnsProbe::hostileMessages_data()
{
    // A response to "a.b" A (id 0x0001) whose answer section is varied.
    const QByteArray head = hex("0001 8180 0001 0001 0000 0000 01 61 01 62 00 0001 0001");
    // Each row pairs a message with whether parse accepts it and, when it does, the text of its
    // single answer. Refused rows leave the answer empty.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("answer");
    QTest::newRow("an A record by a pointer to the question") << head + hex("c00c 0001 0001 00000e10 0004 0a000001")
                                                              << true << "10.0.0.1";
    QTest::newRow("an MX record whose host points into the question")
        << hex("0001 8180 0001 0001 0000 0000 01 61 01 62 00 000f 0001") +
               hex("c00c 000f 0001 00000e10 0006 000a 01 6d c00c")
        << true << "10 m.a.b";
    QTest::newRow("an empty message") << QByteArray() << false << "";
    QTest::newRow("a header cut short") << hex("0001 8180 0001") << false << "";
    QTest::newRow("a query, not a response") << hex("0001 0100 0000 0000 0000 0000") << false << "";
    QTest::newRow("a pointer to itself") << head + hex("c015 0001 0001 00000e10 0004 0a000001") << false << "";
    QTest::newRow("a pointer forwards") << head + hex("c020 0001 0001 00000e10 0004 0a000001 00") << false << "";
    QTest::newRow("data running past the end") << head + hex("c00c 0001 0001 00000e10 0008 0a000001") << false << "";
    QTest::newRow("an A record of 3 bytes") << head + hex("c00c 0001 0001 00000e10 0003 0a0000") << false << "";
    QTest::newRow("a TXT string longer than its record") << head + hex("c00c 0010 0001 00000e10 0003 05 6162")
                                                         << false << "";
    // Five labels, each a length byte plus 63 bytes, make 320 bytes, which is past the 255-byte
    // limit for a name.
    QByteArray longName;
    for (int i = 0; i < 5; ++i)
        longName += char(63) + QByteArray(63, 'x');
    QTest::newRow("a name longer than 255 bytes") << head + longName + hex("00 0001 0001 00000e10 0004 0a000001")
                                                  << false << "";
    QTest::newRow("a label type nobody uses") << head + hex("800c 0001 0001 00000e10 0004 0a000001") << false << "";
}

void TestDnsProbe::hostileMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, readable);
    QFETCH(QString, answer);
    DnsMessage::Response response;
    // parse reports through its return value whether the whole message could be read, and fills
    // response.
    QCOMPARE(DnsMessage::parse(message, &response), readable);
    if (readable) {
        // The question name comes back as dotted text, without a final dot.
        QCOMPARE(response.questionName, QByteArray("a.b"));
        QCOMPARE(response.answers.size(), 1);
        QCOMPARE(response.answers[0].text, answer);
    }
    // Every cut of the message is read or refused, never read past its end.
    for (qsizetype n = 0; n < message.size(); ++n) {
        DnsMessage::Response cut;
        // The return value is discarded. The loop only requires that every prefix, from empty up
        // to one byte short, can be handed to parse.
        DnsMessage::parse(message.left(n), &cut);
    }
}

void TestDnsProbe::checksSettings()
{
    DnsChecks checks;
    // A default checks object stores only its type, A. Fields that are empty are left out of the
    // map.
    QCOMPARE(checks.toMap(), (QMap<QString, QString>{{"dns.type", "A"}}));
    checks.name = QStringLiteral("example.test");
    checks.type = QStringLiteral("MX");
    checks.expected = QStringLiteral("10 mail.example.test");
    checks.server = QStringLiteral("[::1]:5353");
    const QMap<QString, QString> map = checks.toMap();
    QCOMPARE(map.value("dns.name"), QStringLiteral("example.test"));
    QCOMPARE(map.value("dns.server"), QStringLiteral("[::1]:5353"));
    // Reading back the map that was written gives checks equal to the originals, so no field is
    // lost on the round trip.
    QCOMPARE(DnsChecks::fromMap(map), checks);
    // A type in lower case is read as the type; an unknown one is kept.
    QCOMPARE(DnsChecks::fromMap({{"dns.type", "srv"}}).type, QStringLiteral("SRV"));
    QCOMPARE(DnsChecks::fromMap({{"dns.type", "Bogus"}}).type, QStringLiteral("Bogus"));
    // An empty map gives the default checks, type A included.
    QCOMPARE(DnsChecks::fromMap({}), DnsChecks());
}

void TestDnsProbe::serverTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Without a port the server defaults to 53, and surrounding spaces are trimmed, as the next
    // row shows.
    QTest::newRow("address") << "127.0.0.1" << true << "127.0.0.1" << 53;
    QTest::newRow("address and port") << " 127.0.0.1:5353 " << true << "127.0.0.1" << 5353;
    QTest::newRow("IPv6 address") << "::1" << true << "::1" << 53;
    QTest::newRow("IPv6 address and port") << "[::1]:5353" << true << "::1" << 5353;
    QTest::newRow("name and port") << "ns.example.test:54" << true << "ns.example.test" << 54;
    // Port 0 is refused, as is any text that leaves the host empty or the port unreadable.
    QTest::newRow("port 0") << "127.0.0.1:0" << false << "" << 0;
    QTest::newRow("port not a number") << "127.0.0.1:dns" << false << "" << 0;
    QTest::newRow("unclosed bracket") << "[::1:53" << false << "" << 0;
    QTest::newRow("nothing before the port") << ":53" << false << "" << 0;
}

void TestDnsProbe::serverTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString h;
    quint16 p = 0;
    // Host and port are written through the pointers; they are compared only when the text was
    // accepted.
    QCOMPARE(DnsRecordProbe::parseServer(text, &h, &p), readable);
    if (readable) {
        QCOMPARE(h, host);
        QCOMPARE(int(p), port);
    }
}

void TestDnsProbe::systemResolver()
{
    // The first usable "nameserver" line of the resolver's file; loopback
    // when there is none or no file at all.
    QTemporaryFile conf;
    QVERIFY(conf.open());
    conf.write("# generated\nsearch example.test\nnameserver not-an-address\nnameserver 127.0.0.53\n"
               "nameserver 10.9.9.9\n");
    conf.close();
    // The line that cannot be read as an address is skipped, and the first readable one wins over
    // the later one.
    QCOMPARE(DnsRecordProbe::systemServer(conf.fileName()), QHostAddress(QStringLiteral("127.0.0.53")));
    // A file that does not exist falls back to the IPv4 loopback address.
    QCOMPARE(DnsRecordProbe::systemServer(conf.fileName() + QStringLiteral(".missing")),
             QHostAddress(QHostAddress::LocalHost));

    // With no server given the probe asks the one the file names: here a
    // socket of the test on port 53 of a loopback address of this run.
    REQUIRE_PEER(::geteuid() == 0, QStringLiteral("port 53 needs root"));
    // The last two parts of the address come from the process id. Concurrent runs therefore bind
    // different loopback addresses on the same port.
    const QHostAddress listen(QStringLiteral("127.53.%1.%2").arg((::getpid() >> 8) & 0xFF).arg(::getpid() & 0xFF));
    QUdpSocket server;
    QVERIFY(server.bind(listen, 53));
    QVERIFY(conf.open());
    // The file is emptied first, so the new nameserver line is the only one in it.
    conf.resize(0);
    conf.write("nameserver " + listen.toString().toLatin1() + "\n");
    conf.close();
    ProbeBench bench;
    DnsRecordProbe probe(&bench.engine);
    probe.setResolvConf(conf.fileName());
    // Neither a name nor a server is set. The name then comes from the carrier's target, and the
    // server from the resolver file given to setResolvConf.
    DnsChecks checks;
    checks.type = QStringLiteral("TXT");
    probe.setChecksLookup([checks](const ObserverObject &) { return checks; });
    bench.attach(okPing, &probe);
    bench.add(carrier(QStringLiteral("www.sntdns.test")));
    probe.test(0);
    // QTRY_VERIFY keeps processing events until the question arrives or its timeout runs out.
    QTRY_VERIFY(server.hasPendingDatagrams());
    DnsMessage::Response asked;
    QByteArray question = server.receiveDatagram().data();
    // The top bit of byte 2 is the response flag in the DNS header. Without it parse refuses the
    // message as a query, as the hostile-message rows show.
    question[2] = char(question[2] | 0x80); // read it as if it were the answer
    QVERIFY(DnsMessage::parse(question, &asked));
    QCOMPARE(asked.questionName, QByteArray("www.sntdns.test"));
    QCOMPARE(asked.questionType, quint16(DnsMessage::TXT));
    // Cancelling leaves no test in flight when the socket and the bench go out of scope.
    probe.cancelAll();
}

// Builds main with a QCoreApplication and no GUI, then runs every private slot as a test.
QTEST_GUILESS_MAIN(TestDnsProbe)
#include "test_dnsprobe.moc"
