// A private bus shaped like the system bus, and stand-ins of logind and
// NetworkManager on it (systembus_standin.py), for the tests of the sleep
// and connectivity watches.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Missing tools skip a test locally and fail it in CI.
#define REQUIRE_PEER(ok, why)                                                                                          \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                   \
                QFAIL(qPrintable(why));                                                                                \
            QSKIP(qPrintable(why));                                                                                    \
        }                                                                                                              \
    } while (false)

// Reads lines from a process until one equals (or starts with) `want`;
// false when it does not come within the time or the process ends.
inline bool waitForLine(QProcess &p, const QByteArray &want, int ms = 5000, QByteArray *line = nullptr)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        while (p.canReadLine()) {
            const QByteArray got = p.readLine().trimmed();
            if (got.startsWith(want)) {
                if (line)
                    *line = got;
                return true;
            }
        }
        if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
            return false;
        // The event loop runs meanwhile: the code under test answers the bus.
        QTest::qWait(10);
    }
}

// dbus-daemon on a socket in a temporary folder, with the system bus's
// type and a policy that lets the test own any name.
class PrivateSystemBus
{
public:
    QString error;

    bool start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid()) {
            error = QStringLiteral("dbus-daemon is missing (package dbus)");
            return false;
        }
        const QString config = m_dir.filePath(QStringLiteral("system.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" +
                m_dir.filePath(QStringLiteral("bus")).toUtf8() +
                "</listen>\n  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow receive_sender=\"*\"/>\n"
                "  </policy>\n</busconfig>\n");
        f.close();
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--print-address")});
        QByteArray line;
        if (!m_daemon.waitForStarted(5000) || !waitForLine(m_daemon, "unix:", 5000, &line)) {
            error = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(m_daemon.readAllStandardError());
            return false;
        }
        address = QString::fromUtf8(line);
        return true;
    }

    // A new connection of the test's own to the bus, under a unique name.
    QDBusConnection connect()
    {
        static int n = 0;
        return QDBusConnection::connectToBus(address, QStringLiteral("private-system-%1").arg(++n));
    }

    ~PrivateSystemBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }

    QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

// systembus_standin.py on the bus: "logind", or "nm" with a connectivity.
class Standin
{
public:
    QString error;

    bool start(const QString &address, const QStringList &args)
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
            error = QStringLiteral("python3 is missing");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(SENTROVA_SOURCE_DIR "/tests/workstation/peers/systembus_standin.py"),
                                    args.first(), address} +
                            args.mid(1));
        if (!m_process.waitForStarted(5000) || !waitForLine(m_process, "ready", 10000)) {
            error = QStringLiteral("the stand-in did not start (packages python3-dbus, python3-gi): ") +
                    QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        return true;
    }

    // Sends a command and waits for its "ok"; lines printed meanwhile are
    // kept for expect().
    bool command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        QDeadlineTimer deadline(5000);
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray got = m_process.readLine().trimmed();
                if (got == "ok")
                    return true;
                m_seen << got;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(10);
        }
    }

    // Whether a line starting with `want` was printed (now or before),
    // waiting for it up to the time; a line is taken only once.
    bool expect(const QByteArray &want, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            pending();
            for (qsizetype i = 0; i < m_seen.size(); ++i)
                if (m_seen.at(i).startsWith(want)) {
                    m_seen.removeAt(i);
                    return true;
                }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(10);
        }
    }

    // Lines not yet taken by expect(), after reading what is there.
    QList<QByteArray> pending()
    {
        while (m_process.canReadLine())
            m_seen << m_process.readLine().trimmed();
        return m_seen;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    ~Standin() { stop(); }

private:
    QProcess m_process;
    QList<QByteArray> m_seen;
};
