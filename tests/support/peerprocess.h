#pragma once

// Starting a helper server script whose first line on standard output is
// "PORT <n>" once it listens, with a bound on every wait.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

namespace PeerProcess
{

// A loopback port nobody listens on now (a server that is down, or one to
// start there later).
inline quint16 freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

// Starts `program` with `args` and waits up to 15 s for its "PORT" line.
// False with *why saying what did not happen ("the <what> did not start:
// ..." or "the <what> did not come up"); the process may still run then.
inline bool start(QProcess &process, const QString &program, const QStringList &args, const QString &what,
                  quint16 *port, QString *why)
{
    process.setReadChannel(QProcess::StandardOutput);
    process.start(program, args);
    if (!process.waitForStarted(5000)) {
        *why = QStringLiteral("the %1 did not start: %2").arg(what, process.errorString());
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        if (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                *port = quint16(line.mid(5).toUInt());
                return true;
            }
        }
        if (process.state() != QProcess::Running)
            break;
        process.waitForReadyRead(100);
    }
    *why = QStringLiteral("the %1 did not come up").arg(what);
    return false;
}

} // namespace PeerProcess
