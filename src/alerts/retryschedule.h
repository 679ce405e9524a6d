#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// When an alert that failed for a reason that may pass is tried again: after
// growing waits (30 s, 1, 2, 5, 10, 30 and then every 60 minutes), for up to
// 24 hours after it was queued. The mail queue and the web service queue
// both follow it, so every kind of alert keeps the same rhythm.
struct RetrySchedule {
    static constexpr qint64 DefaultGiveUpAfterMs = 24LL * 3600 * 1000;

    // 30 s, 1, 2, 5, 10, 30, 60 minutes; the last wait repeats.
    static QList<qint64> standardWaits()
    {
        const qint64 minute = 60000;
        return {30000, minute, 2 * minute, 5 * minute, 10 * minute, 30 * minute, 60 * minute};
    }

    QList<qint64> waitsMs = standardWaits();
    qint64 giveUpAfterMs = DefaultGiveUpAfterMs;

    // Empty waits mean the standard ones.
    void setWaits(const QList<qint64> &waits) { waitsMs = waits.isEmpty() ? standardWaits() : waits; }

    // The wait after the given number of failed attempts (1 for the first).
    qint64 waitAfter(int failedAttempts) const
    {
        const int i = qBound(0, failedAttempts - 1, int(waitsMs.size()) - 1);
        return waitsMs.at(i);
    }

    // "24 hours", "10 minutes", "0.5 s": for the reason of a given-up alert.
    static QString durationText(qint64 ms)
    {
        if (ms >= 3600000 && ms % 3600000 == 0)
            return QStringLiteral("%1 hours").arg(ms / 3600000);
        if (ms >= 60000 && ms % 60000 == 0)
            return QStringLiteral("%1 minutes").arg(ms / 60000);
        return QStringLiteral("%1 s").arg(double(ms) / 1000.0);
    }
};
