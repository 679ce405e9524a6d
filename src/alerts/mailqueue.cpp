/*
 * Keeps composed alert mails in an ordered list, sends them one at a time through a shared
 * SendMail, and records every outcome in the deliveries log. It puts its own handlers on the
 * sender in front of the earlier ones. While a mail is in flight, OnMailInfo and OnMailError fill
 * m_attempt, and OnDone calls finishAttempt. finishAttempt removes the mail after success or a
 * permanent failure, and otherwise schedules a retry with a give-up bound. kick starts the first
 * due mail among the oldest mails per recipient and arms a timer for the earliest later one. Each
 * change marks the list dirty, and a timer writes it as JSON to the file given to open.
 */
#include "alerts/mailqueue.h"

#include "alerts/deliveries.h"
#include "core/storefile.h"
#include "settings/mailserveroptions.h"
#include "settings/passwordstore.h"
#include "settings/programoptions.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace
{

constexpr int FileVersion = 1;
// A file that could not be written is tried again after this long.
constexpr int SaveRetryMs = 10000;

// The SMTP reply code at the start of the words after "...: ", or 0.
int replyCode(const QString &text)
{
    // Examples: "Error: 421 busy" gives 421; "4210 x" gives 0 because a fourth digit follows;
    // "Refused" gives 0. Without ": ", the whole text is examined.
    const qsizetype colon = text.indexOf(QLatin1String(": "));
    const QString rest = (colon < 0 ? text : text.mid(colon + 2)).trimmed();
    if (rest.size() < 3)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (!rest.at(i).isDigit())
            return 0;
    if (rest.size() > 3 && rest.at(3).isDigit())
        return 0;
    return rest.left(3).toInt();
}

QJsonArray toArray(const QStringList &list)
{
    QJsonArray a;
    for (const QString &s : list)
        a.append(s);
    return a;
}

// The conversion is all or nothing: if any element is not a string, false is returned and *out is
// left untouched.
bool fromArray(const QJsonValue &v, QStringList *out)
{
    if (!v.isArray())
        return false;
    QStringList list;
    for (const QJsonValue &e : v.toArray()) {
        if (!e.isString())
            return false;
        list << e.toString();
    }
    *out = list;
    return true;
}

} // namespace

MailQueue::MailQueue(SendMail &sender, const ProgramOptions &options, AlertDeliveries &deliveries, QObject *parent)
    : QObject(parent), m_sender(sender), m_options(options), m_deliveries(deliveries)
{
    // The earlier handlers are saved so each new handler can call them after its own work, and so
    // the destructor can put them back.
    m_previousInfo = m_sender.OnMailInfo;
    m_previousError = m_sender.OnMailError;
    m_previousDone = m_sender.OnDone;
    m_sender.OnMailInfo = [this](SendMail *s, SendMailInfo info, const QString &text) {
        // m_inFlight keeps sends that others start through the same sender from touching this
        // queue's attempt.
        if (m_inFlight) {
            if (info == smTraceIn)
                m_attempt.lastReply = text;
            else if (info == smBadAddress && m_attempt.refusedReply.isEmpty())
                m_attempt.refusedReply = m_attempt.lastReply;
            else if (info == smMessageAccepted)
                m_attempt.accepted = true;
        }
        if (m_previousInfo)
            m_previousInfo(s, info, text);
    };
    m_sender.OnMailError = [this](SendMail *s, SendMailError error, const QString &text) {
        // Only the first error counts. Setting senderJudged makes the sender's own transient
        // verdict override classify() in finishAttempt.
        if (m_inFlight && !m_attempt.errorSeen) {
            m_attempt.errorSeen = true;
            m_attempt.error = error;
            m_attempt.errorText = text;
            m_attempt.senderJudged = true;
            m_attempt.transient = s->LastErrorTransient();
        }
        if (m_previousError)
            m_previousError(s, error, text);
    };
    m_sender.OnDone = [this](SendMail *s) {
        // This send's outcome first: the earlier handler may start the next
        // mail at once.
        if (m_inFlight)
            finishAttempt();
        // The earlier OnDone runs after this queue has recorded its outcome. The next kick is
        // posted rather than called, so it does not start a mail from inside the sender's handler.
        if (m_previousDone)
            m_previousDone(s);
        postKick();
    };

    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &MailQueue::kick);
    m_passwordTimer.setSingleShot(true);
    m_passwordTimer.setInterval(PasswordWaitMs);
    // If the password's answer never comes, the wait ends after PasswordWaitMs and sending
    // resumes.
    connect(&m_passwordTimer, &QTimer::timeout, this, [this] { setPasswordPending(false); });
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &MailQueue::save);
}

