/*
 * Collects held alerts in two lists, mails paired with the alert that made them and boxes held
 * back by a mute, and turns each list into text when its hold ends. takeMails groups the held
 * mails by recipient. It passes a lone mail through unchanged and builds a digest from heading()
 * and lines() for the rest. takeMessages builds one summary text the same way. Both take methods
 * clear their list, so each held alert is reported once.
 */
#include "alerts/digest.h"

#include "core/formats.h"
#include "mail/mailtemplate.h"

#include <algorithm>

void AlertDigest::holdMail(const HeldAlert &alert, const QueuedMail &mail)
{
    m_mails.append({alert, mail});
}

void AlertDigest::holdMessage(const HeldAlert &alert)
{
    m_messages.append(alert);
}

// The offline and asleep bits join into one clause with " or ". The muted bit either starts its
// own "while" clause or is appended with " and ". With none of the three bits set, the generic
// clause is used. Example: count 3, reasons 5 (offline and muted) gives "3 alerts while this
// workstation was offline and alerts were muted".
QString AlertDigest::heading(int count, int reasons)
{
    QStringList states;
    if (reasons & HoldOffline)
        states << QStringLiteral("offline");
    if (reasons & HoldAsleep)
        states << QStringLiteral("asleep");
    QString why;
    if (!states.isEmpty())
        why = QStringLiteral("while this workstation was ") + states.join(QStringLiteral(" or "));
    if (reasons & HoldMuted)
        why += (why.isEmpty() ? QStringLiteral("while ") : QStringLiteral(" and ")) + QStringLiteral("alerts were muted");
    if (why.isEmpty())
        why = QStringLiteral("while alerts were held");
    return QStringLiteral("%1 %2 %3").arg(count).arg(count == 1 ? QStringLiteral("alert") : QStringLiteral("alerts"),
                                                  why);
}

QStringList AlertDigest::lines(const QList<HeldAlert> &alerts)
{
    QList<HeldAlert> sorted = alerts;
    // The sort is stable, so alerts with equal times keep the order in which they were held. A
    // Dead and an Alive recorded at the same instant therefore still pair up.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HeldAlert &a, const HeldAlert &b) { return a.when < b.when; });
    // A Dead followed by the same object's Alive is one line; a later Dead
    // of it starts a new one.
    struct Line {
        HeldAlert first;
        bool recovered = false;
        HeldAlert back;
    };
    QList<Line> out;
    for (const HeldAlert &a : sorted) {
        bool joined = false;
        if (a.alive) {
            // The search goes backward, so the first line found for the object is its newest one.
            // The break after that first match means an Alive can only close the latest line,
            // never an older one. Example: Dead A, Alive A, Dead A, Alive A gives two lines, each
            // with its recovery.
            for (auto it = out.rbegin(); it != out.rend(); ++it) {
                if (it->first.object != a.object)
                    continue;
                // An Alive after another Alive, or after a Dead that is already recovered, does
                // not join. It falls through and gets its own line.
                if (!it->first.alive && !it->recovered) {
                    it->recovered = true;
                    it->back = a;
                    joined = true;
                }
                break;
            }
        }
        if (!joined)
            out.append({a, false, {}});
    }
    QStringList text;
    for (const Line &l : out) {
        // "Dead " carries a trailing space so it is as wide as "Alive", which keeps the later
        // columns aligned.
        QString line = QStringLiteral("%1  %2  %3  %4")
                           .arg(Formats::eventTime(l.first.when), l.first.alive ? QStringLiteral("Alive")
                                                                                 : QStringLiteral("Dead "),
                                l.first.object, l.first.status);
        if (l.recovered)
            line += QStringLiteral("; Alive again at %1: %2").arg(Formats::eventTime(l.back.when), l.back.status);
        text << line;
    }
    return text;
}

QList<QueuedMail> AlertDigest::takeMails(const QString &from, const QDateTime &now)
{
    // Recipients in the order of their first held mail.
    QStringList recipients;
    // Addresses are compared exactly. Two spellings of one address that differ in case become two
    // recipients, each with its own mail.
    for (const HeldMail &m : m_mails)
        if (!recipients.contains(m.mail.to))
            recipients << m.mail.to;
    QList<QueuedMail> out;
    for (const QString &to : recipients) {
        QList<HeldAlert> alerts;
        const QueuedMail *only = nullptr;
        int reasons = 0;
        for (const HeldMail &m : m_mails) {
            if (m.mail.to != to)
                continue;
            alerts << m.alert;
            reasons |= m.alert.reasons;
            // After the loop, only points at the recipient's last held mail. It is read only when
            // that recipient had exactly one.
            only = &m.mail;
        }
        // A single held alert goes out as its original mail, keeping the template's subject, text
        // and alert time.
        if (alerts.size() == 1) {
            out << *only;
            continue;
        }
        QueuedMail digest;
        digest.created = now;
        QStringList objects;
        for (const HeldAlert &a : alerts)
            if (!objects.contains(a.object))
                objects << a.object;
        digest.object = objects.join(QStringLiteral(", "));
        // The digest's side is that of the last alert in held order, not the latest by time,
        // because alerts here is unsorted.
        digest.alive = alerts.last().alive;
        digest.from = from;
        digest.to = to;
        digest.subject = heading(int(alerts.size()), reasons);
        digest.headers = MailTemplate::mailHeaders(now, from);
        // The body repeats the subject with a colon, then a blank line, then one line per alert
        // (or Dead/Alive pair).
        digest.lines << digest.subject + QLatin1Char(':') << QString() << lines(alerts);
        out << digest;
    }
    // The list is cleared only after every recipient's mail is built, because the loops above read
    // m_mails repeatedly.
    m_mails.clear();
    return out;
}

AlertDigest::Summary AlertDigest::takeMessages()
{
    Summary s;
    // With nothing held, the summary is returned with empty text. setHold checks that and shows
    // nothing.
    if (m_messages.isEmpty())
        return s;
    int reasons = 0;
    for (const HeldAlert &a : m_messages)
        reasons |= a.reasons;
    s.caption = QStringLiteral("Muted alerts");
    s.text = heading(int(m_messages.size()), reasons) + QStringLiteral(":\n") + lines(m_messages).join(QLatin1Char('\n'));
    m_messages.clear();
    return s;
}
