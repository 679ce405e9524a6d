#pragma once

// A mute of every alert until a chosen time, kept across restarts.
//
// The end of the mute lives in "mute.dat" in the data folder, one line
// "yyyy-MM-ddThh:mm:ssZ" (UTC) ended by CR LF, written atomically when the
// mute starts or ends; no file, or an empty one, means not muted. It is a
// store of its own rather than a program option: the options are written
// only when their dialog is confirmed, and a mute chosen from the tray must
// survive a crash as well. A file that cannot be read is reported and
// treated as no mute (alerts flow: a fault never silences them).
//
// The mute ends by itself at its time (a timer, also checked against the
// wall clock so that a clock set by hand or a sleep cannot stretch it), or
// by unmute().

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class AlertMute : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *FileName = "mute.dat";

    // An empty path keeps the mute for this run only.
    explicit AlertMute(const QString &path, QObject *parent = nullptr);

    // The end of the mute in force; invalid when alerts are not muted.
    QDateTime mutedUntil() const { return m_until; }
    bool isMuted() const { return m_until.isValid(); }

    // Mutes until the time (a time not in the future unmutes).
    void muteUntil(const QDateTime &until);
    void unmute();

    // What went wrong reading or writing the file; empty when nothing did.
    QString error() const { return m_error; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // Looks at the clock now (the timer does it every few seconds).
    void check();

    static QByteArray encode(const QDateTime &until);
    static QDateTime decode(const QByteArray &bytes, bool *ok);

    // "Muted until 14:30" (with the date when it ends on another day).
    static QString mutedText(const QDateTime &until, const QDateTime &now);

signals:
    // The mute started, moved or ended (invalid: ended).
    void changed(const QDateTime &until);
    // The file could not be read or written; the reason names it.
    void problem(const QString &reason);

private:
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    void set(const QDateTime &until);
    void save();

    QString m_path;
    QDateTime m_until;
    QString m_error;
    std::function<QDateTime()> m_clock;
    QTimer m_timer;
};
