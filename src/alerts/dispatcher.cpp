/*
 * Turns each engine alert into the switched-on actions of an object's profile and records what
 * happened to each one in the deliveries log. The constructor creates the log first, then the mail
 * queue and web services that record into it. It wires queue store problems and failure runs to
 * handlers whose lifetime is bound to m_context. dispatchAlert copies what it needs from the
 * object and profile, then either runs the actions or, while holds are in force, records them and
 * passes mails and boxes to the digest. setHold releases the digest as reasons end. Desktop
 * notification answers arrive later and are matched to per-key queues of pending entries.
 */
#include "dispatcher.h"

#include "alerts/desktopservices.h"
#include "alerts/notifier.h"
#include "alerts/programlauncher.h"
#include "alerts/webservices.h"
#include "alerts/webservicestore.h"
#include "core/formats.h"
#include "mail/inetmail.h"
#include "settings/programoptions.h"

#include <QDir>
#include <QObject>

AlertDispatcher::AlertDispatcher(MonitorEngine &engine, const AlertProfileList &profiles, const ProgramOptions &options,
                                 DesktopServices &desktop, SendMail &sender, Clock clock)
    : m_engine(engine), m_profiles(profiles), m_options(options), m_desktop(desktop), m_clock(std::move(clock)),
      m_deliveries(std::make_unique<AlertDeliveries>()),
      m_mailQueue(std::make_unique<MailQueue>(sender, options, *m_deliveries)),
      m_webServices(std::make_unique<WebServices>(
          *m_deliveries,
          [](const QString &line, const QStringList &v) {
              // v.value(i) gives an empty string for any position the list lacks, so a short value
              // list fills the missing placeholders with nothing instead of reading out of range.
              return fillLine(line, {v.value(0), v.value(1), v.value(2), v.value(3), v.value(4)});
          })),
      m_context(std::make_unique<QObject>())
{
    // Store problems from the queue are filed under the name "queue". Because the deliveries
    // object is the context, the connection ends with it.
    QObject::connect(m_mailQueue.get(), &MailQueue::storeProblemChanged, m_deliveries.get(),
                     [d = m_deliveries.get()](const QString &problem) {
                         d->setStoreProblem(QStringLiteral("queue"), problem);
                     });
    // m_context is the receiver, so resetting it in the destructor breaks this connection before
    // the members that `this` refers to are destroyed.
    QObject::connect(m_deliveries.get(), &AlertDeliveries::failureRunStarted, m_context.get(),
                     [this](DeliveryChannel channel, const QString &text) { failureRunStarted(channel, text); });
}

AlertDispatcher::~AlertDispatcher()
{
    // Outcomes that arrive from now on have nowhere to go.
    m_context.reset();
}

bool AlertDispatcher::openStores(const QString &folder)
{
    // All three stores are opened even if an earlier one fails, so each sets its own problem. The
    // result is true only when all three opened.
    const bool log = m_deliveries->open(QDir(folder).filePath(QLatin1String(AlertDeliveries::FileName)));
    const bool queue = m_mailQueue->open(QDir(folder).filePath(QLatin1String(MailQueue::FileName)));
    const bool web = m_webServices->open(folder);
    return log && queue && web;
}

void AlertDispatcher::setNotifier(DesktopNotifier *notifier)
{
    // Only connections made to this dispatcher's context are removed. Pending notifications are
    // dropped because their answers would come from the old notifier.
    if (m_notifier)
        QObject::disconnect(m_notifier, nullptr, m_context.get(), nullptr);
    m_notifier = notifier;
    m_pendingNotifications.clear();
    if (notifier)
        QObject::connect(notifier, &DesktopNotifier::answered, m_context.get(),
                         [this](const QString &key, bool shown, const QString &failure) {
                             notificationAnswered(key, shown, failure);
                         });
}

QString AlertDispatcher::netSendLine(const QString &recipient, const QString &alertText)
{
    return QStringLiteral("NET SEND ") + recipient + QLatin1Char(' ') + alertText;
}

QString AlertDispatcher::boxKey(quint64 objectId)
{
    return QStringLiteral("object/%1").arg(objectId);
}

