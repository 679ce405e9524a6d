#include "storefile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool isRegular(const struct stat &st)
{
    return S_ISREG(st.st_mode);
}

void setReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// Creates a new, empty file in the folder of `target`, named after it, and
// returns its descriptor (-1 with errno set). The mode is 0666 less the
// umask, as for any new file.
int createBeside(const QByteArray &target, QByteArray *created)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = target + '.' + QByteArray::number(qint64(::getpid())) + '-' +
                                QByteArray::number(counter.fetch_add(1) + 1) + ".tmp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            *created = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Writes every byte at the descriptor's position (or at `offset` when it is
// not negative); a short write is continued, an interrupted one retried.
bool writeLoop(int fd, const QByteArray &bytes, qint64 offset, QString *failure)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const size_t chunk = size_t(std::min<qint64>(left, qint64(1) << 30));
        const ssize_t n = offset >= 0 ? ::pwrite(fd, p, chunk, off_t(offset)) : ::write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *failure = systemReason(errno);
            return false;
        }
        if (n == 0) {
            *failure = systemReason(EIO);
            return false;
        }
        p += n;
        left -= n;
        if (offset >= 0)
            offset += n;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes, QString *failure)
{
    return writeLoop(fd, bytes, -1, failure);
}

bool writeAllAt(int fd, const QByteArray &bytes, qint64 offset, QString *failure)
{
    return writeLoop(fd, bytes, offset, failure);
}

// The data on the disk before the file counts as written: a full disk or an
// I/O error may first show here (on network file systems, for example).
bool syncAll(int fd, QString *failure)
{
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        // A file system that cannot sync (some special ones) still holds
        // the bytes; nothing failed.
        if (errno == EINVAL || errno == EROFS)
            return true;
        *failure = systemReason(errno);
        return false;
    }
    return true;
}

// The rename itself reaches the disk with the folder's entry.
void syncFolder(const QByteArray &folder)
{
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;
    ::fsync(dfd);
    ::close(dfd);
}

// Free space the new content needs beyond what the old file holds, made sure
// of before the first byte of the old file is touched: the space is
// reserved where the file system can do that, and counted otherwise.
bool roomFor(int fd, const QByteArray &folder, qint64 oldSize, qint64 newSize, QString *failure)
{
    if (newSize <= oldSize)
        return true;
#if defined(__linux__)
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(newSize)) == 0)
        return true;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        *failure = systemReason(errno);
        return false;
    }
#endif
    struct statvfs vfs {};
    if (::statvfs(folder.constData(), &vfs) != 0) {
        *failure = systemReason(errno);
        return false;
    }
    // A margin for the blocks a file system needs to keep track of the file.
    const qint64 need = newSize - oldSize + 64 * 1024;
    const qint64 free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    if (free < need) {
        *failure = systemReason(ENOSPC);
        return false;
    }
    return true;
}

// Rewrites a file in a folder that takes no new files. The file is never
// cut short before the whole new content is in it: the room for it is made
// sure of first, the new bytes are written over the old ones, and only then
// is the file cut to its new length.
bool writeInPlace(const QByteArray &native, const struct stat &old, const QByteArray &bytes, const QString &folder,
                  QString *reason)
{
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        setReason(reason, QStringLiteral("the folder %1 takes no new files and the file itself cannot be written (%2)")
                              .arg(QDir::toNativeSeparators(folder), systemReason(errno)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isRegular(st) || st.st_ino != old.st_ino) {
        ::close(fd);
        setReason(reason, QStringLiteral("the file was replaced while it was written"));
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    QString failure;
    const bool ok = roomFor(fd, QFile::encodeName(folder), st.st_size, bytes.size(), &failure) &&
                    writeAllAt(fd, bytes, 0, &failure) &&
                    (bytes.size() >= st.st_size || ::ftruncate(fd, off_t(bytes.size())) == 0 ||
                     (failure = systemReason(errno), false)) &&
                    syncAll(fd, &failure);
    if (::close(fd) != 0 && ok) {
        setReason(reason, systemReason(errno));
        return false;
    }
    if (!ok)
        setReason(reason, failure);
    return ok;
}

} // namespace

namespace StoreFile {

OpenStatus openForReading(const QString &path, QFile &file, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return OpenStatus::Missing;
        if (reason)
            *reason = systemReason(errno);
        return OpenStatus::Failed;
    }
    // Not even opened: opening a device can have effects of its own.
    if (!isRegular(st)) {
        if (reason)
            *reason = QStringLiteral("it is not a regular file");
        return OpenStatus::NotRegular;
    }
    // Without blocking, in case something else took the file's place since
    // the look above; checked again on the open descriptor.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (reason)
            *reason = systemReason(errno);
        return errno == ENOENT ? OpenStatus::Missing : OpenStatus::Failed;
    }
    if (::fstat(fd, &st) != 0 || !isRegular(st)) {
        ::close(fd);
        if (reason)
            *reason = QStringLiteral("it is not a regular file");
        return OpenStatus::NotRegular;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason)
            *reason = file.errorString();
        return OpenStatus::Failed;
    }
    return OpenStatus::Opened;
}

ReadResult readWhole(const QString &path, qint64 maxBytes)
{
    ReadResult r;
    QFile file;
    switch (openForReading(path, file, &r.reason)) {
    case OpenStatus::Missing:
        r.status = ReadResult::Missing;
        return r;
    case OpenStatus::NotRegular:
        r.status = ReadResult::NotRegular;
        return r;
    case OpenStatus::Failed:
        r.status = ReadResult::Failed;
        return r;
    case OpenStatus::Opened:
        break;
    }
    if (file.size() > maxBytes) {
        r.status = ReadResult::TooLarge;
        r.reason = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        return r;
    }
    // Never more than the cap, even if the file grows while it is read.
    r.bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        r.status = ReadResult::Failed;
        r.reason = file.errorString();
        r.bytes.clear();
        return r;
    }
    if (r.bytes.size() > maxBytes) {
        r.status = ReadResult::TooLarge;
        r.reason = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        r.bytes.clear();
        return r;
    }
    r.status = ReadResult::Read;
    return r;
}

