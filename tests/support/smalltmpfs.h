// A small file system of the test's own: a tmpfs of a few pages mounted on a
// fresh folder, that the test can fill to the last byte to see what a full
// disk does to a store. Mounting needs root, as the suite has in CI; without
// root and outside CI the test is skipped with a message.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallTmpfs
{
public:
    // Mounts a tmpfs of `bytes` (rounded up to pages) and at most `inodes`
    // files on `mountPoint`, which is created. Everybody may write into it.
    SmallTmpfs(const QString &mountPoint, qint64 bytes, int inodes = 64) : m_path(mountPoint)
    {
        if (!QDir().mkpath(mountPoint)) {
            m_problem = QStringLiteral("cannot make the folder %1").arg(mountPoint);
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",nr_inodes=" + QByteArray::number(inodes) +
                                   ",mode=0777";
        if (::mount("sentrova-test", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            m_problem = QStringLiteral("cannot mount a tmpfs on %1: %2 (the test needs root)")
                            .arg(mountPoint, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    QString problem() const { return m_problem; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return QDir(m_path).filePath(name); }

    // Takes every free byte with the file "filler"; true when the file
    // system is full afterwards.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        bool full = false;
        for (int i = 0; i < 1 << 20 && !full; ++i) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n < 0)
                full = errno == ENOSPC;
            else if (n < block.size())
                continue; // the last part of a page; the next write says ENOSPC
        }
        ::close(fd);
        return full;
    }
    // Takes every free file slot with empty files, leaving the bytes free.
    bool fillInodes()
    {
        for (int i = 0; i < 100000; ++i) {
            const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("slot%1").arg(i))).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno == ENOSPC;
            ::close(fd);
        }
        return false;
    }
    // Gives the bytes of the filler back.
    void release() { QFile::remove(filePath(QStringLiteral("filler"))); }

private:
    QString m_path;
    QString m_problem;
    bool m_mounted = false;
};

// Skips the test with the reason when no tmpfs could be mounted, except in
// CI, where that fails it.
#define REQUIRE_SMALL_TMPFS(fs)                                                                                    \
    do {                                                                                                           \
        if (!(fs).isMounted()) {                                                                                   \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                               \
                QFAIL(qPrintable((fs).problem()));                                                                 \
            QSKIP(qPrintable((fs).problem()));                                                                     \
        }                                                                                                          \
    } while (0)
