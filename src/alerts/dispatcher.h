#pragma once

#include "alerts/alertprofile.h"
#include "alerts/deliveries.h"
#include "alerts/digest.h"
#include "alerts/mailqueue.h"
#include "core/engine.h"
#include "mail/mailtemplate.h"
#include "settings/mailserveroptions.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class DesktopNotifier;
class DesktopServices;
class QObject;
class SendMail;
class WebServices;
struct ProgramOptions;

// Runs an object's alert profile when its outcome changes: the switched-on
// actions of the Dead or the Alive side, strictly in the order message box,
// sound, program, e-mail, net message, reboot. Nothing waits for the box:
// it is shown (as a box, a desktop notification or both, by the options)
// and the dispatcher goes on at once, so an alert nobody answers never
// delays a mail, a test or a load. One box per object: a newer alert (of
// either side) replaces the text of the box or notification still open, so
// an Alive tidies away the Dead it answers. Every placeholder carries the
// time of the outcome; the box and the notification say it too.
//
// Alerts can be held (setHold). While alerts are muted nothing runs: every
// action that would have run is recorded as "muted", its mail and its box
// are kept in the digest. While the workstation is offline or asleep the
// mails cannot leave: they are kept in the digest (recorded as "held") and
// the other actions run. When the last reason ends, the held mails go out as
// one digest per recipient; at unmute the held boxes are summed up in one
// notification.
//
// Every action that leaves the program has an outcome that is recorded in
// deliveries(): the program (started, or why not: it runs headless through
// ProgramLauncher, never through a shell), the mail (sent, failed, or
// retrying: mails go through mailQueue(), which keeps them until the server
// takes them), the network message and the desktop notification. A run of
// failures of one kind sends one desktop notification (through the notifier
// given with setNotifier), not one per delivery.
//
// Alert mails are never lost to a busy sender or a server that is down for a
// while: they wait in the mail queue. The queue holds at most
// MailQueueLimit waiting messages; beyond that the oldest waiting message is
// dropped (and recorded as failed), because the newest alerts tell the
// current state.
class AlertDispatcher : public AlertSink
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int MailQueueLimit = MailQueue::DefaultLimit;
    // The key of the one notification that tells of failing deliveries.
    static constexpr const char *FailureNotificationKey = "sentrova-deliveries";

    // Everything is borrowed and must outlive the dispatcher. The options are
    // the live values (read afresh for every mail); the clock gives the time
    // of %DATETIME% (the engine's clock when none is given). The dispatcher's
    // mail queue installs its handlers on the sender (calling any handler
    // that was set before) and restores the earlier ones when it goes away.
    // Deliveries and queued mails stay in memory until openStores().
    AlertDispatcher(MonitorEngine &engine, const AlertProfileList &profiles, const ProgramOptions &options,
                    DesktopServices &desktop, SendMail &sender, Clock clock = {});
    ~AlertDispatcher() override;
    AlertDispatcher(const AlertDispatcher &) = delete;
    AlertDispatcher &operator=(const AlertDispatcher &) = delete;

    // The engine's alert hook.
    void dispatchAlert(int position, const QString &alertText, bool alive) override;
    void DispatchAlert(int position, const QString &alertText, bool alive)
    {
        dispatchAlert(position, alertText, alive);
    }

    // Messages waiting for the sender (or for their next attempt).
    int queuedMails() const { return m_mailQueue->waiting(); }
    // Messages dropped because the queue was full.
    int droppedMails() const { return m_mailQueue->dropped(); }
    // Why the waiting mails are held back rather than sent (see MailQueue).
    QString heldMailReason() const { return m_mailQueue->heldReason(); }

    // The record of outcomes and the mail queue, with their files
    // (AlertDeliveries::FileName, MailQueue::FileName and the web service
    // action's WebServiceStore::FileName and WebServiceQueue::FileName) in
    // the folder: the
    // stored records are read, stored mails are tried again, and both files
    // are kept up to date from now on. False when a file cannot be used;
    // deliveries().failureText() then says why.
    bool openStores(const QString &folder);
    AlertDeliveries &deliveries() { return *m_deliveries; }
    MailQueue &mailQueue() { return *m_mailQueue; }
    // The web service action: settings, tokens and queue (its files open
    // with openStores). The profile editor edits its settings.
    WebServices &webServices() { return *m_webServices; }

    // The notifier of the desktop (the one its messages use): its answers
    // become the notifications' delivery records, and it shows the one
    // notification of a run of failures. None: neither happens.
    void setNotifier(DesktopNotifier *notifier);

    // The mail template and the mail options, kept with the mail and the
    // options; here under the names the dispatcher has always offered.
    using Placeholders = MailTemplate::Placeholders;
    static QString fillLine(const QString &line, const Placeholders &values)
    {
        return MailTemplate::fillLine(line, values);
    }
    static QStringList fillTemplate(const QStringList &lines, const Placeholders &values)
    {
        return MailTemplate::fillTemplate(lines, values);
    }
    static QStringList mailHeaders(const QDateTime &when, const QString &fromAddress)
    {
        return MailTemplate::mailHeaders(when, fromAddress);
    }
    static QString rfc5322Date(const QDateTime &when) { return MailTemplate::rfc5322Date(when); }
    static void applyServerOptions(SendMail &sender, const ProgramOptions &options)
    {
        MailQueue::applyServerOptions(sender, options);
    }
    // "NET SEND " + recipient + " " + alert text, nothing cut.
    static QString netSendLine(const QString &recipient, const QString &alertText);
    // The key of the box of one object (both sides share it).
    static QString boxKey(quint64 objectId);
    // The key of the one notification that sums up a mute's held boxes.
    static constexpr const char *MutedSummaryKey = "sentrova-muted";

    // Holds alerts for a reason, or ends that reason (see above).
    void setHold(HoldReason reason, bool on);
    int holds() const { return m_holds; }
    bool isMuted() const { return m_holds & HoldMuted; }
    // The held mails go to the mail queue now, digested, whatever still
    // holds them (the end of the program: the queue keeps them on disk).
    void releaseHeldMails();
    const AlertDigest &digest() const { return m_digest; }

private:
    struct PendingNotification {
        QString object;
        bool alive = false;
        QString caption;
        bool boxInstead = false; // a failed notification is shown as a box
    };

    void runProgram(const AlertProfile &profile, bool alive, const Placeholders &values, const QString &object);
    void sendNetMessage(const QString &line, const QString &recipient, bool alive, const QString &object);
    void notificationAnswered(const QString &key, bool shown, const QString &failure);
    void failureRunStarted(DeliveryChannel channel, const QString &text);
    void recordHeld(DeliveryChannel channel, const HeldAlert &alert, const QString &target);

    MonitorEngine &m_engine;
    const AlertProfileList &m_profiles;
    const ProgramOptions &m_options;
    DesktopServices &m_desktop;
    Clock m_clock;
    // The deliveries outlive the queue, which records into them.
    std::unique_ptr<AlertDeliveries> m_deliveries;
    std::unique_ptr<MailQueue> m_mailQueue;
    std::unique_ptr<WebServices> m_webServices;
    QPointer<DesktopNotifier> m_notifier;
    // Notifications asked for and not yet answered, per box key, oldest first.
    QHash<QString, std::deque<PendingNotification>> m_pendingNotifications;
    // Owner of the connections and of the outcomes that arrive later: they
    // are dropped with the dispatcher.
    std::unique_ptr<QObject> m_context;
    int m_holds = 0;
    AlertDigest m_digest;
};
