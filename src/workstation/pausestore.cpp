/*
 * Keeps each object's pause end as a UTC time keyed by identity, loaded once from a line-based
 * text file in the constructor and written back by save(). setPausedUntil() marks the map dirty
 * and arms a zero-interval single-shot timer, so changes made in one event-loop pass end in one
 * write. The destructor saves whatever is still pending. load() records read problems in m_error
 * and sets m_keepOldFile, which makes the next save back up the old file before replacing it.
 */
#include "pausestore.h"

#include "core/storefile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");

} // namespace

PauseStore::PauseStore(const QString &path, QObject *parent) : QObject(parent), m_path(path)
{
    // Interval 0 fires once control returns to the event loop.
    m_saveSoon.setSingleShot(true);
    m_saveSoon.setInterval(0);
    connect(&m_saveSoon, &QTimer::timeout, this, &PauseStore::save);
    load();
}

PauseStore::~PauseStore()
{
    save();
}

QByteArray PauseStore::encode(const QHash<QUuid, QDateTime> &pauses)
{
    // In a fixed order, so that the same pauses give the same bytes.
    std::vector<std::pair<QUuid, QDateTime>> sorted;
    for (auto it = pauses.cbegin(); it != pauses.cend(); ++it)
        sorted.emplace_back(it.key(), it.value());
    // Sorting by identity makes the bytes independent of QHash iteration order.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray out;
    for (const auto &[identity, until] : sorted)
        out += identity.toByteArray() + ";;" + until.toUTC().toString(kTimeFormat).toLatin1() + "\r\n";
    return out;
}

QHash<QUuid, QDateTime> PauseStore::decode(const QByteArray &bytes, int *skipped)
{
    QHash<QUuid, QDateTime> pauses;
    int bad = 0;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed(); // the CR too
        if (line.isEmpty())
            continue;
        // Only the first ";;" splits a line. A line without one, or with an unreadable identity or
        // time, is counted as skipped instead of failing the file.
        const qsizetype split = line.indexOf(";;");
        const QUuid identity = split < 0 ? QUuid() : QUuid::fromString(QLatin1String(line.left(split)));
        QDateTime until = split < 0 ? QDateTime()
                                    : QDateTime::fromString(QString::fromLatin1(line.mid(split + 2)), kTimeFormat);
        if (identity.isNull() || !until.isValid()) {
            ++bad;
            continue;
        }
        // A repeated identity keeps the later line's time.
        pauses.insert(identity, until.toUTC());
    }
    if (skipped)
        *skipped = bad;
    return pauses;
}

void PauseStore::load()
{
    if (m_path.isEmpty())
        return;
    const StoreFile::ReadResult read = StoreFile::readWhole(m_path, MaxFileBytes);
    const QString where = QDir::toNativeSeparators(m_path);
    switch (read.status) {
    // A missing file is a normal first run: no error, and nothing to back up.
    case StoreFile::ReadResult::Missing: return;
    case StoreFile::ReadResult::NotRegular:
        // Nothing to keep, and nothing may replace it.
        m_error = QStringLiteral("Cannot read the paused objects from %1: %2").arg(where, read.reason);
        return;
    case StoreFile::ReadResult::TooLarge:
    case StoreFile::ReadResult::Failed:
        m_error = QStringLiteral("Cannot read the paused objects from %1: %2\n%3")
                      .arg(where, read.reason, StoreFile::backupNotice(m_path));
        // The unreadable file is backed up before the first write replaces it.
        m_keepOldFile = true;
        return;
    case StoreFile::ReadResult::Read: break;
    }
    int skipped = 0;
    m_until = decode(read.bytes, &skipped);
    if (skipped > 0) {
        m_error = QStringLiteral("%1 lines of %2 could not be read and were skipped.\n%3")
                      .arg(skipped)
                      .arg(where, StoreFile::backupNotice(m_path));
        m_keepOldFile = true;
    }
}

QDateTime PauseStore::pausedUntil(const QUuid &identity) const
{
    const auto it = m_until.constFind(identity);
    // An ended pause reads as an invalid QDateTime even before save() drops it.
    return it == m_until.cend() || *it <= now() ? QDateTime() : it->toLocalTime();
}

void PauseStore::setPausedUntil(const QUuid &identity, const QDateTime &until)
{
    if (identity.isNull())
        return;
    if (until.isValid()) {
        const QDateTime utc = until.toUTC();
        // Setting the same end again, or clearing an absent pause, schedules no write.
        if (m_until.value(identity) == utc)
            return;
        m_until.insert(identity, utc);
    } else if (!m_until.remove(identity)) {
        return;
    }
    m_dirty = true;
    m_saveSoon.start();
}

bool PauseStore::save()
{
    // Stops a pending timer, so an explicit call is not followed by a second write.
    m_saveSoon.stop();
    if (!m_dirty)
        return true;
    if (m_path.isEmpty()) {
        m_dirty = false;
        return true;
    }
    // A file in place of which nothing may be written stays untouched.
    QFileInfo info(m_path);
    if (info.exists() && !info.isFile()) {
        emit saveFailed(m_error);
        return false;
    }
    QString reason;
    // If the backup fails, the file is left alone and the store stays dirty, so a later save tries
    // again.
    if (m_keepOldFile && !StoreFile::keepBackup(m_path, &reason)) {
        m_error = QStringLiteral("Cannot keep the old paused objects of %1: %2; the file was not replaced")
                      .arg(QDir::toNativeSeparators(m_path), reason);
        emit saveFailed(m_error);
        return false;
    }
    m_keepOldFile = false;
    const QDateTime when = now();
    // Ended pauses leave memory too, so count() drops with them.
    for (auto it = m_until.begin(); it != m_until.end();)
        it = *it <= when ? m_until.erase(it) : std::next(it);
    if (!StoreFile::write(m_path, encode(m_until), &reason)) {
        m_error = QStringLiteral("Cannot write the paused objects to %1: %2").arg(QDir::toNativeSeparators(m_path), reason);
        emit saveFailed(m_error);
        return false;
    }
    // Stays dirty after a failed write, so the next change or the destructor tries again.
    m_dirty = false;
    emit saved();
    return true;
}
