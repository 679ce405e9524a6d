#pragma once

// Alerts held back while they could not, or should not, reach anyone: the
// workstation was offline or asleep (its mails could not leave), or alerts
// were muted (nothing runs). When the reason ends they go out together:
//
// - the mails, as one digest per recipient ("3 alerts while this workstation
//   was offline"), one line per alert with its time, object and status; an
//   object that went Dead and came back Alive while held is one line with
//   both times. A recipient with a single held mail gets that mail as it was
//   composed, so a single alert keeps the template's text;
// - the boxes and notifications held by a mute, as one summary notification.
//
// The digest only collects and composes; the dispatcher decides what is
// held and hands the composed mails to the mail queue.

#include "alerts/mailqueue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Why alerts are held; several may hold at once.
enum HoldReason { HoldOffline = 1, HoldAsleep = 2, HoldMuted = 4 };

struct HeldAlert {
    QDateTime when;     // the time of the outcome
    QString object;     // the row caption
    bool alive = false; // the side of the profile
    QString status;     // the alert text
    int reasons = 0;    // HoldReason bits in force when it was held
};

class AlertDigest
{
public:
    // A composed mail that could not leave.
    void holdMail(const HeldAlert &alert, const QueuedMail &mail);
    // A box or notification that a mute held back.
    void holdMessage(const HeldAlert &alert);

    bool hasMails() const { return !m_mails.isEmpty(); }
    bool hasMessages() const { return !m_messages.isEmpty(); }

    // The mails to send now, one per recipient in the order of their first
    // held alert; the held mails are given up. `from` and `now` make the
    // digest's own headers.
    QList<QueuedMail> takeMails(const QString &from, const QDateTime &now);
    // The summary of the held boxes (empty when none); they are given up.
    struct Summary {
        QString caption;
        QString text;
    };
    Summary takeMessages();

    // "3 alerts while this workstation was offline", "2 alerts while alerts
    // were muted", "4 alerts while this workstation was offline and alerts
    // were muted".
    static QString heading(int count, int reasons);
    // One line per alert in time order; a Dead followed by an Alive of the
    // same object is one line with both times.
    static QStringList lines(const QList<HeldAlert> &alerts);

private:
    struct HeldMail {
        HeldAlert alert;
        QueuedMail mail;
    };
    QList<HeldMail> m_mails;
    QList<HeldAlert> m_messages;
};
