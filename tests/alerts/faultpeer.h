#pragma once

// An SMTP server that fails on purpose (peers/faultsmtp.py, aiosmtpd): it
// refuses a login, refuses or greylists recipients, closes the connection in
// the middle of DATA, and can be stopped and started again on the same port,
// so that a test sees a server that is really down and really comes back.

#include "recordedmail.h"
#include "../support/peerprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class FaultPeer
{
public:
    ~FaultPeer() { stop(); }

    // A loopback port nobody listens on now (a server that is down).
    static quint16 freePort() { return PeerProcess::freePort(); }

    // Starts the server with the options of faultsmtp.py, on `port` (0: a
    // free one). False with the reason when it cannot run here.
    bool start(const QStringList &options, quint16 port, QString *why)
    {
        stop();
        const QString python = QStringLiteral("/usr/bin/python3");
        if (QProcess::execute(python, {"-c", "import aiosmtpd"}) != 0) {
            *why = QStringLiteral("the Python module aiosmtpd is missing (package python3-aiosmtpd)");
            return false;
        }
        m_folder = m_dir.filePath(QStringLiteral("peer"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList args = QStringList{QStringLiteral(SENTROVA_SOURCE_DIR "/tests/alerts/peers/faultsmtp.py"),
                                             m_folder, QStringLiteral("--port"), QString::number(port)} +
                                 options;
        if (PeerProcess::start(m_process, python, args, QStringLiteral("SMTP peer"), &m_port, why))
            return true;
        if (m_process.state() != QProcess::NotRunning || m_process.error() != QProcess::FailedToStart)
            *why = QStringLiteral("the SMTP peer did not come up on port %1").arg(port);
        stop();
        return false;
    }

    void stop() { RecordedMail::stopPeer(m_process); }

    quint16 port() const { return m_port; }

    // The accepted messages in arrival order: envelope lines, an empty line,
    // the message as received.
    QList<QByteArray> messages() const { return RecordedMail::messages(m_folder); }

    // What the server saw, one line per command ("AUTH PLAIN ok", ...).
    QStringList log() const
    {
        QFile file(QDir(m_folder).filePath(QStringLiteral("log.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

#define START_FAULT_PEER(peer, options, port)                                                                          \
    do {                                                                                                               \
        QString why_;                                                                                                  \
        if (!(peer).start(options, port, &why_)) {                                                                     \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                   \
                QFAIL(qPrintable(why_));                                                                               \
            QSKIP(qPrintable(why_));                                                                                   \
        }                                                                                                              \
    } while (0)