bool write(const QString &givenPath, const QByteArray &bytes, QString *reason)
{
    // A store that is a link to a file elsewhere stays a link: the file it
    // points to is replaced.
    QString path = givenPath;
    const QFileInfo link(givenPath);
    if (link.isSymLink() && link.exists())
        path = link.canonicalFilePath();
    const QByteArray native = QFile::encodeName(path);
    const QFileInfo info(path);
    const QString folderPath = info.absolutePath();
    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        setReason(reason, QStringLiteral("a folder of that name is in the way"));
        return false;
    }
    // A pipe or a device is never replaced by a file of ours.
    if (exists && !isRegular(old)) {
        setReason(reason, QStringLiteral("it is not a regular file"));
        return false;
    }

    // The new content goes to a fresh file beside the old one, which is
    // renamed over it only once every byte is written and on the disk.
    QByteArray temporary;
    const int fd = createBeside(native, &temporary);
    if (fd < 0) {
        const int err = errno;
        // A folder without write permission takes no new file: a file that
        // may itself be written is then rewritten in place. Never when the
        // disk is full or the folder is read-only for everyone.
        if ((err == EACCES || err == EPERM) && exists)
            return writeInPlace(native, old, bytes, folderPath, reason);
        const bool folderIsThere = QFileInfo(folderPath).isDir();
        if ((err == EACCES || err == EPERM) && folderIsThere)
            setReason(reason, QStringLiteral("the folder %1 takes no new files (%2)")
                                  .arg(QDir::toNativeSeparators(folderPath), systemReason(err)));
        else
            setReason(reason, systemReason(err));
        return false;
    }
    // The old file's permissions carry over, as the file is replaced.
    if (exists)
        ::fchmod(fd, old.st_mode & 07777);

    QString failure;
    if (!writeAll(fd, bytes, &failure) || !syncAll(fd, &failure)) {
        ::close(fd);
        ::unlink(temporary.constData());
        setReason(reason, failure);
        return false;
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        setReason(reason, systemReason(err));
        return false;
    }
    if (::rename(temporary.constData(), native.constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        setReason(reason, systemReason(err));
        return false;
    }
    syncFolder(QFile::encodeName(folderPath));
    return true;
}

AppendResult appendAt(const QString &path, qint64 expectedSize, const QByteArray &bytes)
{
    AppendResult r;
    const QByteArray native = QFile::encodeName(path);
    // The file is opened afresh for every batch, so that a file removed or
    // replaced meanwhile (or a folder taken away) is noticed rather than
    // written into a file nobody will ever see again.
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (expectedSize == 0 ? O_CREAT : 0),
                          0666);
    if (fd < 0) {
        r.reason = systemReason(errno);
        r.status = errno == ENOENT ? AppendResult::Changed : AppendResult::Failed;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isRegular(st)) {
        ::close(fd);
        r.status = AppendResult::Failed;
        r.reason = QStringLiteral("it is not a regular file");
        return r;
    }
    r.size = st.st_size;
    if (st.st_size != expectedSize) {
        // Someone else changed the file: appending now would leave it a
        // mix of two logs. The caller writes it whole instead.
        ::close(fd);
        r.status = AppendResult::Changed;
        r.reason = QStringLiteral("the file was changed by another program");
        return r;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    QString failure;
    if (!writeAllAt(fd, bytes, expectedSize, &failure) || ::fdatasync(fd) != 0) {
        if (failure.isEmpty())
            failure = systemReason(errno);
        // Whatever part of the batch got in is cut off again, so that the
        // file never ends in half a line. Shrinking needs no free space.
        while (::ftruncate(fd, expectedSize) != 0 && errno == EINTR) {
        }
        ::fdatasync(fd);
        ::close(fd);
        r.status = AppendResult::Failed;
        r.reason = failure;
        r.size = expectedSize;
        return r;
    }
    if (::close(fd) != 0) {
        r.status = AppendResult::Failed;
        r.reason = systemReason(errno);
        return r;
    }
    r.status = AppendResult::Appended;
    r.size = expectedSize + bytes.size();
    return r;
}

bool keepBackup(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    if (!info.isFile()) {
        setReason(reason, QStringLiteral("it is not a regular file"));
        return false;
    }
    const QString backup = path + QStringLiteral(".bak");
    // A copy where the file can be read, written like every store (checked
    // and atomic, so a previous .bak survives a copy that fails); the old
    // file stays in place until its replacement is written.
    const ReadResult read = readWhole(path, BackupCopyMaxBytes);
    if (read.status == ReadResult::Read) {
        QString failure;
        if (write(backup, read.bytes, &failure))
            return true;
        // The copy could not be written (a full disk): the file stays where
        // it is, and the caller does not replace it.
        setReason(reason, QStringLiteral("it cannot be copied to %1 (%2)")
                              .arg(QDir::toNativeSeparators(backup), failure));
        return false;
    }
    // A file that cannot be read through (no read permission, too large to
    // copy through memory) moves there itself: it can still be renamed.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(backup).constData()) == 0)
        return true;
    setReason(reason, QStringLiteral("it can neither be copied nor renamed to %1 (%2)")
                          .arg(QDir::toNativeSeparators(backup), systemReason(errno)));
    return false;
}

QString backupNotice(const QString &path)
{
    return QStringLiteral("The old file is kept as %1.bak before it is written again.").arg(QFileInfo(path).fileName());
}

} // namespace StoreFile
