#pragma once

#include "core/postedcall.h"

// The alert mails on their way out: composed when the alert happens, kept
// until the server has accepted them, tried again when the failure may pass.
//
// One mail at a time goes through the SendMail it is given. A mail that
// fails for a reason that may pass (no connection, a time-out, a reply
// starting with 4, a name that cannot be resolved, the network down) is
// tried again after growing waits (30 s, 1, 2, 5, 10, 30 and then every 60
// minutes) for up to 24 hours after it was queued; one that fails for good (a
// reply starting with 5, a refused certificate or login, no recipient) is
// not tried again. Every outcome is recorded in the AlertDeliveries.
//
// Mails to one recipient keep their order: a mail waits while an earlier
// one to the same recipient is still queued. Mails to other recipients do
// not wait for it.
//
// The queue lives in a file of the data folder ("mailqueue.json"), written
// atomically (a new file renamed over the old one) at most a second after
// it changes, and at the end; a mail the server took within that second
// never reaches the file. After a restart, or a crash, the stored mails are
// tried again at once. The message itself (sender, recipient, subject, body,
// Date and Message-ID) is fixed when the mail is composed; the connection
// (server, port, security, login, password) is read from the options at
// every attempt, so that a corrected setting is used by the waiting mails
// and no password is ever written to the file.
//
// Mails that log in wait for the secret store's answer before they connect
// (waitForPassword), at most PasswordWaitMs.

#include "alerts/retryschedule.h"
#include "mail/inetmail.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class AlertDeliveries;
class PasswordStore;
struct ProgramOptions;

struct QueuedMail {
    quint64 id = 0;     // unique in this run
    QDateTime created;  // the alert's time
    QDateTime queued;   // when it was queued: it is given up a day later
    QString object;     // the object's caption, for the records
    bool alive = false; // the side of the profile
    QString from, to, subject;
    QStringList lines;   // the body, placeholders filled
    QStringList headers; // Date and Message-ID
    int attempts = 0;    // attempts that failed
    QDateTime due;       // the next attempt
    QString lastFailure;
};

class MailQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *FileName = "mailqueue.json";
    // Mails waiting at most; beyond that the oldest waiting one is dropped
    // (and recorded as failed), because the newest alerts tell the state.
    static constexpr int DefaultLimit = 1000;
    static constexpr int PasswordWaitMs = 5000;
    static constexpr qint64 GiveUpAfterMs = RetrySchedule::DefaultGiveUpAfterMs;
    // A change reaches the file at most this long after it was made.
    static constexpr int SaveDelayMs = 1000;
    // The largest file read at start.
    static constexpr qint64 MaxFileBytes = 64LL * 1024 * 1024;

    // 30 s, 1, 2, 5, 10, 30, 60 minutes; the last wait repeats.
    static QList<qint64> defaultRetryWaits() { return RetrySchedule::standardWaits(); }

    // The sender, the options and the deliveries are borrowed and must
    // outlive the queue. The queue installs its own OnMailInfo, OnMailError
    // and OnDone handlers on the sender (each calling the handler set before
    // it) and puts the earlier ones back when it goes away.
    MailQueue(SendMail &sender, const ProgramOptions &options, AlertDeliveries &deliveries, QObject *parent = nullptr);
    ~MailQueue() override;

    // Reads the stored mails (tried again at once) and keeps the file up to
    // date from now on. A file that cannot be read is kept as NAME.bak and
    // reported; false then.
    bool open(const QString &path);
    QString path() const { return m_path; }

    // Takes a composed mail (id, due and attempts are set here) and starts
    // it at once when the sender is free.
    void enqueue(QueuedMail mail);

    const QList<QueuedMail> &mails() const { return m_mails; }
    // Mails not being sent right now.
    int waiting() const;
    int dropped() const { return m_dropped; }
    // The next attempt of a waiting mail (invalid when none waits).
    QDateTime nextAttempt() const;
    // Tries every waiting mail again now.
    void retryNow();
    // Writes the file now if it changed (the end of the program).
    void save();
    // A problem reading (kept for the run) or writing (until a write
    // succeeds) the file; empty when none.
    QString storeProblem() const;

    void setLimit(int limit) { m_limit = qMax(1, limit); }
    int limit() const { return m_limit; }
    void setRetryWaits(const QList<qint64> &waitsMs) { m_schedule.setWaits(waitsMs); }
    void setGiveUpAfter(qint64 ms) { m_schedule.giveUpAfterMs = ms; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // While the password is pending, mails that log in (the options name a
    // user) wait, at most the bound set here (PasswordWaitMs by default).
    void setPasswordPending(bool pending);
    bool passwordPending() const { return m_passwordPending; }
    // Why the waiting mails are held back rather than sent: they log in and
    // the security setting could not be read, so the password could leave
    // without TLS. Empty otherwise. Checked again every few seconds, so a
    // setting chosen in the options dialog lets them go.
    QString heldReason() const { return m_heldReason; }
    void setPasswordWaitMs(int ms) { m_passwordTimer.setInterval(ms); }
    // Waits for the store's first answer when it has not answered yet.
    void waitForPassword(PasswordStore &store);

    // Whether a failure may pass. Classified from the SMTP reply code where
    // the text carries one (4xx passes, 5xx does not), else from the kind of
    // error; a refused recipient's reply decides for the whole mail.
    enum class Failure { Transient, Permanent };
    static Failure classify(SendMailError error, const QString &text, const QString &refusedRecipientReply);

    // Puts the connection options in force on a sender: server, port,
    // security, login, password and certificate rule.
    static void applyServerOptions(SendMail &sender, const ProgramOptions &options);

signals:
    // The mails or their states changed.
    void changed();
    void storeProblemChanged(const QString &problem);

private:
    struct Attempt {
        quint64 id = 0;
        bool accepted = false;
        bool errorSeen = false;
        SendMailError error = smNone;
        // The sender's own judgement of its error: whether a later try may
        // deliver (set only for errors the sender reported).
        bool senderJudged = false;
        bool transient = false;
        QString errorText;
        QString lastReply;
        QString refusedReply;
    };

    void kick();
    void postKick();
    int nextEligible(QDateTime *earliest) const;
    void start(int index);
    void finishAttempt();
    void dropOldestWaiting();
    void recordOutcome(const QueuedMail &mail, int state, const QString &reason);
    void markDirty();
    QByteArray serialize() const;
    void setWriteProblem(const QString &problem);
    int indexOf(quint64 id) const;

    SendMail &m_sender;
    const ProgramOptions &m_options;
    AlertDeliveries &m_deliveries;
    SendMail::MailInfoEvent m_previousInfo;
    SendMail::MailErrorEvent m_previousError;
    SendMail::DoneEvent m_previousDone;

    QList<QueuedMail> m_mails;
    quint64 m_nextId = 1;
    int m_limit = DefaultLimit;
    int m_dropped = 0;
    RetrySchedule m_schedule;
    std::function<QDateTime()> m_clock;

    bool m_inFlight = false;
    Attempt m_attempt;
    bool m_starting = false;
    PostedCall m_kickCall{this, [this] { kick(); }};
    QTimer m_dueTimer;

    bool m_passwordPending = false;
    QString m_heldReason;
    QTimer m_passwordTimer;

    QString m_path;
    bool m_dirty = false;
    QByteArray m_written; // what the file holds
    QTimer m_saveTimer;
    QString m_readProblem;
    QString m_writeProblem;
};
