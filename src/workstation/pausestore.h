#pragma once

#include "core/engine.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QUuid>

// The pauses of objects, kept between runs in "pauses.dat" in the data
// folder, by object identity, apart from the project file (pausing does not
// change a project).
//
// The file is text: one line per paused object, its identity and the end of
// its pause in UTC, "{identity};;yyyy-MM-ddThh:mm:ssZ", each line ended by
// CR LF. It is read whole when the store is made and written atomically
// shortly after each change (several changes in one go are one write) and
// when the store goes. Pauses that have ended are dropped when it is
// written. Lines that cannot be read are skipped; the file that held them
// is kept as pauses.dat.bak at the first write, and error() says so.
class PauseStore : public QObject, public PauseBook
{
    Q_OBJECT
public:
    static constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;

    // An empty path keeps the pauses for this run only.
    explicit PauseStore(const QString &path, QObject *parent = nullptr);
    ~PauseStore() override;

    QDateTime pausedUntil(const QUuid &identity) const override;
    void setPausedUntil(const QUuid &identity, const QDateTime &until) override;

    // Writes the pauses now when they changed since the last write.
    bool save();
    QString path() const { return m_path; }
    // What went wrong reading or writing the file; empty when nothing did.
    QString error() const { return m_error; }
    int count() const { return int(m_until.size()); }

    // The clock that decides which pauses have ended (test seam).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    static QByteArray encode(const QHash<QUuid, QDateTime> &pauses);
    // The pauses the bytes hold; `skipped` counts the lines that were not
    // readable.
    static QHash<QUuid, QDateTime> decode(const QByteArray &bytes, int *skipped);

signals:
    // A write failed; the reason names the file and the cause.
    void saveFailed(const QString &reason);
    // A write succeeded.
    void saved();

private:
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }
    void load();

    QString m_path;
    QHash<QUuid, QDateTime> m_until;
    std::function<QDateTime()> m_clock;
    bool m_dirty = false;
    bool m_keepOldFile = false;
    QString m_error;
    QTimer m_saveSoon;
};
