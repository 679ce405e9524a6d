// The "Alert deliveries" window with a day's sample outcomes and a mail that
// waits for a mail server that is down, and the profile editor refusing a
// program whose arguments leave a quote open.
#include "shots.h"

#include "alerts/alertdeliveriesform.h"
#include "alerts/alertprofileform.h"
#include "alerts/mailqueue.h"
#include "mail/inetmail.h"
#include "settings/programoptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTcpServer>

namespace
{

// Stamps the delivery minutesAgo before the current time. Only the Retrying state gets a retryAt,
// set 120 seconds after that time.
AlertDelivery sample(int minutesAgo, const QString &object, bool alive, DeliveryChannel channel, const QString &target,
                     AlertDelivery::State state, const QString &reason = QString())
{
    AlertDelivery d;
    d.time = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
    d.object = object;
    d.alive = alive;
    d.channel = channel;
    d.target = target;
    d.state = state;
    d.reason = reason;
    if (state == AlertDelivery::Retrying)
        d.retryAt = d.time.addSecs(120);
    return d;
}

// Records seven sample outcomes from oldest to newest, then queues one real mail whose outcome
// becomes the eighth record.
const Shots::Register deliveries(QStringLiteral("alertdeliveries"), [](const Shots::Context &ctx) {
    AlertDeliveries store;
    using S = AlertDelivery;
    const QString ops = QStringLiteral("ops@example.org");
    store.record(sample(240, QStringLiteral("db.example.org"), false, DeliveryChannel::Mail, ops, S::Sent));
    store.record(sample(238, QStringLiteral("db.example.org"), false, DeliveryChannel::Program,
                        QStringLiteral("notify-send \"Sentrova: %HostName% down\""), S::Sent));
    store.record(sample(180, QStringLiteral("db.example.org"), true, DeliveryChannel::Mail, ops, S::Sent));
    store.record(sample(95, QStringLiteral("https://shop.example.org/"), false, DeliveryChannel::Notification,
                        QStringLiteral("Dead"), S::Sent));
    store.record(sample(94, QStringLiteral("https://shop.example.org/"), false, DeliveryChannel::NetMessage,
                        QStringLiteral("FRONTDESK"), S::Failed,
                        QStringLiteral("smbclient: Connection to FRONTDESK failed (Error NT_STATUS_UNSUCCESSFUL)")));
    store.record(sample(60, QStringLiteral("backup disk /srv"), false, DeliveryChannel::Program,
                        QStringLiteral("/opt/scripts/page-oncall --urgent"), S::Failed,
                        QStringLiteral("no such program: /opt/scripts/page-oncall")));
    store.record(sample(12, QStringLiteral("mail.example.org:25"), false, DeliveryChannel::Mail,
                        QStringLiteral("boss@example.org"), S::Failed,
                        QStringLiteral("Login refused: 535 5.7.8 Authentication credentials invalid")));

    // A real mail waiting for a server that is down: a closed port on
    // loopback, and the program's own waits.
    quint16 closed = 0;
    {
        QTcpServer probe;
        // Listening on port 0 picks a free loopback port; the server closes when probe goes out of
        // scope, so the mail is sent to a port with no listener.
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    ProgramOptions options;
    options.SmtpServer = QStringLiteral("127.0.0.1");
    options.SmtpPort = QString::number(closed);
    SendMail sender;
    MailQueue queue(sender, options, store);
    QueuedMail mail;
    mail.object = QStringLiteral("mail.example.org:25");
    mail.from = QStringLiteral("sentrova@example.org");
    mail.to = ops;
    mail.lines = {QStringLiteral("mail.example.org:25 TCP Connect Error")};
    queue.enqueue(mail);
    QElapsedTimer clock;
    clock.start();
    // Pumps events until the store holds eight records, the seven samples plus the queued mail's,
    // or until 5 seconds have passed.
    while (store.records().size() < 8 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // The form is given the store and the queue, so the pending mail is listed as well.
    TAlertDeliveriesForm form(store, &queue);
    Shots::save(ctx, &form, QStringLiteral("alertdeliveries"));
});

const Shots::Register refusedProgram(QStringLiteral("alertprofileform-program-refused"), [](const Shots::Context &ctx) {
    // The profile list lives in the scratch data folder, so the shot never touches a user's own
    // profiles.
    AlertProfileList list(ctx.dataDir + QStringLiteral("/profile-refused-shot.dat"));
    list.addProfile(QStringLiteral("Servers"));
    // Profile 0 first gets the execute-program action with a command that has no quotes.
    list.setAction(0, false, aaExecuteProgram, true);
    list.setParameter(0, false, aaExecuteProgram, QStringLiteral("notify-send"));
    TAlertProfileForm form(list, &Shots::quietPrompt());
    form.selectProfile(0);
    form.show();
    // The list's row index is aaExecuteProgram; the click handler is called directly, after the
    // row is set, as a click on that row would call it.
    form.DeadListBox->setCurrentRow(aaExecuteProgram);
    form.DeadListBoxClick();
    // Typing text with an unclosed quote last gives the state the shot captures.
    form.DeadExecEdit->setText(QStringLiteral("notify-send \"Sentrova: %HostName% down"));
    Shots::save(ctx, &form, QStringLiteral("alertprofileform-program-refused"));
});

} // namespace
