#pragma once

// dnsmasq on 127.0.0.1 and a free port, answering from a hosts file and a
// configuration the test writes: the zone "sntdns.test" with A and AAAA
// records, an alias, two MX records, TXT records (one too large for a
// datagram), an SRV record; any other name under the zone does not exist.
// Nothing is forwarded anywhere.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

struct DnsmasqPeer {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString error;

    // Two TXT records of four strings of 240 characters each under one
    // name: together larger than the 1,232 bytes a datagram carries, so the
    // answer comes over TCP. (dnsmasq reads lines of up to 1,024 bytes.)
    static QString bigText(int record = 0)
    {
        QString text;
        for (int i = 0; i < 4; ++i)
            text += QString(240, QLatin1Char(char('a' + record * 4 + i)));
        return text;
    }

    bool start()
    {
        const QString program =
            QStandardPaths::findExecutable(QStringLiteral("dnsmasq"), {"/usr/sbin", "/sbin", "/usr/bin"});
        if (program.isEmpty()) {
            error = QStringLiteral("dnsmasq is missing (package dnsmasq-base)");
            return false;
        }
        // A port free for UDP and TCP alike.
        for (int attempt = 0; attempt < 20 && !port; ++attempt) {
            QUdpSocket udp;
            if (!udp.bind(QHostAddress::LocalHost, 0))
                continue;
            QTcpServer tcp;
            if (tcp.listen(QHostAddress::LocalHost, udp.localPort()))
                port = udp.localPort();
        }
        if (!port) {
            error = QStringLiteral("no free port for dnsmasq");
            return false;
        }
        QFile hosts(dir.filePath(QStringLiteral("hosts")));
        if (!hosts.open(QIODevice::WriteOnly))
            return false;
        hosts.write("10.0.0.1 www.sntdns.test\n"
                    "10.0.0.3 www.sntdns.test\n"
                    "fd00::1 www.sntdns.test\n");
        hosts.close();
        QStringList big[2];
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 4; ++i)
                big[r] << QLatin1Char('"') + bigText(r).mid(i * 240, 240) + QLatin1Char('"');
        QStringList conf = {
            QStringLiteral("port=%1").arg(port),
            QStringLiteral("listen-address=127.0.0.1"),
            QStringLiteral("bind-interfaces"),
            QStringLiteral("no-resolv"),
            QStringLiteral("no-hosts"),
            QStringLiteral("no-poll"),
            QStringLiteral("pid-file="),
            QStringLiteral("addn-hosts=") + hosts.fileName(),
            QStringLiteral("local=/sntdns.test/"),
            QStringLiteral("cname=alias.sntdns.test,www.sntdns.test"),
            QStringLiteral("mx-host=sntdns.test,mail.sntdns.test,10"),
            QStringLiteral("mx-host=sntdns.test,backup.sntdns.test,20"),
            QStringLiteral("txt-record=sntdns.test,\"v=spf1 -all\""),
            QStringLiteral("txt-record=big.sntdns.test,") + big[0].join(u','),
            QStringLiteral("txt-record=big.sntdns.test,") + big[1].join(u','),
            QStringLiteral("srv-host=_sip._udp.sntdns.test,sip.sntdns.test,5060,0,5"),
        };
        if (::geteuid() == 0)
            conf << QStringLiteral("user=root"); // else it reads the test's files as nobody
        QFile config(dir.filePath(QStringLiteral("dnsmasq.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(conf.join(u'\n').toUtf8() + '\n');
        config.close();

        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=") + config.fileName()});
        if (!process.waitForStarted(5000)) {
            error = QStringLiteral("dnsmasq did not start: ") + process.errorString();
            return false;
        }
        // Ready once it answers a question (sntdns.test MX).
        static const QByteArray question = QByteArray::fromHex("5e5e010000010000000000000673"
                                                               "6e74646e73047465737400000f0001");
        QUdpSocket asker;
        const bool ready = QTest::qWaitFor(
            [&] {
                if (process.state() != QProcess::Running)
                    return true;
                asker.writeDatagram(question, QHostAddress::LocalHost, port);
                return QTest::qWaitFor([&] { return asker.hasPendingDatagrams(); }, 100);
            },
            5000);
        if (!ready || process.state() != QProcess::Running) {
            error = QStringLiteral("dnsmasq did not come up: ") + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }

    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    ~DnsmasqPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};