MailQueue::~MailQueue()
{
    // The earlier handlers are restored before saving, so the sender no longer calls into this
    // queue.
    m_sender.OnMailInfo = m_previousInfo;
    m_sender.OnMailError = m_previousError;
    m_sender.OnDone = m_previousDone;
    // A mail still being sent stays in the file: it goes again at the next
    // start (a second copy, with the same Message-ID, rather than none).
    save();
}

MailQueue::Failure MailQueue::classify(SendMailError error, const QString &text, const QString &refusedRecipientReply)
{
    // A refused recipient decides the case: a reply starting with 4 is transient, any other is
    // permanent. Example: "450 busy" is retried, "550 no such user" is dropped.
    if (error == smProtocolError && !refusedRecipientReply.isEmpty())
        return refusedRecipientReply.startsWith(QLatin1Char('4')) ? Failure::Transient : Failure::Permanent;
    // code is 0 when no reply code is found. That makes a TLS or login error permanent and a
    // protocol error transient.
    const int code = replyCode(text);
    switch (error) {
    case smMailDestinationError:
    case smNoLoginMethod:
    case smInvalidAddress:
        return Failure::Permanent;
    case smTlsError:
    case smLoginRefused:
        // A refused certificate or login stays refused; a server that says
        // "try again later" (4xx) to STARTTLS or AUTH is asked again.
        return code >= 400 && code < 500 ? Failure::Transient : Failure::Permanent;
    case smProtocolError:
        return code >= 500 && code < 600 ? Failure::Permanent : Failure::Transient;
    default:
        // No connection, a time-out, a reset, a name that does not resolve,
        // the network down: all may pass.
        return Failure::Transient;
    }
}

void MailQueue::applyServerOptions(SendMail &sender, const ProgramOptions &options)
{
    applyMailServerOptions(sender, options);
}

int MailQueue::waiting() const
{
    // The mail being sent stays in m_mails until it finishes, so it is subtracted from the waiting
    // count.
    return int(m_mails.size()) - (m_inFlight ? 1 : 0);
}

int MailQueue::indexOf(quint64 id) const
{
    for (int i = 0; i < m_mails.size(); ++i)
        if (m_mails[i].id == id)
            return i;
    return -1;
}

QDateTime MailQueue::nextAttempt() const
{
    QDateTime next;
    for (const QueuedMail &m : m_mails)
        if (!(m_inFlight && m.id == m_attempt.id) && (!next.isValid() || m.due < next))
            next = m.due;
    return next;
}

void MailQueue::enqueue(QueuedMail mail)
{
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    // A created time set by the caller (the alert's time) is kept. queued, due and the attempt
    // count always start afresh here.
    if (!mail.created.isValid())
        mail.created = now;
    mail.id = m_nextId++;
    mail.queued = now;
    mail.attempts = 0;
    mail.due = now;
    mail.lastFailure.clear();
    // waiting() excludes the in-flight mail, so it is never dropped. Example: limit 100 with 100
    // waiting drops the oldest, and the new mail makes 100 again.
    while (waiting() >= m_limit)
        dropOldestWaiting();
    m_mails.append(mail);
    markDirty();
    // Started at once when the sender is free, as the alert happens; from
    // inside a send's own handlers it starts from the event loop instead.
    kick();
}

