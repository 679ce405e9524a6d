// Another program holding the write lock of an SQLite database: Python's
// sqlite3 module in a child process, which takes the lock with BEGIN
// IMMEDIATE and gives it back when told.
#pragma once

#include <QProcess>
#include <QString>

class SqliteLockHolder
{
public:
    // True when /usr/bin/python3 has its sqlite3 module.
    static bool available()
    {
        return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"), QStringLiteral("import sqlite3")}) == 0;
    }

    // Takes the lock; true once it is held.
    bool lock(const QString &path)
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QStringLiteral("import sqlite3, sys\n"
                                                              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                                              "c.execute('BEGIN IMMEDIATE')\n"
                                                              "print('locked', flush=True)\n"
                                                              "sys.stdin.readline()\n"
                                                              "c.execute('ROLLBACK')\n"),
                         path});
        return m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "locked";
    }
    // Gives it back and waits for the child to end.
    bool release()
    {
        m_process.write("\n");
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000);
    }
    ~SqliteLockHolder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

// Fails with CI=true (where every peer must be there), else skips.
#define REQUIRE_SQLITE_LOCK_HOLDER()                                                                               \
    do {                                                                                                           \
        if (!SqliteLockHolder::available()) {                                                                      \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                               \
                QFAIL("python3 with sqlite3 is needed (package python3)");                                         \
            QSKIP("python3 with sqlite3 is needed (package python3)");                                             \
        }                                                                                                          \
    } while (0)
