#pragma once

// What the test SMTP servers of this folder record: per accepted message a
// file NNNNNN.eml holding the envelope lines, an empty line and the message
// as received. Shared by SmtpPeer and FaultPeer and the tests that read
// their mails.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

namespace RecordedMail
{

// The recorded messages of a folder, in arrival order.
inline QList<QByteArray> messages(const QString &folder)
{
    QList<QByteArray> out;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString &f : files) {
        QFile file(QDir(folder).filePath(f));
        if (file.open(QIODevice::ReadOnly))
            out << file.readAll();
    }
    return out;
}

// Whether the message (after DATA, the envelope lines skipped) has the line.
inline bool hasLine(const QByteArray &recorded, const QByteArray &line)
{
    const QByteArray body = recorded.mid(recorded.indexOf("\r\n\r\n") + 4);
    for (QByteArray l : body.split('\n')) {
        if (l.endsWith('\r'))
            l.chop(1);
        if (l == line)
            return true;
    }
    return false;
}

// Ends a peer: its standard input closed, then asked, then made to.
inline void stopPeer(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace RecordedMail