void MailQueue::dropOldestWaiting()
{
    // List order is age order, because enqueue appends and open puts older mails first. The first
    // mail not in flight is therefore the oldest waiting one.
    for (int i = 0; i < m_mails.size(); ++i) {
        if (m_inFlight && m_mails[i].id == m_attempt.id)
            continue;
        const QueuedMail mail = m_mails.takeAt(i);
        ++m_dropped;
        recordOutcome(mail, AlertDelivery::Failed, QStringLiteral("dropped, %1 newer mails were waiting").arg(m_limit));
        markDirty();
        return;
    }
}

void MailQueue::retryNow()
{
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    // Every mail becomes due now, including those in backoff. attempts is unchanged, so a further
    // failure continues the same backoff.
    for (QueuedMail &m : m_mails)
        m.due = now;
    markDirty();
    kick();
}

void MailQueue::setPasswordPending(bool pending)
{
    // Repeating the same state is ignored, so the password timer is not restarted.
    if (pending == m_passwordPending)
        return;
    m_passwordPending = pending;
    if (pending) {
        m_passwordTimer.start();
    } else {
        m_passwordTimer.stop();
        // When the wait ends, a kick is posted so the waiting mails start.
        postKick();
    }
}

void MailQueue::waitForPassword(PasswordStore &store)
{
    if (store.answered())
        return;
    // If the store has already answered, there is nothing to wait for. Otherwise sending pauses
    // until its answer or the timer.
    setPasswordPending(true);
    // Queued: the store tells of its answer before the options receive the
    // password; by the time this runs they have it.
    connect(
        &store, &PasswordStore::availabilityKnown, this, [this] { setPasswordPending(false); }, Qt::QueuedConnection);
}

void MailQueue::postKick()
{
    // kick is deferred through m_kickCall instead of running inside the caller, for example inside
    // the sender's OnDone.
    m_kickCall.post();
}

int MailQueue::nextEligible(QDateTime *earliest) const
{
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    // Only the oldest mail per recipient is considered, with addresses trimmed and case-folded. A
    // recipient's mails therefore leave in order. Example: A1 not yet due, then B, then A2 due
    // now: A2 is skipped while A1 waits.
    QSet<QString> ahead; // recipients with an earlier mail still queued
    for (int i = 0; i < m_mails.size(); ++i) {
        const QueuedMail &m = m_mails[i];
        const QString key = m.to.trimmed().toCaseFolded();
        if (ahead.contains(key))
            continue;
        ahead.insert(key);
        // The in-flight mail still claims its recipient, so the next mail to that address waits
        // for it to finish.
        if (m_inFlight && m.id == m_attempt.id)
            continue;
        if (m.due <= now)
            return i;
        if (!earliest->isValid() || m.due < *earliest)
            *earliest = m.due;
    }
    return -1;
}

void MailQueue::kick()
{
    // m_starting blocks re-entry. start() can finish at once and call markDirty, whose changed
    // signal may lead back here.
    if (m_starting || m_inFlight || m_sender.Busy())
        return; // the sender's OnDone comes back here
    // A pending password matters only when a user name is set, since only then is a login made.
    if (m_passwordPending && !m_options.SmtpUser.isEmpty())
        return; // the password's answer or its bound comes back here
    // A login while the security setting cannot be read could send the
    // password in the clear: the mails wait until the setting is chosen.
    m_heldReason.clear();
    // m_heldReason is cleared on every pass, so it stays set only while the condition lasts. It
    // applies only when mails wait, and the check repeats every 5000 ms.
    if (m_options.mailSecurityUnreadable() && !m_options.SmtpUser.isEmpty() && waiting() > 0) {
        m_heldReason = m_options.mailHeldReason();
        if (m_heldReason.isEmpty())
            m_heldReason = QStringLiteral("The mail security setting could not be read.");
        m_dueTimer.start(5000);
        return;
    }
    m_starting = true;
    // The loop continues while start() finishes without sending, such as with no server set. It
    // stops once a mail is in flight or none is due.
    for (;;) {
        QDateTime earliest;
        const int i = nextEligible(&earliest);
        if (i < 0) {
            if (earliest.isValid()) {
                const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
                // The delay is clamped to 0 through 24 hours. A past due time fires at once; a due
                // time three days off fires after 24 hours and is re-evaluated then.
                m_dueTimer.start(int(qBound<qint64>(0, now.msecsTo(earliest), 24LL * 3600 * 1000)));
            } else {
                m_dueTimer.stop();
            }
            break;
        }
        start(i);
        if (m_inFlight)
            break;
    }
    m_starting = false;
}

