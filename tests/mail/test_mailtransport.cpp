// The mail sender's connection against real loopback peers: its handlers
// and their order, the output queue with a peer that stops reading, reading
// held back, the connect bound, resolution and its cancel, and the Winsock
// error numbers it reports.

#include "scriptedsmtp.h"

#include "mail/mailtransport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

namespace
{

// Records every handler call as "name" or "name:error", and the bytes.
struct Events {
    // One entry per handler call, in the order the transport raised them.
    QStringList log;
    QByteArray received;
    // Counts onWritten calls, which report progress through the output queue.
    int written = 0;
    void attach(MailTransport &t)
    {
        t.onConnected = [this](int e) { log << QStringLiteral("connect:%1").arg(e); };
        // Consecutive reads are merged into a single "read" entry, so the log does not depend on
        // how TCP split the bytes.
        t.onReceived = [this](const QByteArray &b) {
            received += b;
            if (log.isEmpty() || log.last() != QLatin1String("read"))
                log << QStringLiteral("read");
        };
        t.onClosed = [this](int e) { log << QStringLiteral("close:%1").arg(e); };
        t.onTimedOut = [this] { log << QStringLiteral("timeout"); };
        t.onResolved = [this](int e) { log << QStringLiteral("resolved:%1").arg(e); };
        t.onWritten = [this] { ++written; };
    }
};

// A transport connected to a loopback peer.
struct Pair {
    QTcpServer server;
    MailTransport transport;
    Events events;
    QTcpSocket *peer = nullptr;

    // Attaches the handlers before connecting so the connect notice is logged. Waits up to five
    // seconds until the server has the connection and the transport reports it is connected, and
    // returns false if either is missing.
    bool open()
    {
        events.attach(transport);
        if (!server.listen(QHostAddress::LocalHost) ||
            transport.connectTo(QStringLiteral("127.0.0.1"), server.serverPort()) != 0)
            return false;
        QElapsedTimer waited;
        waited.start();
        while ((!server.hasPendingConnections() || !transport.isConnected()) && waited.elapsed() < 5000)
            QTest::qWait(5);
        peer = server.nextPendingConnection();
        return peer && transport.isConnected();
    }
};

} // namespace

class TestMailTransport : public QObject
{
    Q_OBJECT

private slots:
    void conversationWithPeer();
    void connectErrors_data();
    void connectErrors();
    void connectTimeout();
    void peerReset();
    void writesWaitForASlowPeer();
    void heldReadingKeepsDataInOrder();
    void resolveAndCancel();
};

void TestMailTransport::conversationWithPeer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    MailTransport t;
    Events ev;
    ev.attach(t);
    QCOMPARE(t.connectTo(QStringLiteral("127.0.0.1"), server.serverPort()), 0);
    QVERIFY(ev.log.isEmpty()); // never raised from inside the call
    // The connect notice arrives later, from the event loop, with error 0.
    QTRY_COMPARE(ev.log, QStringList{"connect:0"});
    QVERIFY(t.isConnected());
    QCOMPARE(t.peerAddress().toString(), QStringLiteral("127.0.0.1"));

    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    peer->write("hello\r\n");
    QTRY_COMPARE(ev.received, QByteArray("hello\r\n"));

    QCOMPARE(t.write("ping\r\n"), 0);
    // A short write to a reading peer leaves nothing queued once the call returns.
    QCOMPARE(t.bytesToWrite(), qint64(0));
    QByteArray got;
    QTRY_COMPARE((got += peer->readAll()), QByteArray("ping\r\n"));

    // The peer's last words and its close: the words first, then the close,
    // after which the socket is gone.
    ev.log.clear();
    peer->write("bye\r\n");
    peer->disconnectFromHost();
    QTRY_VERIFY(ev.log.contains("close:0"));
    QCOMPARE(ev.log, (QStringList{"read", "close:0"}));
    QVERIFY(ev.received.endsWith("bye\r\n"));
    QVERIFY(!t.isConnected());
    QCOMPARE(t.descriptor(), -1);
    // A write after the close is refused with an error number rather than queued.
    QCOMPARE(t.write("late\r\n"), 10057);
    // A pause shows that no late handler call follows the close.
    QTest::qWait(200);
    QCOMPARE(ev.log, (QStringList{"read", "close:0"}));
}

void TestMailTransport::connectErrors_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("immediate"); // error returned by connectTo
    QTest::addColumn<QString>("notified");

    // A refused connect returns 0 and reports the error later through onConnected. The unusable
    // addresses are refused inside connectTo with 10049, and no notice follows.
    QTest::newRow("refused") << "127.0.0.1" << false << 0 << "connect:10061";
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true << 10049 << "";
    QTest::newRow("broadcast") << "255.255.255.255" << true << 10049 << "";
    QTest::newRow("not dotted") << "mail.example" << true << 10049 << "";
    QTest::newRow("IPv6 in brackets, refused") << "[::1]" << false << 0 << "connect:10061";
}

