#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Reading and writing the program's own files (the stores and the project)
// so that bad input never hangs the program and a failed write never loses
// the old file.
namespace StoreFile {

enum class OpenStatus {
    Opened,     // a regular file, open for reading
    Missing,    // nothing at the path (a dangling link counts as nothing)
    NotRegular, // a folder, a pipe, a socket or a device
    Failed,     // it exists but cannot be opened; see the reason
};

// Opens the file for reading only when it is a regular file. The check and
// the open are one step (the file is opened without blocking and then
// looked at), so a pipe put in the file's place can never block the
// program. On failure `reason` says why, in words a user can act on.
OpenStatus openForReading(const QString &path, QFile &file, QString *reason = nullptr);

// The whole file, read through openForReading. A file larger than maxBytes
// is refused (TooLarge) without reading it, so a huge or endless file
// cannot exhaust memory.
struct ReadResult {
    enum Status { Read, Missing, NotRegular, TooLarge, Failed };
    Status status = Missing;
    QByteArray bytes;
    QString reason; // for NotRegular, TooLarge and Failed
};
ReadResult readWhole(const QString &path, qint64 maxBytes);

// Replaces the file with the bytes. The bytes go to a new file beside the
// old one; every byte written and the sync to the disk are checked before
// that file is renamed over the old one, so a failed write (a full disk, an
// I/O error) leaves the old file as it was. Where the folder takes no new
// file but the file itself is writable, the file is rewritten in place,
// never cut short before the whole new content is known to fit; a full disk
// never leads there. On failure false, and `reason` names the real cause
// (for example that the folder takes no new files and the file itself is
// write-protected). A folder, a pipe or a device in the file's place is
// never replaced.
bool write(const QString &path, const QByteArray &bytes, QString *reason = nullptr);

// Appends the bytes to a file that must be exactly `expectedSize` bytes long
// (0: the file is created when missing), and syncs them to the disk. The
// file is opened afresh each time. A write or sync that fails cuts the file
// back to `expectedSize`, so it never ends in part of the bytes.
struct AppendResult {
    enum Status {
        Appended, // every byte is in the file and on the disk
        Changed,  // the file is missing or not `expectedSize` long: nothing written
        Failed,   // it could not be written; the file is as it was
    };
    Status status = Failed;
    qint64 size = 0; // the file's size afterwards (as found, for Changed)
    QString reason;
};
AppendResult appendAt(const QString &path, qint64 expectedSize, const QByteArray &bytes);

// Keeps the file as path + ".bak" before it is replaced, so that a store
// the program could not read is not lost: a copy where the file can be read
// (written as write() writes), else the file itself is moved there (a file
// without read permission, or one larger than BackupCopyMaxBytes, can still
// be renamed). A previous .bak is replaced. Nothing to keep (no file) is a
// success. A copy that cannot be written (a full disk) leaves the file where
// it is: false. A folder or a device in the file's place is never moved:
// false. `reason` says why.
constexpr qint64 BackupCopyMaxBytes = qint64(256) << 20;
bool keepBackup(const QString &path, QString *reason = nullptr);

// The text saying where the old file is kept, for the message at start:
// "The old file is kept as NAME.bak before it is written again."
QString backupNotice(const QString &path);

} // namespace StoreFile