void MailQueue::start(int index)
{
    const QueuedMail &mail = m_mails[index];
    m_attempt = Attempt();
    m_attempt.id = mail.id;
    m_inFlight = true;
    // The error is set here without the sender. senderJudged stays false, so classify() decides,
    // and its default case treats the error as transient.
    if (m_options.SmtpServer.trimmed().isEmpty()) {
        // Nothing to connect to (the sender would use the server of an
        // earlier mail): the mail waits for a server to be set.
        m_attempt.errorSeen = true;
        m_attempt.error = smAddressResolutionError;
        m_attempt.errorText = QStringLiteral("no mail server is set");
        finishAttempt();
        return;
    }
    // Server options are applied again for each mail, so changed settings take effect without a
    // restart.
    applyServerOptions(m_sender, m_options);
    m_sender.setFROM_Address(mail.from);
    m_sender.setTO_Address(mail.to);
    m_sender.setSubject(mail.subject);
    m_sender.setMailText(mail.lines);
    m_sender.setHeaders(mail.headers);
    m_sender.setAction(TMailAction::Send_Mail);
    // Every send ends in OnDone (posted), where finishAttempt runs.
}

void MailQueue::finishAttempt()
{
    // In-flight is cleared first. If the mail was removed meanwhile (dropped), nothing is
    // recorded.
    m_inFlight = false;
    const int index = indexOf(m_attempt.id);
    if (index < 0)
        return;
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    QueuedMail &mail = m_mails[index];
    // Success is a send that ended without an error (the handlers of this
    // queue may have been replaced by someone else's meanwhile).
    const SendMailError error = m_attempt.errorSeen ? m_attempt.error : m_sender.LastMailError();
    // An accepted message counts as sent even if an error was reported afterwards.
    if (m_attempt.accepted || (!m_attempt.errorSeen && error == smNone)) {
        recordOutcome(mail, AlertDelivery::Sent, QString());
        m_mails.removeAt(index);
        markDirty();
        return;
    }
    if (!m_attempt.errorSeen && error == smCanceled) {
        // Cancelled from outside (the program ending): not a failed
        // attempt, but not tried again at once either.
        mail.due = now.addMSecs(m_schedule.waitAfter(1));
        markDirty();
        return;
    }
    QString reason = m_attempt.errorSeen ? m_attempt.errorText : QStringLiteral("mail error %1").arg(int(error));
    // A refused recipient's reply replaces the generic protocol error text.
    if (error == smProtocolError && !m_attempt.refusedReply.isEmpty())
        reason = QStringLiteral("recipient refused: ") + m_attempt.refusedReply;
    // The sender's own verdict is used when it reported the error; otherwise the error is
    // classified here.
    const bool permanent = m_attempt.senderJudged
                               ? !m_attempt.transient
                               : classify(error, m_attempt.errorText, m_attempt.refusedReply) == Failure::Permanent;
    if (permanent) {
        recordOutcome(mail, AlertDelivery::Failed, reason);
        m_mails.removeAt(index);
        markDirty();
        return;
    }
    mail.attempts += 1;
    mail.lastFailure = reason;
    // The give-up time is measured from queued, which open keeps from the file. Example: queued
    // 10:00, giveUpAfterMs one hour, failure at 11:05: recorded as Failed "(given up after ...)".
    const QDateTime giveUp = mail.queued.addMSecs(m_schedule.giveUpAfterMs);
    if (now >= giveUp) {
        recordOutcome(mail, AlertDelivery::Failed,
                      QStringLiteral("%1 (given up after %2)")
                          .arg(reason, RetrySchedule::durationText(m_schedule.giveUpAfterMs)));
        m_mails.removeAt(index);
        markDirty();
        return;
    }
    QDateTime due = now.addMSecs(m_schedule.waitAfter(mail.attempts));
    // The retry is clamped to the give-up time. The next failure then meets now >= giveUp and ends
    // the mail.
    if (due > giveUp)
        due = giveUp; // one last attempt when the time is up
    mail.due = due;
    recordOutcome(mail, AlertDelivery::Retrying, reason);
    markDirty();
}