void TestMailTransport::connectErrors()
{
    QFETCH(QString, address);
    QFETCH(bool, listening);
    QFETCH(int, immediate);
    QFETCH(QString, notified);

    QTcpServer server;
    // The IPv6 row listens on ::1 so that the port belongs to the address being dialled.
    QVERIFY(server.listen(address.contains(':') ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    // Closing the server frees the port, so nothing listens on it and the connect is refused.
    if (!listening)
        server.close();
    MailTransport t;
    Events ev;
    ev.attach(t);
    QCOMPARE(t.connectTo(address, port), immediate);
    if (notified.isEmpty()) {
        // Waits to show that no notice arrives after an error returned directly.
        QTest::qWait(200);
        QVERIFY(ev.log.isEmpty());
    } else {
        QTRY_COMPARE(ev.log, QStringList{notified});
        QTest::qWait(200);
        QCOMPARE(ev.log, QStringList{notified});
    }
    QVERIFY(!t.isConnected());
    QCOMPARE(t.descriptor(), -1);
}

void TestMailTransport::connectTimeout()
{
    BlackholeListener blackhole;
    MailTransport t;
    // The checks below treat this value as seconds: the timeout notice comes after at least 1500
    // ms and within 5 s.
    t.setConnectTimeout(2);
    Events ev;
    ev.attach(t);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(t.connectTo(QStringLiteral("127.0.0.1"), blackhole.port()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ev.log.contains("timeout"), 5000);
    QVERIFY(clock.elapsed() >= 1500);
    QCOMPARE(t.descriptor(), -1);
    // No connect or close notice follows the timeout.
    QTest::qWait(1500);
    QCOMPARE(ev.log, QStringList{"timeout"});
}

void TestMailTransport::peerReset()
{
    Pair p;
    QVERIFY(p.open());
    // SO_LINGER on with a zero time makes abort() send a reset instead of an orderly close, so the
    // transport reports 10054 rather than 0.
    linger hard{1, 0};
    ::setsockopt(int(p.peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    p.peer->abort();
    QTRY_VERIFY(p.events.log.contains("close:10054"));
    QCOMPARE(p.transport.descriptor(), -1);
}

void TestMailTransport::writesWaitForASlowPeer()
{
    // Far more than the socket buffers hold, to a peer that reads nothing
    // for a while: the write returns at once, the rest goes out as the peer
    // reads, every byte in order, and each step forward is told.
    Pair p;
    QVERIFY(p.open());
    // A one-byte read buffer stops the peer socket from draining the kernel buffer, so the
    // sender's buffers fill and its queue grows.
    p.peer->setReadBufferSize(1);

    QByteArray sent;
    // Each line is 12 digits plus CRLF, 14 bytes; lines are added until there are 24 MiB.
    for (int i = 0; sent.size() < 24 * 1024 * 1024; ++i)
        sent += QByteArray::number(i).rightJustified(12, '0') + "\r\n";
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.transport.write(sent), 0);
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(p.transport.bytesToWrite() > 0);
    QTest::qWait(200);
    // While the peer reads nothing, the queue does not shrink and onWritten is never called.
    QCOMPARE(p.events.written, 0);

    // Zero means an unlimited buffer, so the peer now reads everything that arrives.
    p.peer->setReadBufferSize(0);
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    while (got.size() < sent.size() && waited.elapsed() < 30000) {
        got += p.peer->readAll();
        QTest::qWait(5);
    }
    QCOMPARE(got.size(), sent.size());
    QVERIFY(got == sent);
    QCOMPARE(p.transport.bytesToWrite(), qint64(0));
    QVERIFY(p.events.written > 0);
}

void TestMailTransport::heldReadingKeepsDataInOrder()
{
    Pair p;
    QVERIFY(p.open());
    // While reading is held, both incoming data and the peer's close wait in the transport.
    p.transport.holdReading(true);
    p.peer->write("first\r\n");
    QTest::qWait(200);
    QVERIFY(p.events.received.isEmpty());
    p.peer->write("second\r\n");
    p.peer->disconnectFromHost();
    QTest::qWait(200);
    // The close is held back too: reporting it now would put it ahead of data not yet delivered.
    QCOMPARE(p.events.log, QStringList{"connect:0"});

    p.transport.holdReading(false);
    QTRY_VERIFY(p.events.log.contains("close:0"));
    QCOMPARE(p.events.received, QByteArray("first\r\nsecond\r\n"));
    // Released data comes as one read, in order, with the close after it.
    QCOMPARE(p.events.log, (QStringList{"connect:0", "read", "close:0"}));
}

void TestMailTransport::resolveAndCancel()
{
    MailTransport t;
    t.setResolveTimeout(5);
    Events ev;
    ev.attach(t);
    // Returns 0 at once; the result comes later through onResolved.
    QCOMPARE(t.resolve(QStringLiteral("localhost")), 0);
    QVERIFY(ev.log.isEmpty());
    QTRY_COMPARE(ev.log, QStringList{"resolved:0"});
    QCOMPARE(t.resolvedAddress().toString(), QStringLiteral("127.0.0.1"));

    // Cancelled: no result arrives, not even from the lookup cache.
    ev.log.clear();
    QCOMPARE(t.resolve(QStringLiteral("localhost")), 0);
    // Closing cancels the pending lookup, so no onResolved follows even though the name was just
    // resolved.
    t.close();
    QTest::qWait(500);
    QVERIFY(ev.log.isEmpty());

    // A name no resolver could carry is refused at once.
    QCOMPARE(t.resolve(QString(300, 'n')), 11001);
    QTest::qWait(100);
    QVERIFY(ev.log.isEmpty());
}

QTEST_GUILESS_MAIN(TestMailTransport)
#include "test_mailtransport.moc"
