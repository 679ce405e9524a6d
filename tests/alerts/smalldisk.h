#pragma once

// A small tmpfs mounted for one test, to fill up as a full disk would be.
// Its folder's name holds the process id and a counter, so two test runs
// on one machine never share it; it is unmounted and removed again when the
// object goes. Mounting needs root (CI runs as root): without it the test
// is skipped, or fails under CI=true.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
        static int counter = 0;
        m_path = QStringLiteral("/tmp/sentrova-smalldisk-%1-%2").arg(::getpid()).arg(++counter);
        if (!QDir().mkpath(m_path)) {
            m_why = QStringLiteral("cannot make %1").arg(m_path);
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0, options.constData()) != 0) {
            m_why =
                QStringLiteral("cannot mount a tmpfs (needs root): %1").arg(QString::fromLocal8Bit(strerror(errno)));
            QDir().rmdir(m_path);
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted && ::umount2(QFile::encodeName(m_path).constData(), 0) != 0)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        QDir().rmdir(m_path);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    // Fills what space is left with one file; true when the disk is full.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        while (::write(fd, "x", 1) == 1) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void unfill() { QFile::remove(filePath(QStringLiteral("filler"))); }

private:
    QString m_path;
    QString m_why;
    bool m_mounted = false;
};

#define MOUNT_SMALL_DISK(disk)                                                                                         \
    do {                                                                                                               \
        if (!(disk).mounted()) {                                                                                       \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                   \
                QFAIL(qPrintable((disk).why()));                                                                       \
            QSKIP(qPrintable((disk).why()));                                                                           \
        }                                                                                                              \
    } while (0)
