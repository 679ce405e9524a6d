#include "dispatcher.h"

#include "alerts/desktopservices.h"
#include "alerts/notifier.h"
#include "alerts/programlauncher.h"
#include "alerts/webservices.h"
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
              return fillLine(line, {v.value(0), v.value(1), v.value(2), v.value(3), v.value(4)});
          })),
      m_context(std::make_unique<QObject>())
{
    QObject::connect(m_mailQueue.get(), &MailQueue::storeProblemChanged, m_deliveries.get(),
                     [d = m_deliveries.get()](const QString &problem) {
                         d->setStoreProblem(QStringLiteral("queue"), problem);
                     });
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
    const bool log = m_deliveries->open(QDir(folder).filePath(QLatin1String(AlertDeliveries::FileName)));
    const bool queue = m_mailQueue->open(QDir(folder).filePath(QLatin1String(MailQueue::FileName)));
    const bool web = m_webServices->open(folder);
    return log && queue && web;
}

void AlertDispatcher::setNotifier(DesktopNotifier *notifier)
{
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

QString AlertDispatcher::boxKey(quint64 objectId, bool alive)
{
    return QStringLiteral("%1/%2").arg(objectId).arg(alive ? QLatin1String("Alive") : QLatin1String("Dead"));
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

    Placeholders values;
    values.hostName = caption;
    values.status = alertText;
    values.dateTime = Formats::longDateTime(when);
    values.testMethod = method;
    values.comment = comment;

    if (profile.action(alive, aaShowMessage)) {
        const QString boxCaption = alive ? QStringLiteral("Alive") : QStringLiteral("Dead");
        const QString key = boxKey(objectId, alive);
        const AlertStyle style = AlertStyle(m_options.AlertStyle);
        // A notification's answer comes later, under its key.
        if (m_notifier && style != AlertStyle::Box) {
            std::deque<PendingNotification> &pending = m_pendingNotifications[key];
            if (pending.size() >= 16)
                pending.pop_front(); // asked for but never sent (the program ending)
            pending.push_back({caption, alive, boxCaption, style == AlertStyle::Notification});
        }
        m_desktop.showMessage(boxCaption, alertText, key, style);
    }
    if (profile.action(alive, aaPlaySound))
        m_desktop.playSound(profile.parameter(alive, aaPlaySound));
    if (profile.action(alive, aaExecuteProgram))
        runProgram(profile, alive, values, caption);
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
        m_mailQueue->enqueue(mail);
    }
    if (profile.action(alive, aaSendNetMessage)) {
        const QString recipient = profile.parameter(alive, aaSendNetMessage);
        sendNetMessage(netSendLine(recipient, alertText), recipient, alive, caption);
    }
    // The web service action, when the side has it on: queued, never waited
    // for.
    WebServiceAlert web;
    web.object = caption;
    web.alive = alive;
    web.status = alertText;
    web.dateTime = values.dateTime;
    web.testMethod = method;
    web.comment = comment;
    m_webServices->dispatch(profile.Name, web);
    if (profile.action(alive, aaRebootComputer))
        m_desktop.reboot();
}

void AlertDispatcher::runProgram(const AlertProfile &profile, bool alive, const Placeholders &values,
                                 const QString &object)
{
    const QString field = profile.parameter(alive, aaExecuteProgram);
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
    const PendingNotification n = it->front();
    it->pop_front();
    if (it->empty())
        m_pendingNotifications.erase(it);
    AlertDelivery d;
    d.object = n.object;
    d.alive = n.alive;
    d.channel = DeliveryChannel::Notification;
    d.target = n.caption;
    d.state = shown ? AlertDelivery::Sent : AlertDelivery::Failed;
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
    m_notifier->notify(QStringLiteral("Alert deliveries failing"), text, true,
                       QLatin1String(FailureNotificationKey), {});
}
