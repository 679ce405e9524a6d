/*
 * Keeps the alert mute. The constructor reads the saved end time and restores the mute if that
 * time is still ahead. muteUntil, unmute and the periodic check all go through set, which ignores
 * an unchanged value, starts or stops the timer, writes the file and emits changed. A failed read
 * only records its message. A failed write also emits problem, and the next good write clears it
 * with an empty problem.
 */
#include "alerts/alertmute.h"

#include "core/storefile.h"

#include <QDir>

namespace
{

const QString TimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");
// How often the wall clock is looked at while muted.
constexpr int CheckMs = 5000;

} // namespace

AlertMute::AlertMute(const QString &path, QObject *parent) : QObject(parent), m_path(path)
{
    // The interval is set here, but the timer runs only while muted.
    m_timer.setInterval(CheckMs);
    connect(&m_timer, &QTimer::timeout, this, &AlertMute::check);
    if (m_path.isEmpty())
        return;
    const StoreFile::ReadResult read = StoreFile::readWhole(m_path, 4096);
    // No file means not muted, and no error is recorded.
    if (read.status == StoreFile::ReadResult::Missing)
        return;
    bool ok = read.status == StoreFile::ReadResult::Read;
    const QDateTime until = ok ? decode(read.bytes, &ok) : QDateTime();
    // An unreadable file or a line that is not a time leaves alerts unmuted. "not a time" is given
    // when the read itself gave no reason.
    if (!ok) {
        m_error = QStringLiteral("Cannot read the mute of alerts from %1: %2; alerts are not muted")
                      .arg(QDir::toNativeSeparators(m_path),
                           read.reason.isEmpty() ? QStringLiteral("not a time") : read.reason);
        return;
    }
    // A saved end already past is ignored without rewriting the file. An empty file decodes as an
    // invalid time with ok set, so it also lands here unmuted.
    if (until.isValid() && until > now()) {
        m_until = until.toLocalTime();
        m_timer.start();
    }
}

QByteArray AlertMute::encode(const QDateTime &until)
{
    // No mute is written as an empty file, which decode reads back as no mute.
    return until.isValid() ? until.toUTC().toString(TimeFormat).toLatin1() + "\r\n" : QByteArray();
}

QDateTime AlertMute::decode(const QByteArray &bytes, bool *ok)
{
    // Trimming drops the CR LF that encode writes, along with any other surrounding whitespace.
    const QByteArray text = bytes.trimmed();
    if (text.isEmpty()) {
        *ok = true;
        return QDateTime();
    }
    const QDateTime until = QDateTime::fromString(QString::fromLatin1(text), TimeFormat);
    *ok = until.isValid();
    return until;
}

QString AlertMute::mutedText(const QDateTime &until, const QDateTime &now)
{
    const QDateTime local = until.toLocalTime();
    // The date is shown only when the mute ends on a different local day from now, giving
    // "dd.MM.yyyy HH:mm" instead of "HH:mm".
    const QString format = local.date() == now.toLocalTime().date() ? QStringLiteral("HH:mm")
                                                                      : QStringLiteral("dd.MM.yyyy HH:mm");
    return QStringLiteral("Muted until ") + local.toString(format);
}

void AlertMute::muteUntil(const QDateTime &until)
{
    set(until.isValid() && until > now() ? until.toLocalTime() : QDateTime());
}

void AlertMute::unmute()
{
    set(QDateTime());
}

void AlertMute::check()
{
    // Comparing with the clock, not counting timer ticks, ends a mute whose time passed while the
    // machine slept or the clock was moved.
    if (m_until.isValid() && m_until <= now())
        set(QDateTime());
}

void AlertMute::set(const QDateTime &until)
{
    // Setting the same value again neither writes the file nor emits. So unmute while not muted
    // does nothing.
    if (until == m_until)
        return;
    m_until = until;
    if (m_until.isValid())
        m_timer.start();
    else
        m_timer.stop();
    // The file is written before changed is emitted, so listeners react to a state that is already
    // stored.
    save();
    emit changed(m_until);
}

void AlertMute::save()
{
    if (m_path.isEmpty())
        return;
    QString reason;
    if (!StoreFile::write(m_path, encode(m_until), &reason)) {
        m_error = QStringLiteral("Cannot write the mute of alerts to %1: %2")
                      .arg(QDir::toNativeSeparators(m_path), reason);
        emit problem(m_error);
        return;
    }
    // The empty problem is emitted only on the first good write after a failure, not after every
    // write.
    if (!m_error.isEmpty()) {
        m_error.clear();
        emit problem(QString());
    }
}