void AlertDispatcher::setHold(HoldReason reason, bool on)
{
    const int before = m_holds;
    // m_holds is a bit set of HoldReason. Example: offline (1) is set and mute is switched on, so
    // m_holds becomes 5.
    m_holds = on ? (m_holds | reason) : (m_holds & ~reason);
    // With no change, none of the release steps run, so repeating a call with the same reason and
    // state does nothing.
    if (before == m_holds)
        return;
    // Only the change from muted to unmuted produces the summary, even when offline or asleep
    // still holds.
    if ((before & HoldMuted) && !(m_holds & HoldMuted)) {
        // The boxes a mute held, as one notification (a box where no
        // notification service answers).
        const AlertDigest::Summary summary = m_digest.takeMessages();
        if (!summary.text.isEmpty())
            m_desktop.showMessage(summary.caption, summary.text, QLatin1String(MutedSummaryKey),
                                  AlertStyle::Notification);
    }
    // Held mails go out only when every reason has ended. Example: m_holds 5, unmute leaves 1 and
    // the mails stay held; going online then leaves 0 and they are released.
    if (before != 0 && m_holds == 0)
        releaseHeldMails();
    // Mails of earlier alerts that waited for the network try again now.
    const int away = HoldOffline | HoldAsleep;
    if ((before & away) && !(m_holds & away))
        m_mailQueue->retryNow();
}

void AlertDispatcher::releaseHeldMails()
{
    if (!m_digest.hasMails())
        return;
    // The digest's date comes from the injected clock when there is one, otherwise from the
    // engine.
    for (const QueuedMail &mail : m_digest.takeMails(m_options.MailFrom, m_clock ? m_clock() : m_engine.now()))
        m_mailQueue->enqueue(mail);
}

void AlertDispatcher::recordHeld(DeliveryChannel channel, const HeldAlert &alert, const QString &target)
{
    AlertDelivery d;
    d.object = alert.object;
    d.alive = alert.alive;
    d.channel = channel;
    d.target = target;
    // Mute takes precedence: an alert held while muted and offline is recorded Muted with no
    // reason. Otherwise offline is named whenever its bit is set, even if asleep is set too.
    if (alert.reasons & HoldMuted) {
        d.state = AlertDelivery::Muted;
    } else {
        d.state = AlertDelivery::Held;
        d.reason = alert.reasons & HoldOffline ? QStringLiteral("this workstation is offline")
                                               : QStringLiteral("this workstation is asleep");
    }
    if (m_clock)
        d.time = m_clock();
    m_deliveries->record(d);
}

