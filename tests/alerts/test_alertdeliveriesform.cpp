// The "Alert deliveries" window: the outcomes newest first, rows that come
// while it is open, what is failing above them, and the waiting mails with
// "Retry now" against a mail server that is down.
#include "alerts/alertdeliveriesform.h"
#include "alerts/mailqueue.h"
#include "faultpeer.h"
#include "mail/inetmail.h"
#include "settings/programoptions.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace
{

AlertDelivery delivery(const QString &object, AlertDelivery::State state, const QString &reason = QString())
{
    AlertDelivery d;
    d.time = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    d.object = object;
    d.channel = DeliveryChannel::Mail;
    d.target = QStringLiteral("ops@example.com");
    d.state = state;
    d.reason = reason;
    if (state == AlertDelivery::Retrying)
        d.retryAt = QDateTime(QDate(2024, 3, 5), QTime(14, 12, 0));
    return d;
}

// Collects the display text of every column of row r, so a whole row can be checked with one
// QCOMPARE.
QStringList row(const QAbstractItemModel *m, int r)
{
    QStringList out;
    for (int c = 0; c < m->columnCount(); ++c)
        out << m->index(r, c).data().toString();
    return out;
}

} // namespace

class TestAlertDeliveriesForm : public QObject
{
    Q_OBJECT

private slots:
    void newestFirstAndFollowsTheStore();
    void waitingMailsAndRetryNow();
};

// "web" is recorded after "db", so it being row 0 shows the model puts the newest record first.
void TestAlertDeliveriesForm::newestFirstAndFollowsTheStore()
{
    AlertDeliveries deliveries;
    deliveries.record(delivery(QStringLiteral("db"), AlertDelivery::Sent));
    deliveries.record(delivery(QStringLiteral("web"), AlertDelivery::Retrying, QStringLiteral("Connection Refused")));
    TAlertDeliveriesForm form(deliveries, nullptr);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Alert deliveries"));
    QVERIFY(!form.isModal());
    const QAbstractItemModel *m = form.DeliveriesView->model();
    QStringList headers;
    for (int c = 0; c < m->columnCount(); ++c)
        headers << m->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Time", "Object", "Side", "Action", "Recipient or program", "Outcome"}));
    QCOMPARE(m->rowCount(), 2);
    // mid(1) drops the Time column; the remaining cells are object, side, action, recipient and
    // outcome text.
    QCOMPARE(row(m, 0).mid(1), QStringList({"web", "Dead", "mail", "ops@example.com", "retrying at 14:12"}));
    // The failure reason is not in the outcome cell of a retrying row but in its tooltip.
    QCOMPARE(m->index(0, AlertDeliveriesModel::OutcomeColumn).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Connection Refused"));
    QCOMPARE(row(m, 1)[1], QStringLiteral("db"));
    QCOMPARE(form.StateLabel->text(), QStringLiteral("Alert mail failing: Connection Refused"));

    // A record while the window is open is the new first row.
    deliveries.record(delivery(QStringLiteral("dns"), AlertDelivery::Failed, QStringLiteral("Login refused: 535 no")));
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(row(m, 0)[1], QStringLiteral("dns"));
    QCOMPARE(row(m, 0)[5], QStringLiteral("failed: Login refused: 535 no"));
    // Only failed outcomes get a foreground colour: the new Failed row has one, the Sent "db" row,
    // now at index 2, has none.
    QVERIFY(m->index(0, AlertDeliveriesModel::OutcomeColumn).data(Qt::ForegroundRole).isValid());
    QVERIFY(!m->index(2, AlertDeliveriesModel::OutcomeColumn).data(Qt::ForegroundRole).isValid());
    QCOMPARE(form.StateLabel->text(), QStringLiteral("Alert mail failing: Login refused: 535 no"));
    // A Sent record after the failures turns the state label back to the working text.
    deliveries.record(delivery(QStringLiteral("web"), AlertDelivery::Sent));
    QCOMPARE(form.StateLabel->text(), QStringLiteral("Alert deliveries are working."));
    QCOMPARE(m->rowCount(), 4);
}

// The SMTP port is a free port on loopback, so the mail server is down and every send attempt
// fails.
void TestAlertDeliveriesForm::waitingMailsAndRetryNow()
{
    ProgramOptions options;
    options.SmtpServer = QStringLiteral("127.0.0.1");
    options.SmtpPort = QString::number(FaultPeer::freePort());
    SendMail sender;
    AlertDeliveries deliveries;
    MailQueue queue(sender, options, deliveries);
    // One retry wait of an hour keeps the queue from retrying on its own during the test, so the
    // second record can only come from the button.
    queue.setRetryWaits({3600 * 1000});
    TAlertDeliveriesForm form(deliveries, &queue);
    // With nothing queued the label says so and Retry now is disabled.
    QCOMPARE(form.QueueLabel->text(), QStringLiteral("No mail is waiting."));
    QVERIFY(!form.RetryButton->isEnabled());

    QueuedMail mail;
    mail.object = QStringLiteral("db");
    mail.to = QStringLiteral("ops@example.com");
    mail.lines = {QStringLiteral("db down")};
    queue.enqueue(mail);
    // The first attempt fails against the closed port and leaves one delivery record; up to 10 s
    // are allowed for it.
    QTRY_COMPARE_WITH_TIMEOUT(int(deliveries.records().size()), 1, 10000);
    QCOMPARE(form.QueueLabel->text(), QStringLiteral("1 mail waiting, next attempt at ") +
                                          queue.nextAttempt().toString(QStringLiteral("hh:mm")));
    QVERIFY(form.RetryButton->isEnabled());
    // Clicking Retry now starts another attempt at once, which adds the second record.
    QTest::mouseClick(form.RetryButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(int(deliveries.records().size()), 2, 10000);
    // The form's own model follows the store and shows both attempts.
    QCOMPARE(form.model()->rowCount(), 2);
}

QTEST_MAIN(TestAlertDeliveriesForm)
#include "test_alertdeliveriesform.moc"