void MailQueue::recordOutcome(const QueuedMail &mail, int state, const QString &reason)
{
    AlertDelivery d;
    d.object = mail.object;
    d.alive = mail.alive;
    d.channel = DeliveryChannel::Mail;
    d.target = mail.to;
    d.state = AlertDelivery::State(state);
    d.reason = reason;
    // Only Retrying records carry retryAt, which is taken from the due time just set.
    if (d.state == AlertDelivery::Retrying)
        d.retryAt = mail.due;
    if (m_clock)
        d.time = m_clock();
    m_deliveries.record(d);
}

void MailQueue::markDirty()
{
    m_dirty = true;
    emit changed();
    // The save timer is not restarted while it runs, so a burst of changes causes one write
    // SaveDelayMs after the first. Before open sets a path, nothing is scheduled.
    if (!m_path.isEmpty() && !m_saveTimer.isActive())
        m_saveTimer.start(SaveDelayMs);
}

QByteArray MailQueue::serialize() const
{
    QJsonArray mails;
    for (const QueuedMail &m : m_mails) {
        QJsonObject o;
        // Each time is written with its own UTC offset, so reading it back gives the same instant.
        o.insert(QStringLiteral("created"),
                 m.created.toOffsetFromUtc(m.created.offsetFromUtc()).toString(Qt::ISODateWithMs));
        o.insert(QStringLiteral("queued"),
                 m.queued.toOffsetFromUtc(m.queued.offsetFromUtc()).toString(Qt::ISODateWithMs));
        o.insert(QStringLiteral("object"), m.object);
        o.insert(QStringLiteral("side"), m.alive ? QStringLiteral("Alive") : QStringLiteral("Dead"));
        o.insert(QStringLiteral("from"), m.from);
        o.insert(QStringLiteral("to"), m.to);
        o.insert(QStringLiteral("subject"), m.subject);
        o.insert(QStringLiteral("lines"), toArray(m.lines));
        o.insert(QStringLiteral("headers"), toArray(m.headers));
        // id and due are not stored. open assigns new ids and makes every loaded mail due at once.
        o.insert(QStringLiteral("attempts"), m.attempts);
        o.insert(QStringLiteral("lastFailure"), m.lastFailure);
        mails.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), FileVersion);
    root.insert(QStringLiteral("mails"), mails);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool MailQueue::open(const QString &path)
{
    m_path = path;
    const QString name = QFileInfo(path).fileName();
    const StoreFile::ReadResult r = StoreFile::readWhole(path, MaxFileBytes);
    QList<QueuedMail> loaded;
    bool ok = true;
    QString problem;
    // If the path holds something that is not a regular file, the path is cleared, so nothing is
    // ever saved over it.
    if (r.status == StoreFile::ReadResult::NotRegular) {
        // Something else is in the way: never written over.
        m_readProblem = QStringLiteral("%1 cannot be used: %2").arg(name, r.reason);
        emit storeProblemChanged(storeProblem());
        m_path.clear();
        return false;
    }
    if (r.status == StoreFile::ReadResult::Read) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(r.bytes, &error);
        const QJsonValue list = doc.object().value(QStringLiteral("mails"));
        // If the JSON does not parse, or has no "mails" array, the loop below sees an empty array
        // and loads nothing.
        if (error.error != QJsonParseError::NoError || !list.isArray()) {
            ok = false;
            problem = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("no mail list");
        }
        const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
        for (const QJsonValue &v : list.toArray()) {
            const QJsonObject o = v.toObject();
            QueuedMail m;
            m.created = QDateTime::fromString(o.value(QStringLiteral("created")).toString(), Qt::ISODateWithMs);
            m.queued = QDateTime::fromString(o.value(QStringLiteral("queued")).toString(), Qt::ISODateWithMs);
            // An entry without queued falls back on created, which also moves its give-up time.
            if (!m.queued.isValid())
                m.queued = m.created;
            m.object = o.value(QStringLiteral("object")).toString();
            m.alive = o.value(QStringLiteral("side")).toString() == QLatin1String("Alive");
            m.from = o.value(QStringLiteral("from")).toString();
            m.to = o.value(QStringLiteral("to")).toString();
            m.subject = o.value(QStringLiteral("subject")).toString();
            m.attempts = qMax(0, o.value(QStringLiteral("attempts")).toInt());
            m.lastFailure = o.value(QStringLiteral("lastFailure")).toString();
            // A damaged entry is skipped and the rest are still loaded. The file is marked not ok,
            // so it gets backed up.
            if (!m.created.isValid() || !fromArray(o.value(QStringLiteral("lines")), &m.lines) ||
                !fromArray(o.value(QStringLiteral("headers")), &m.headers)) {
                ok = false;
                problem = QStringLiteral("a mail in it is damaged");
                continue;
            }
            m.id = m_nextId++;
            m.due = now; // a new start is a new chance
            loaded.append(m);
        }
    } else if (r.status != StoreFile::ReadResult::Missing) {
        ok = false;
        problem = r.reason;
    }
    if (!ok) {
        // What could not be read is kept beside, never written over.
        QString why;
        const bool kept = StoreFile::keepBackup(path, &why);
        m_readProblem = kept
                            ? QStringLiteral("%1 could not be read whole (%2); it is kept as %1.bak").arg(name, problem)
                            : QStringLiteral("%1 could not be read (%2) nor kept aside (%3)").arg(name, problem, why);
        emit storeProblemChanged(storeProblem());
        // If the unreadable file could not be backed up, the path is cleared, so it is never
        // overwritten. Mails then stay in memory only.
        if (!kept) {
            m_path.clear();
            return false;
        }
    }
    // Mails of earlier runs are older than any composed before the file was
    // opened.
    m_mails = loaded + m_mails;
    // m_written mirrors the file's content. After a damaged read it is empty, so the first save
    // writes the file afresh.
    m_written = r.status == StoreFile::ReadResult::Read && ok ? r.bytes : QByteArray();
    // When nothing was read and no mails exist, m_written is set to the empty list's text. save
    // then finds no difference and writes no file.
    if (m_written.isEmpty() && m_mails.isEmpty())
        m_written = serialize(); // nothing to write until a mail comes
    // Marking dirty writes any mails composed before open, and posting a kick tries the loaded
    // ones.
    markDirty();
    postKick();
    // A damaged file that was backed up returns false but keeps the path, so saving continues.
    return ok;
}