void AlertDispatcher::dispatchAlert(int position, const QString &alertText, bool alive)
{
    const ObserverObject *object = m_engine.object(position);
    if (!object)
        return;
    // The time of the outcome: the object's last test when the engine
    // recorded one, else the clock's now.
    const QDateTime when = m_clock                         ? m_clock()
                           : object->lastTestTime.isValid() ? object->lastTestTime
                                                            : m_engine.now();
    // An object without a profile, or with one that no longer exists, gets no actions and no
    // records at all.
    const QString profileName = object->record.AlertProfileName;
    if (profileName.isEmpty())
        return;
    const int index = m_profiles.find(profileName);
    if (index < 0)
        return;

    // Everything the actions need is taken now: a desktop call may let events
    // run, and meanwhile the object may be removed or moved and the profile
    // edited or deleted.
    const AlertProfile profile = m_profiles.at(index);
    const QString caption = object->caption;
    const QString method = object->method;
    const QString comment = object->record.Comment;
    const quint64 objectId = object->id;
    const QString cause = ObserverRowModel::causeText(*object);
    // The hold state is read once, so every action of this alert follows the same decision.
    const bool muted = m_holds & HoldMuted;
    HeldAlert held;
    held.when = when;
    held.object = caption;
    held.alive = alive;
    held.status = alertText;
    // All reasons in force are kept with the alert, so the digest heading can name each of them.
    held.reasons = m_holds;

    Placeholders values;
    values.hostName = caption;
    values.status = alertText;
    values.dateTime = Formats::longDateTime(when);
    values.testMethod = method;
    values.comment = comment;

    if (muted) {
        // Nothing runs; each action is recorded, the box and the mail kept.
        bool recorded = false;
        // While muted, each action that would have run gets a Muted record. Only the box is also
        // kept for the summary; the mail is kept further down.
        if (profile.action(alive, aaShowMessage)) {
            recordHeld(DeliveryChannel::Notification, held, held.alive ? QStringLiteral("Alive") : QStringLiteral("Dead"));
            m_digest.holdMessage(held);
            recorded = true;
        }
        if (profile.action(alive, aaExecuteProgram)) {
            recordHeld(DeliveryChannel::Program, held, profile.parameter(alive, aaExecuteProgram));
            recorded = true;
        }
        if (profile.action(alive, aaSendNetMessage)) {
            recordHeld(DeliveryChannel::NetMessage, held, profile.parameter(alive, aaSendNetMessage));
            recorded = true;
        }
        // A sound or a reboot has no record of its own; a held alert that
        // had nothing else still shows in the records.
        if (!recorded && !profile.action(alive, aaSendEMail) &&
            (profile.action(alive, aaPlaySound) || profile.action(alive, aaRebootComputer)))
            recordHeld(DeliveryChannel::Notification, held,
                       profile.action(alive, aaPlaySound) ? QStringLiteral("sound") : QStringLiteral("reboot"));
    }
    if (profile.action(alive, aaShowMessage) && !muted) {
        const QString boxCaption = alive ? QStringLiteral("Alive") : QStringLiteral("Dead");
        const QString key = boxKey(objectId);
        const AlertStyle style = AlertStyle(m_options.AlertStyle);
        // A notification's answer comes later, under its key.
        if (m_notifier && style != AlertStyle::Box) {
            // Each show adds one pending entry under the object's key. The notifier's answers are
            // matched oldest first.
            std::deque<PendingNotification> &pending = m_pendingNotifications[key];
            // The cap of 16 bounds a key whose notifications are never answered. The dropped entry
            // gets no delivery record.
            if (pending.size() >= 16)
                pending.pop_front(); // asked for but never sent (the program ending)
            // boxInstead is set only for the pure Notification style, so a failed answer notes
            // that a box was shown in its place.
            pending.push_back({caption, alive, boxCaption, style == AlertStyle::Notification});
        }
        DesktopServices::AlertMessage message;
        message.caption = boxCaption;
        message.text = alertText;
        message.key = key;
        message.style = style;
        message.when = when;
        message.cause = cause;
        m_desktop.showAlert(message);
    }
    if (profile.action(alive, aaPlaySound) && !muted)
        m_desktop.playSound(profile.parameter(alive, aaPlaySound));
    if (profile.action(alive, aaExecuteProgram) && !muted)
        runProgram(profile, alive, values, caption);
    // The mail is composed even when it will be held. The options and placeholders in force at
    // alert time go into it, and later option changes do not alter it.
    if (profile.action(alive, aaSendEMail)) {
        // The message is composed now, with the option values in force, and
        // keeps the time of its alert however long it waits.
        QueuedMail mail;
        mail.created = when;
        mail.object = caption;
        mail.alive = alive;
        mail.from = m_options.MailFrom;
        mail.to = profile.parameter(alive, aaSendEMail);
        mail.headers = mailHeaders(when, mail.from);
        mail.lines = fillTemplate(m_options.MessageTemplate, values);
        // The subject takes the same placeholders; one without any keeps its
        // text as it is.
        mail.subject = fillLine(m_options.MailSubject, values);
        // Any hold keeps the mail, not only mute: offline and asleep record it as Held, mute as
        // Muted.
        if (m_holds != 0) {
            // It cannot leave now (or must not): it waits for the digest.
            recordHeld(DeliveryChannel::Mail, held, mail.to);
            m_digest.holdMail(held, mail);
        } else {
            m_mailQueue->enqueue(mail);
        }
    }
    if (profile.action(alive, aaSendNetMessage) && !muted) {
        const QString recipient = profile.parameter(alive, aaSendNetMessage);
        sendNetMessage(netSendLine(recipient, alertText), recipient, alive, caption);
    }
    // The web service action, when the side has it on: queued, never waited
    // for; while muted only recorded.
    if (muted) {
        // While muted, a web service record is made only when the profile's store has the action
        // enabled for this side. Unmuted, dispatch is called for every alert, without checking the
        // profile's action flags here.
        if (m_webServices->store().enabled(profile.Name, alive))
            recordHeld(DeliveryChannel::WebService, held, profile.Name);
    } else {
        WebServiceAlert web;
        web.object = caption;
        web.alive = alive;
        web.status = alertText;
        web.dateTime = values.dateTime;
        web.testMethod = method;
        web.comment = comment;
        m_webServices->dispatch(profile.Name, web);
    }
    // Reboot comes last, after every other action has been started or queued.
    if (profile.action(alive, aaRebootComputer) && !muted)
        m_desktop.reboot();
}

