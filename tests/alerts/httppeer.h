#pragma once

// A recording HTTP server for the web service tests (peers/recordhttp.py):
// every request kept byte for byte, answers as the test's script says
// (a status with its headers and body, or no answer at all), with or
// without TLS, on a loopback port that can be used again after a stop.

#include "../support/peerprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class RecordingHttpPeer
{
public:
    ~RecordingHttpPeer() { stop(); }

    static quint16 freePort() { return PeerProcess::freePort(); }

    // Plain HTTP without a certificate, TLS with one. `port` 0: a free one.
    bool start(QString *why, const QString &cert = QString(), const QString &key = QString(), quint16 port = 0)
    {
        stop();
        m_tls = !cert.isEmpty();
        m_folder = m_dir.filePath(QStringLiteral("peer"));
        QStringList args{QStringLiteral(SENTROVA_SOURCE_DIR "/tests/alerts/peers/recordhttp.py"), m_folder,
                         QStringLiteral("--port"), QString::number(port)};
        if (m_tls)
            args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return PeerProcess::start(m_process, QStringLiteral("/usr/bin/python3"), args, QStringLiteral("HTTP peer"),
                                  &m_port, why);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // The answers, taken in turn; the last one repeats.
    void setScript(const QJsonArray &answers)
    {
        QDir().mkpath(m_folder);
        QFile f(QDir(m_folder).filePath(QStringLiteral("script.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(answers).toJson());
    }
    static QJsonObject answer(int status, const QString &reason, const QJsonObject &headers = {},
                              const QString &body = QStringLiteral("{}"))
    {
        return QJsonObject{{"status", status}, {"reason", reason}, {"headers", headers}, {"body", body}};
    }
    static QJsonObject noAnswer() { return QJsonObject{{"hang", true}}; }

    // The requests received so far, oldest first, each head and body.
    QList<QByteArray> requests() const
    {
        QList<QByteArray> out;
        const QStringList files = QDir(m_folder).entryList({QStringLiteral("*.req")}, QDir::Files, QDir::Name);
        for (const QString &name : files) {
            QFile f(QDir(m_folder).filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out << f.readAll();
        }
        return out;
    }
    int failedHandshakes() const
    {
        QFile f(QDir(m_folder).filePath(QStringLiteral("handshakes.txt")));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

    quint16 port() const { return m_port; }
    QString url(const QString &path = QString()) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
    }

private:
    QTemporaryDir m_dir;
    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tls = false;
};

// One request split into what the tests compare: the request line, the
// header lines in their order, the body.
struct SplitRequest {
    QByteArray requestLine;
    QList<QByteArray> headers;
    QByteArray body;

    static SplitRequest of(const QByteArray &bytes)
    {
        SplitRequest r;
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = bytes.left(end).split('\n');
        r.requestLine = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i)
            r.headers << lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0);
        r.body = bytes.mid(end + 4);
        return r;
    }
    // The value of a header (the first of the name, any letter case).
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &h : headers) {
            const qsizetype colon = h.indexOf(':');
            if (colon > 0 && h.left(colon).compare(name, Qt::CaseInsensitive) == 0)
                return h.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const QByteArray &h : headers)
            if (h.left(h.indexOf(':')).compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};
