/*
 * Turns a NET SEND command line into a run of smbclient with the message on its standard input,
 * and reports the outcome once through a callback. Failures found before a process exists are
 * posted through the event loop; afterwards the process's end, failure to start and time-out all
 * lead to one shared finish guarded by a shared flag.
 */
#include "alerts/netmessage.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace NetMessage
{

bool parse(const QString &commandLine, QString *recipient, QString *text)
{
    static const QString prefix = QStringLiteral("NET SEND ");
    if (!commandLine.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    const QString rest = commandLine.mid(prefix.size());
    // Only the first blank ends the recipient, so with two blanks after NET SEND the recipient is
    // empty and the line is refused. The text keeps any further blanks: "NET SEND pc1 disk  full"
    // gives pc1 and "disk  full".
    const qsizetype blank = rest.indexOf(QLatin1Char(' '));
    const QString who = blank < 0 ? rest : rest.left(blank);
    if (who.isEmpty())
        return false;
    *recipient = who;
    *text = blank < 0 ? QString() : rest.mid(blank + 1);
    return true;
}

namespace
{

// The last line smbclient wrote, which names its error.
QString lastLine(const QByteArray &output)
{
    // Trimming first drops trailing newlines, and the backward scan skips blank lines, so "error
    // A\n\n" yields "error A"; the result is cut to 300 characters.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromLocal8Bit(*it).trimmed();
        if (!line.isEmpty())
            return line.left(300);
    }
    return QString();
}

} // namespace

void send(const QString &commandLine, std::function<void(const QString &)> done, QObject *context)
{
    // Called from the event loop, never from inside send(), so that the
    // caller's state is complete when the outcome arrives.
    auto tell = [context, done](const QString &failure) {
        if (done)
            QTimer::singleShot(0, context, [done, failure] { done(failure); });
    };
    QString recipient, text;
    if (!parse(commandLine, &recipient, &text)) {
        tell(QStringLiteral("no recipient is set"));
        return;
    }
    const QString smbclient = QStandardPaths::findExecutable(QStringLiteral("smbclient"));
    if (smbclient.isEmpty()) {
        tell(QStringLiteral("smbclient is not installed (package smbclient)"));
        return;
    }
    auto *proc = new QProcess(context);
    proc->setProgram(smbclient);
    proc->setArguments({QStringLiteral("-M"), recipient, QStringLiteral("-N")});
    proc->setProcessChannelMode(QProcess::MergedChannels);
    // Told once, whichever of end, failure to start and time-out comes first.
    auto told = std::make_shared<bool>(false);
    auto finish = [proc, told, done](const QString &failure) {
        if (*told)
            return;
        *told = true;
        // The process is deleted later, not now, because finish runs inside the process's own
        // signal handlers.
        proc->deleteLater();
        if (done)
            done(failure);
    };
    QObject::connect(proc, &QProcess::finished, proc, [proc, finish](int code, QProcess::ExitStatus status) {
        const QString said = lastLine(proc->readAll());
        if (status == QProcess::NormalExit && code == 0)
            finish(QString());
        else if (status != QProcess::NormalExit)
            finish(QStringLiteral("smbclient ended abnormally"));
        else
            finish(said.isEmpty() ? QStringLiteral("smbclient ended with status %1").arg(code)
                                  : QStringLiteral("smbclient: %1").arg(said));
    });
    // Only a failure to start is handled here; a crash still ends in finished, which reports it.
    QObject::connect(proc, &QProcess::errorOccurred, proc, [proc, finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            finish(QStringLiteral("smbclient could not be started: %1").arg(proc->errorString()));
    });
    // A recipient that never answers must not keep the process for ever.
    QTimer::singleShot(TimeoutMs, proc, [proc, finish] {
        finish(QStringLiteral("smbclient gave no answer within %1 s").arg(TimeoutMs / 1000));
        // finish runs before kill, so the finished signal that the kill causes finds told set and
        // reports nothing more.
        proc->kill();
    });
    proc->start();
    // The text and a newline are written, then the write channel is closed so that smbclient sees
    // the end of its input.
    proc->write(text.toLocal8Bit());
    proc->write("\n");
    proc->closeWriteChannel();
}

} // namespace NetMessage