void MailQueue::save()
{
    // The timer is stopped so a direct call, as from the destructor, does not trigger a second
    // save.
    m_saveTimer.stop();
    if (m_path.isEmpty() || !m_dirty)
        return;
    const QByteArray bytes = serialize();
    // Identical bytes skip the write, which keeps the file untouched when nothing changed.
    if (bytes == m_written) {
        m_dirty = false;
        return;
    }
    QString why;
    if (!StoreFile::write(m_path, bytes, &why)) {
        setWriteProblem(QStringLiteral("%1 cannot be written: %2").arg(QFileInfo(m_path).fileName(), why));
        // On failure, m_dirty stays set and the write is retried every SaveRetryMs.
        m_saveTimer.start(SaveRetryMs);
        return;
    }
    m_written = bytes;
    m_dirty = false;
    setWriteProblem(QString());
}

QString MailQueue::storeProblem() const
{
    // The two problems are joined with a newline only when both are present.
    if (m_readProblem.isEmpty() || m_writeProblem.isEmpty())
        return m_readProblem + m_writeProblem;
    return m_readProblem + QLatin1Char('\n') + m_writeProblem;
}

void MailQueue::setWriteProblem(const QString &problem)
{
    // storeProblemChanged is emitted only when the write problem actually changes.
    if (problem == m_writeProblem)
        return;
    m_writeProblem = problem;
    emit storeProblemChanged(storeProblem());
}
