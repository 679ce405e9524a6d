// The real program run from a test: a private home for it, and the waits
// and the ending a test needs around it.
#pragma once

#include "settings/programoptions.h"

#include "testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

// A private home for one run of the program: HOME, the XDG folders and the
// data folder all inside one temporary folder, so the run never sees the
// real user's settings or stores. The program runs with no display and no
// session bus; the window, when there is one, on the offscreen platform.
struct ProgramHome {
    enum Display { Offscreen, NoPlatform };

    QTemporaryDir tmp;
    QString home, config, runtime, data;

    ProgramHome()
    {
        home = tmp.filePath(QStringLiteral("home"));
        config = home + QStringLiteral("/.config");
        runtime = tmp.filePath(QStringLiteral("runtime"));
        data = tmp.filePath(QStringLiteral("store"));
        for (const QString &d : {home, config, runtime, data, home + QStringLiteral("/.local/share")})
            QDir().mkpath(d);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path(const QString &name) const { return tmp.filePath(name); }
    QString store(const char *name) const { return data + QLatin1Char('/') + QLatin1String(name); }
    // The file the program's QSettings("Velmora", "Sentrova") reads under this HOME.
    QString optionsFile() const { return config + QStringLiteral("/Velmora/Sentrova.conf"); }

    // The options as the options dialog's OK would save them.
    bool setOptions(const ProgramOptions &o)
    {
        QSettings settings(optionsFile(), QSettings::IniFormat);
        OptionsLocation where;
        where.settings = &settings;
        where.templateFile = store("email.dat");
        QString error;
        const bool ok = SaveProgramOptions(o, where, &error);
        settings.sync();
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok && settings.status() == QSettings::NoError;
    }
    bool setOptions(bool autoStart)
    {
        ProgramOptions o;
        o.AutoStart = autoStart;
        return setOptions(o);
    }

    void prepare(QProcess &p, const QStringList &args, Display display = Offscreen) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"SENTROVA_EXIT_WHEN_TESTED", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (display == Offscreen)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("SENTROVA_HOME"), data);
        // Day-first numeric dates and ":" between hours, minutes and seconds.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(SENTROVA_PROGRAM));
        p.setArguments(args);
        p.setWorkingDirectory(tmp.path());
    }
};

// Waits, letting the test's own events run, until the condition holds or the
// time is up; false when the time ran out or the program ended meanwhile.
inline bool waitFor(QProcess &p, int ms, const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        if (p.state() != QProcess::Running)
            return false;
        QTest::qWait(50);
    }
    return condition();
}

// Sends SIGTERM and waits for the end; true for a normal exit with the
// expected code. The wait is far beyond the second the ending may take: it
// only catches a hang.
inline bool terminateAndWait(QProcess &p, QString *why, int expectedCode = 0)
{
    if (p.state() != QProcess::Running) {
        *why = QStringLiteral("the program ended before SIGTERM: exit code %1, stderr: %2")
                   .arg(p.exitCode())
                   .arg(QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    p.terminate(); // SIGTERM
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        *why = QStringLiteral("the program did not end within 15 s of SIGTERM");
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != expectedCode) {
        *why = QStringLiteral("exit status %1, exit code %2, stderr: %3")
                   .arg(int(p.exitStatus()))
                   .arg(p.exitCode())
                   .arg(QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

// Whether the process has a handler for SIGTERM: bit 15 of the SigCgt mask
// in /proc/PID/status.
inline bool catchesSigterm(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}