void AlertDispatcher::runProgram(const AlertProfile &profile, bool alive, const Placeholders &values,
                                 const QString &object)
{
    const QString field = profile.parameter(alive, aaExecuteProgram);
    // Each argument of the program field is filled with the placeholders through the callback. The
    // result is recorded as Sent when the program started, otherwise as Failed with the launcher's
    // reason.
    const ProgramLauncher::Result r =
        ProgramLauncher::run(field, [&values](const QString &arg) { return fillLine(arg, values); }, m_desktop);
    AlertDelivery d;
    d.object = object;
    d.alive = alive;
    d.channel = DeliveryChannel::Program;
    d.target = field;
    d.state = r.started ? AlertDelivery::Sent : AlertDelivery::Failed;
    d.reason = r.reason;
    if (m_clock)
        d.time = m_clock();
    m_deliveries->record(d);
}

void AlertDispatcher::sendNetMessage(const QString &line, const QString &recipient, bool alive, const QString &object)
{
    // The callback may run after the dispatcher is gone. The QPointer lets it notice that the
    // deliveries object was destroyed and skip recording, and the clock is copied so the callback
    // does not read a member.
    QPointer<AlertDeliveries> deliveries = m_deliveries.get();
    const Clock clock = m_clock;
    m_desktop.deliverNetMessage(line, [deliveries, clock, recipient, alive, object](const QString &failure) {
        if (!deliveries)
            return;
        AlertDelivery d;
        d.object = object;
        d.alive = alive;
        d.channel = DeliveryChannel::NetMessage;
        d.target = recipient;
        d.state = failure.isEmpty() ? AlertDelivery::Sent : AlertDelivery::Failed;
        d.reason = failure;
        if (clock)
            d.time = clock();
        deliveries->record(d);
    });
}

void AlertDispatcher::notificationAnswered(const QString &key, bool shown, const QString &failure)
{
    auto it = m_pendingNotifications.find(key);
    if (it == m_pendingNotifications.end() || it->empty())
        return; // not an alert's (the failure notification, a test mail ...)
    // Answers for one key are taken in the order they were asked for, so the front entry is
    // matched and removed.
    const PendingNotification n = it->front();
    it->pop_front();
    // An emptied entry is erased, so the hash holds only keys that still await an answer.
    if (it->empty())
        m_pendingNotifications.erase(it);
    AlertDelivery d;
    d.object = n.object;
    d.alive = n.alive;
    d.channel = DeliveryChannel::Notification;
    d.target = n.caption;
    d.state = shown ? AlertDelivery::Sent : AlertDelivery::Failed;
    // Example: failure empty and boxInstead true gives the reason "no notification service (shown
    // as a box)".
    if (!shown)
        d.reason = (failure.isEmpty() ? QStringLiteral("no notification service") : failure) +
                   (n.boxInstead ? QStringLiteral(" (shown as a box)") : QString());
    if (m_clock)
        d.time = m_clock();
    m_deliveries->record(d);
}

void AlertDispatcher::failureRunStarted(DeliveryChannel channel, const QString &text)
{
    // Notifications that fail cannot tell of themselves.
    if (!m_notifier || channel == DeliveryChannel::Notification)
        return;
    // The fixed key means each new run of failures reuses the same notification instead of adding
    // another.
    m_notifier->notify(QStringLiteral("Alert deliveries failing"), text, true,
                       QLatin1String(FailureNotificationKey), {});
}
